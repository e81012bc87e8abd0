// SPDX-License-Identifier: GPL-3.0-or-later
// Routing of parsed MSP messages: the Betaflight canvas switch, DisplayPort
// batches, what reaches the pseudo-terminal, and the reply cache. The serial
// port and the pseudo-terminal are pipes, the 7654 socket a datagram pair,
// and the clock is ours to move.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "relay/air_osd.h"
#include "relay/relay_state.h"
#include "relay/reply_cache.h"
#include "relay/routing.h"
#include "tests/common/param_name.h"
#include "tests/relay/relay_test_util.h"

namespace {

timespec fake_now{1000, 0};
timespec fake_clock() { return fake_now; }

void advance_ns(int64_t ns) {
    int64_t total = static_cast<int64_t>(fake_now.tv_nsec) + ns;
    fake_now.tv_sec += static_cast<time_t>(total / 1000000000LL);
    fake_now.tv_nsec = static_cast<long>(total % 1000000000LL);
}

const bytes OPTIONS_FRAME = {0x24, 0x4D, 0x3E, 0x03, 0xB6, 0x05, 0x00, 0x03, 0xB3};
const bytes CANVAS_REQUEST = {0x24, 0x4D, 0x3C, 0x02, 0xBC, 0x3C, 0x16, 0x94};
const bytes API_REQUEST = {0x24, 0x4D, 0x3C, 0x00, 0x01, 0x01};

bytes variant_reply(const char *name) { return fc_reply(MSP_FC_VARIANT, bytes(name, name + 4)); }
bytes api_reply(uint8_t minor) { return fc_reply(MSP_API_VERSION, {0, 1, minor}); }
bytes write_string(uint8_t row, uint8_t column, const char *text) {
    bytes payload = {MSP_DP_WRITE_STRING, row, column, 0};
    payload.insert(payload.end(), text, text + strlen(text));
    return fc_reply(MSP_DISPLAYPORT, payload);
}
const bytes CLEAR = fc_reply(MSP_DISPLAYPORT, {MSP_DP_CLEAR_SCREEN});
const bytes DRAW = fc_reply(MSP_DISPLAYPORT, {MSP_DP_DRAW_SCREEN});

struct RoutingTest : ::testing::Test {
    int serial[2] = {-1, -1};  // [0]: what the relay wrote to the flight controller
    int pty[2] = {-1, -1};     // [0]: what the relay wrote to the vendor's software
    int goggles[2] = {-1, -1};  // [1] is the relay's 7654 socket
    msp_parser fc_parser{};
    msp_parser pty_parser{};

    void SetUp() override {
        relay_state_reset();
        reply_cache_clear();
        air_osd_reset_maps();
        fake_now = {1000, 0};
        g_relay_clock = fake_clock;
        ASSERT_EQ(pipe2(serial, O_NONBLOCK), 0);
        ASSERT_EQ(pipe2(pty, O_NONBLOCK), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, goggles), 0);
        g_links.serial_fd = serial[1];
        g_links.pty_fd = pty[1];
        g_links.displayport_socket = goggles[1];
        fc_parser.callback = handle_fc_message;
        pty_parser.callback = handle_pty_message;
    }
    void TearDown() override {
        for (int fd : {serial[0], serial[1], pty[0], pty[1], goggles[0], goggles[1]}) close(fd);
        reply_cache_clear();
        relay_state_reset();
    }
    void from_fc(const bytes &data) {
        for (uint8_t b : data) msp_process_data(&fc_parser, b);
    }
    void from_vendor(const bytes &data) {
        for (uint8_t b : data) msp_process_data(&pty_parser, b);
    }
    bytes to_fc() { return drain(serial[0]); }
    bytes to_vendor() { return drain(pty[0]); }
    std::vector<bytes> batches() { return drain_datagrams(goggles[0]); }
};

struct identity_case {
    const char *name;
    const char *variant;
    uint8_t api_minor;
    bool disable_betaflight_hd;
    bool compress_osd;
    bool switched;
} const identity_cases[] = {
    {"BTFL 1.45", "BTFL", 45, false, false, true},
    {"BTFL 1.46", "BTFL", 46, false, false, true},
    {"BTFL 1.44", "BTFL", 44, false, false, false},
    {"INAV", "INAV", 45, false, false, false},
    {"disable_betaflight_hd", "BTFL", 45, true, false, false},
    {"compressed: no options frame, still switched", "BTFL", 45, false, true, true},
};

class RoutingTestIdentity : public RoutingTest, public ::testing::WithParamInterface<identity_case> {};

TEST_P(RoutingTestIdentity, BetaflightWithApi145GetsTheCanvasSwitch) {
    const identity_case &c = GetParam();
    g_relay.disable_betaflight_hd = c.disable_betaflight_hd;
    g_relay.compress_osd = c.compress_osd;
    if (c.compress_osd) g_relay.handlers = &AIR_OSD_HANDLERS;
    g_relay.osd_resolution = 2;  // as a flight controller's own options would leave it

    from_fc(variant_reply(c.variant));
    EXPECT_EQ(to_fc(), API_REQUEST);
    from_fc(api_reply(c.api_minor));
    EXPECT_EQ(to_fc(), c.switched ? CANVAS_REQUEST : bytes{});
    EXPECT_EQ(g_relay.osd_resolution, c.switched ? 3u : 2u);
    EXPECT_EQ(to_vendor(), bytes{}) << "identity replies are the relay's own";

    from_fc(concat({CLEAR, DRAW}));
    if (c.compress_osd) {
        EXPECT_TRUE(batches().empty());
    } else {
        bytes expected = c.switched ? concat({OPTIONS_FRAME, CLEAR, DRAW}) : concat({CLEAR, DRAW});
        EXPECT_EQ(batches(), std::vector<bytes>{expected});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingTestIdentity, ::testing::ValuesIn(identity_cases),
                         [](const ::testing::TestParamInfo<identity_case> &param_info) {
                             return param_name(param_info.param.name);
                         });

TEST_F(RoutingTest, TheVariantIsAskedAboutOnceEachTimeItChanges) {
    from_fc(variant_reply("BTFL"));
    EXPECT_EQ(to_fc(), API_REQUEST);
    EXPECT_EQ(memcmp(g_relay.fc_variant, "BTFL", 4), 0);
    // A restarted flight controller with the same variant is not switched again.
    from_fc(variant_reply("BTFL"));
    from_fc(api_reply(45));
    EXPECT_EQ(to_fc(), CANVAS_REQUEST) << "only the pending API reply acts";
    from_fc(variant_reply("BTFL"));
    EXPECT_EQ(to_fc(), bytes{});
    from_fc(variant_reply("INAV"));
    EXPECT_EQ(to_fc(), API_REQUEST);
    EXPECT_EQ(memcmp(g_relay.fc_variant, "INAV", 4), 0);
}

TEST_F(RoutingTest, BatchesAreTheFlightControllersFramesUpToEachDrawScreen) {
    const bytes heartbeat = fc_reply(MSP_DISPLAYPORT, {MSP_DP_HEARTBEAT});
    const bytes first = concat({heartbeat, CLEAR, write_string(1, 2, "16.4V"), write_string(14, 0, "ACRO"), DRAW});
    const bytes second = concat({CLEAR, write_string(3, 4, "02:15"), DRAW});
    // Noise and a broken frame between the frames never reach the batch.
    bytes noisy = concat({first, {0x00, 0x4D, 0x3E, 0xFF}, {'$', 'M', '>', 1, 182, 4, 0x00}, second});
    from_fc(noisy);
    EXPECT_EQ(batches(), (std::vector<bytes>{first, second}));
    EXPECT_EQ(g_relay.batch_length, 0u);
    EXPECT_EQ(to_vendor(), bytes{}) << "the OSD never goes to the pseudo-terminal";
}

TEST_F(RoutingTest, ABatchWithoutDrawScreenIsResetAtTheLimit) {
    const bytes frame = write_string(5, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // 36 bytes
    const uint32_t fitting = BATCH_CAPACITY / frame.size();
    testing::internal::CaptureStdout();
    for (uint32_t i = 0; i < fitting; i++) from_fc(frame);
    const std::string before = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    EXPECT_EQ(g_relay.batch_length, fitting * frame.size());

    testing::internal::CaptureStdout();
    from_fc(frame);  // does not fit: everything collected and this frame are lost
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exhausted frame buffer! Resetting...\n");
    EXPECT_EQ(g_relay.batch_length, 0u);

    const bytes after = concat({CLEAR, write_string(0, 0, "OK"), DRAW});
    from_fc(after);
    EXPECT_EQ(batches(), std::vector<bytes>{after});
}

TEST_F(RoutingTest, OtherRepliesReachThePseudoTerminalAsWholeFrames) {
    const bytes status = fc_reply(MSP_STATUS, {0x7D, 0, 0, 0, 0x23, 0, 1, 0, 0, 0, 0});
    const bytes canvas_ack = fc_reply(MSP_SET_OSD_CANVAS, {});
    from_fc(concat({{0x11, 0x13, '\r', '\n'}, status, {'$', 'M', '>', 9, 110}, api_reply(45), variant_reply("BTFL"),
                    canvas_ack}));
    // The cut frame swallows what follows it up to its announced length, so
    // only the frames before it and after its end are delivered.
    std::vector<bytes> frames;
    ASSERT_TRUE(split_frames(to_vendor(), &frames));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), status);
    for (const bytes &f : frames) {
        EXPECT_NE(f[4], MSP_API_VERSION);
        EXPECT_NE(f[4], MSP_FC_VARIANT);
    }

    from_fc(concat({status, canvas_ack}));
    EXPECT_EQ(to_vendor(), concat({status, canvas_ack}));
}

struct CacheTest : RoutingTest {
    void SetUp() override {
        RoutingTest::SetUp();
        g_relay.cache_serial = true;
    }
};

TEST_F(CacheTest, ASecondRequestIsAnsweredFromTheCache) {
    const bytes rc_reply = fc_reply(MSP_RC, {0xDC, 0x05, 0xDC, 0x05});
    from_vendor(request(MSP_RC));
    EXPECT_EQ(to_fc(), request(MSP_RC));
    from_fc(rc_reply);
    EXPECT_EQ(to_vendor(), rc_reply);

    advance_ns(3600LL * 1000000000LL);  // entries of other commands never expire
    from_vendor(request(MSP_RC));
    EXPECT_EQ(to_fc(), bytes{});
    EXPECT_EQ(to_vendor(), rc_reply);
}

TEST_F(CacheTest, StatusAnalogAndBatteryRepliesExpireAfterOneSecond) {
    struct {
        uint8_t cmd;
        int64_t age_ns;
        bool asks_fc;
    } cases[] = {
        {MSP_STATUS, 999999999, false},         {MSP_STATUS, 1000000000, false},
        {MSP_STATUS, 1000000001, true},         {MSP_ANALOG, 1000000001, true},
        {MSP_BATTERY_STATE, 1000000001, true}, {MSP_BATTERY_STATE, 500000000, false},
        {MSP_RC, 5000000000, false},            {MSP_SET_OSD_CANVAS, 5000000000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "cmd " << int(c.cmd) << " age " << c.age_ns);
        reply_cache_clear();
        const bytes old_reply = fc_reply(c.cmd, {1, 2, 3});
        const bytes fresh_reply = fc_reply(c.cmd, {4, 5, 6});
        from_vendor(request(c.cmd));
        from_fc(old_reply);
        to_fc();
        EXPECT_EQ(to_vendor(), old_reply);

        advance_ns(c.age_ns);
        from_vendor(request(c.cmd));
        if (c.asks_fc) {
            EXPECT_EQ(to_fc(), request(c.cmd));
            EXPECT_EQ(to_vendor(), bytes{});
            from_fc(fresh_reply);
            EXPECT_EQ(to_vendor(), fresh_reply) << "the emptied slot forwards the fresh reply";
        } else {
            EXPECT_EQ(to_fc(), bytes{});
            EXPECT_EQ(to_vendor(), old_reply);
        }
    }
}

TEST_F(CacheTest, RequestsBeforeTheFirstReplyAreAllForwarded) {
    const bytes first = fc_reply(MSP_RC, {1});
    const bytes second = fc_reply(MSP_RC, {2});
    from_vendor(concat({request(MSP_RC), request(MSP_RC)}));
    EXPECT_EQ(to_fc(), concat({request(MSP_RC), request(MSP_RC)}));
    from_fc(concat({first, second}));
    EXPECT_EQ(to_vendor(), first) << "the second reply only refreshes the cache";
    from_vendor(request(MSP_RC));
    EXPECT_EQ(to_vendor(), second);
}

TEST_F(CacheTest, IdentityRepliesAreNeverCachedNorForwarded) {
    from_vendor(request(MSP_FC_VARIANT));
    EXPECT_EQ(to_fc(), request(MSP_FC_VARIANT));
    from_fc(variant_reply("BTFL"));
    EXPECT_EQ(to_fc(), API_REQUEST);
    EXPECT_EQ(reply_cache_find(MSP_FC_VARIANT), nullptr);
    EXPECT_EQ(to_vendor(), bytes{});
    from_vendor(request(MSP_FC_VARIANT));
    EXPECT_EQ(to_fc(), request(MSP_FC_VARIANT));
}

}  // namespace
