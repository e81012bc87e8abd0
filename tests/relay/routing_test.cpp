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
#include "relay/pending_requests.h"
#include "relay/relay_state.h"
#include "relay/reply_cache.h"
#include "relay/routing.h"
#include "tests/common/param_name.h"
#include "tests/relay/relay_test_util.h"

namespace {

// Feeds bytes to two MSP parsers whose callbacks are the relay's own handlers, one for the flight
// controller's side and one for the vendor's, and compares what the relay writes byte for byte.
// SetUp resets the relay's global state and then points its links and clock at the fixture. Input
// goes in through from_fc and from_vendor; to_fc, to_vendor and batches empty their descriptor, so
// each check sees only what was written since the one before. CacheTest runs the same setup with
// the reply cache switched on.
timespec fake_now{1000, 0};
timespec fake_clock() { return fake_now; }

// Carries whole seconds over: from 1000 s and 999999999 ns, a step of 1 ns gives 1001 s and 0 ns.
// The total must not be negative, or tv_nsec would be too.
void advance_ns(int64_t ns) {
    int64_t total = static_cast<int64_t>(fake_now.tv_nsec) + ns;
    fake_now.tv_sec += static_cast<time_t>(total / 1000000000LL);
    fake_now.tv_nsec = static_cast<long>(total % 1000000000LL);
}

// These frames are spelled out rather than built with msp_frame, so a mistake in the helper cannot
// hide one in the relay. The checksum here is 03 ^ B6 ^ 05 ^ 00 ^ 03 = B3.
const bytes OPTIONS_FRAME = {0x24, 0x4D, 0x3E, 0x03, 0xB6, 0x05, 0x00, 0x03, 0xB3};
// The payload 3C 16 is 60 by 22, the size of the canvas asked for.
const bytes CANVAS_REQUEST = {0x24, 0x4D, 0x3C, 0x02, 0xBC, 0x3C, 0x16, 0x94};
const bytes API_REQUEST = {0x24, 0x4D, 0x3C, 0x00, 0x01, 0x01};

// Takes exactly four characters, without a terminator; a shorter name would be read past its end.
bytes variant_reply(const char *name) { return fc_reply(MSP_FC_VARIANT, bytes(name, name + 4)); }
bytes api_reply(uint8_t minor) { return fc_reply(MSP_API_VERSION, {0, 1, minor}); }
// The row goes before the column in the payload. Four bytes precede the text and the frame adds
// six, so 5 characters make a 15-byte frame.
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
        // The resets come before the clock, links and callbacks are set, so they cannot undo them.
        relay_state_reset();
        reply_cache_clear();
        air_osd_reset_maps();
        fake_now = {1000, 0};
        g_relay_clock = fake_clock;
        // Non-blocking, so that draining an empty pipe returns at once instead of hanging the
        // test.
        ASSERT_EQ(pipe2(serial, O_NONBLOCK), 0);
        ASSERT_EQ(pipe2(pty, O_NONBLOCK), 0);
        // Datagrams keep their boundaries, so each send by the relay comes back from batches as
        // one element.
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
    // Nothing was drained since the repeated variant reply, so a second API request caused by it
    // would show up in the next check.
    from_fc(api_reply(45));
    EXPECT_EQ(to_fc(), CANVAS_REQUEST) << "only the pending API reply acts";
    from_fc(variant_reply("BTFL"));
    EXPECT_EQ(to_fc(), bytes{});
    from_fc(variant_reply("INAV"));
    EXPECT_EQ(to_fc(), API_REQUEST);
    EXPECT_EQ(memcmp(g_relay.fc_variant, "INAV", 4), 0);
}

// The relay's canvas request is its own: the flight controller's
// acknowledgement stays here, with and without the cache, while an
// acknowledgement nobody here asked for still reaches the pseudo-terminal.
TEST_F(RoutingTest, TheReplyToTheRelaysOwnCanvasRequestStaysInTheRelay) {
    const bytes canvas_ack = fc_reply(MSP_SET_OSD_CANVAS, {});
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cache_serial" : "no cache");
        TearDown();
        SetUp();
        g_relay.cache_serial = cache;
        if (cache) {
            from_vendor(request(MSP_API_VERSION));  // as the vendor's software asks
            EXPECT_EQ(to_fc(), request(MSP_API_VERSION));
        }
        from_fc(variant_reply("BTFL"));
        from_fc(api_reply(45));
        ASSERT_EQ(to_fc(), concat({API_REQUEST, CANVAS_REQUEST}));
        from_fc(canvas_ack);
        EXPECT_EQ(to_vendor(), bytes{});
        EXPECT_EQ(reply_cache_find(MSP_SET_OSD_CANVAS), nullptr);
        from_fc(canvas_ack);
        EXPECT_EQ(to_vendor(), canvas_ack) << "one acknowledgement for one request";
    }
    // A request the flight controller never answers (one it refuses in a
    // frame the parser does not take) is not waited on for ever.
    TearDown();
    SetUp();
    from_fc(variant_reply("BTFL"));
    from_fc(api_reply(45));
    ASSERT_EQ(to_fc(), concat({API_REQUEST, CANVAS_REQUEST}));
    advance_ns(PENDING_REQUEST_EXPIRY_NS + 1);
    from_fc(canvas_ack);
    EXPECT_EQ(to_vendor(), canvas_ack) << "an acknowledgement long after is someone else's";
}

// However many identity replies come, a flight controller is switched to the
// canvas once; only a change of variant (or a line that hung up and came
// back) makes it a new one, and then at most once a second.
TEST_F(RoutingTest, AStormOfIdentityRepliesSwitchesTheCanvasOnce) {
    auto canvas_requests = [](const bytes &sent) {
        std::vector<bytes> frames;
        EXPECT_TRUE(split_frames(sent, &frames));
        int count = 0;
        for (const bytes &f : frames) count += f == CANVAS_REQUEST;
        return count;
    };
    from_fc(variant_reply("BTFL"));
    for (int i = 0; i < 2000; i++) from_fc(i % 2 ? variant_reply("BTFL") : api_reply(45));
    EXPECT_EQ(canvas_requests(to_fc()), 1);
    EXPECT_EQ(g_relay.osd_resolution, 3u);

    // Another flight controller and back, over and over, in the same instant.
    for (int i = 0; i < 1000; i++) {
        from_fc(variant_reply(i % 2 ? "BTFL" : "INAV"));
        from_fc(api_reply(45));
    }
    routing_tick(fake_now);
    EXPECT_EQ(canvas_requests(to_fc()), 0) << "a switch less than a second after the last";
    advance_ns(1000000001);
    routing_tick(fake_now);
    EXPECT_EQ(canvas_requests(to_fc()), 1) << "the Betaflight one it ended with, once spaced";
    routing_tick(fake_now);
    from_fc(api_reply(45));
    EXPECT_EQ(canvas_requests(to_fc()), 0);

    // The line came back: the flight controller may have restarted.
    advance_ns(2000000000);
    routing_line_reopened(fake_now);
    EXPECT_EQ(to_fc(), concat({request(MSP_FC_VARIANT), API_REQUEST}));
    from_fc(variant_reply("BTFL"));
    from_fc(api_reply(45));
    from_fc(api_reply(45));
    EXPECT_EQ(to_fc(), CANVAS_REQUEST);
}

// An API request that goes unanswered is asked again while a switch waits
// on it, and no more once the flight controller answered.
TEST_F(RoutingTest, AnUnansweredApiRequestIsAskedAgain) {
    from_fc(variant_reply("BTFL"));
    EXPECT_EQ(to_fc(), API_REQUEST);
    routing_tick(fake_now);
    EXPECT_EQ(to_fc(), bytes{});
    advance_ns(1000000001);
    routing_tick(fake_now);
    EXPECT_EQ(to_fc(), API_REQUEST);
    from_fc(api_reply(44));
    advance_ns(5000000000);
    routing_tick(fake_now);
    EXPECT_EQ(to_fc(), bytes{}) << "answered: Betaflight 1.44 keeps its canvas";
}

TEST_F(RoutingTest, BatchesAreTheFlightControllersFramesUpToEachDrawScreen) {
    const bytes heartbeat = fc_reply(MSP_DISPLAYPORT, {MSP_DP_HEARTBEAT});
    const bytes first = concat({heartbeat, CLEAR, write_string(1, 2, "16.4V"), write_string(14, 0, "ACRO"), DRAW});
    const bytes second = concat({CLEAR, write_string(3, 4, "02:15"), DRAW});
    // Noise and a broken frame between the frames never reach the batch.
    bytes noisy = concat({first, {0x00, 0x4D, 0x3E, 0xFF}, {'$', 'M', '>', 1, 182, 4, 0x00}, second});
    // The four loose bytes hold no '$', and the frame after them carries checksum 0x00 where 1 ^
    // 182 ^ 4 gives 0xB3.
    from_fc(noisy);
    EXPECT_EQ(batches(), (std::vector<bytes>{first, second}));
    EXPECT_EQ(g_relay.batch_length, 0u);
    EXPECT_EQ(to_vendor(), bytes{}) << "the OSD never goes to the pseudo-terminal";
}

TEST_F(RoutingTest, ABatchWithoutDrawScreenIsResetAtTheLimit) {
    const bytes frame = write_string(5, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // 36 bytes
    // Rounds down to the number of whole frames that fit, so one more must overflow the batch.
    const uint32_t fitting = BATCH_CAPACITY / frame.size();
    // Output is captured in two stretches: filling up to the limit must be silent, and only the
    // frame beyond it prints the message.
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
    // The cut frame announces 9 payload bytes and a checksum, so it takes in the whole 9-byte API
    // reply and the '$' of the variant reply.
    from_fc(concat({{0x11, 0x13, '\r', '\n'}, status, {'$', 'M', '>', 9, 110}, api_reply(45), variant_reply("BTFL"),
                    canvas_ack}));
    // The cut frame swallows what follows it up to its announced length, so
    // only the frames before it and after its end are delivered.
    std::vector<bytes> frames;
    // The strict splitter fails on any stray byte, so this also shows that the noise was not
    // passed on.
    ASSERT_TRUE(split_frames(to_vendor(), &frames));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), status);
    // Byte 4 of a frame is its command, after '$', 'M', the direction and the size.
    for (const bytes &f : frames) {
        EXPECT_NE(f[4], MSP_API_VERSION);
        EXPECT_NE(f[4], MSP_FC_VARIANT);
    }

    // The same parser goes on here, which shows that it is back in step after the cut frame.
    from_fc(concat({status, canvas_ack}));
    EXPECT_EQ(to_vendor(), concat({status, canvas_ack}));
}

struct CacheTest : RoutingTest {
    void SetUp() override {
        RoutingTest::SetUp();
        // Must follow the base SetUp, which resets the relay state.
        g_relay.cache_serial = true;
    }
};

TEST_F(CacheTest, ASecondRequestIsAnsweredFromTheCache) {
    const bytes rc_reply = fc_reply(MSP_RC, {0xDC, 0x05, 0xDC, 0x05});
    // Nothing is cached yet, so the request goes through; the reply is both stored and passed on.
    from_vendor(request(MSP_RC));
    EXPECT_EQ(to_fc(), request(MSP_RC));
    from_fc(rc_reply);
    EXPECT_EQ(to_vendor(), rc_reply);

    advance_ns(3600LL * 1000000000LL);  // entries of other commands never expire
    from_vendor(request(MSP_RC));
    EXPECT_EQ(to_fc(), bytes{});
    EXPECT_EQ(to_vendor(), rc_reply);
}

// The limit itself still counts as fresh: at 1000000000 ns the old reply is served, and one
// nanosecond later the flight controller is asked again. Commands outside the three are served at
// 5 seconds too.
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
        // Only the cache is emptied between rows. The clock runs on, which does no harm because
        // each age counts from the reply stored in that row.
        reply_cache_clear();
        const bytes old_reply = fc_reply(c.cmd, {1, 2, 3});
        const bytes fresh_reply = fc_reply(c.cmd, {4, 5, 6});
        from_vendor(request(c.cmd));
        from_fc(old_reply);
        // Discards the first forwarded request, so the checks below see only what the second one
        // causes.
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
    // The first reply fills the empty slot and is forwarded; the second finds it filled and
    // replaces the content without being sent.
    from_fc(concat({first, second}));
    EXPECT_EQ(to_vendor(), first) << "the second reply only refreshes the cache";
    from_vendor(request(MSP_RC));
    EXPECT_EQ(to_vendor(), second);
}

// Command numbers of writes and of reads with an argument, as the vendor's
// software sends them.
constexpr uint8_t OSD_CONFIG = 84;      // read the OSD settings
constexpr uint8_t SET_OSD_CONFIG = 85;  // change one of them
constexpr uint8_t MSP_V2_FRAME = 255;   // an MSP v2 request carried in v1: always a payload

// The cache can stand in only for a request without a payload: a write, or a
// read with an argument, goes to the flight controller every time, its reply
// goes back uncached, and after a write nothing is answered from the cache.
TEST_F(CacheTest, ARequestWithAPayloadAlwaysReachesTheFlightController) {
    const bytes old_config = fc_reply(OSD_CONFIG, {1, 1});
    const bytes new_config = fc_reply(OSD_CONFIG, {2, 2});
    const bytes write = request(SET_OSD_CONFIG, {3, 2});
    const bytes write_ack = fc_reply(SET_OSD_CONFIG, {});
    from_vendor(request(OSD_CONFIG));
    from_fc(old_config);
    from_vendor(request(OSD_CONFIG));
    EXPECT_EQ(to_fc(), request(OSD_CONFIG)) << "the second read is the cache's";
    EXPECT_EQ(to_vendor(), concat({old_config, old_config}));

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        from_vendor(write);
        EXPECT_EQ(to_fc(), write);
        from_fc(write_ack);
        EXPECT_EQ(to_vendor(), write_ack);
        EXPECT_EQ(reply_cache_find(SET_OSD_CONFIG), nullptr);
    }
    from_vendor(request(OSD_CONFIG));
    EXPECT_EQ(to_fc(), request(OSD_CONFIG)) << "a read after a write asks the flight controller";
    from_fc(new_config);
    EXPECT_EQ(to_vendor(), new_config);

    // Reads with an argument: each has its own answer.
    const bytes layout_a = request(MSP_V2_FRAME, {0, 0x14, 0x20, 1, 0, 7});
    const bytes layout_b = request(MSP_V2_FRAME, {0, 0x14, 0x20, 1, 0, 8});
    const bytes answer_a = fc_reply(MSP_V2_FRAME, {0, 0x14, 0x20, 1, 0, 0xA});
    const bytes answer_b = fc_reply(MSP_V2_FRAME, {0, 0x14, 0x20, 1, 0, 0xB});
    from_vendor(layout_a);
    from_fc(answer_a);
    from_vendor(layout_b);
    EXPECT_EQ(to_fc(), concat({layout_a, layout_b}));
    from_fc(answer_b);
    EXPECT_EQ(to_vendor(), concat({answer_a, answer_b}));
    from_vendor(request(MSP_V2_FRAME));
    EXPECT_EQ(to_fc(), request(MSP_V2_FRAME)) << "no reply to an argument stands for one without";
}

// A save sent twice must be made twice: an acknowledgement from the cache
// would report a save the flight controller never made.
TEST_F(CacheTest, ActionsWithoutAPayloadAlwaysReachTheFlightController) {
    const bytes config = fc_reply(OSD_CONFIG, {1, 1});
    from_vendor(request(OSD_CONFIG));
    from_fc(config);
    EXPECT_EQ(to_fc(), request(OSD_CONFIG));
    EXPECT_EQ(to_vendor(), config);
    for (uint8_t action : {MSP_EEPROM_WRITE, MSP_REBOOT, uint8_t{205}}) {
        SCOPED_TRACE(int{action});
        for (int round = 0; round < 2; round++) {
            from_vendor(request(action));
            EXPECT_EQ(to_fc(), request(action));
            from_fc(fc_reply(action, {}));
            EXPECT_EQ(to_vendor(), fc_reply(action, {}));
            EXPECT_EQ(reply_cache_find(action), nullptr);
        }
    }
    from_vendor(request(OSD_CONFIG));
    EXPECT_EQ(to_fc(), request(OSD_CONFIG)) << "an action may change what a cached read says";
}

// A read that was on its way when a write went out is answered with what the
// flight controller held before the write: passed on, but not kept.
TEST_F(CacheTest, AReplyAskedForBeforeAWriteIsNotCached) {
    const bytes old_config = fc_reply(OSD_CONFIG, {1, 1});
    from_vendor(concat({request(OSD_CONFIG), request(SET_OSD_CONFIG, {3, 2})}));
    EXPECT_EQ(to_fc(), concat({request(OSD_CONFIG), request(SET_OSD_CONFIG, {3, 2})}));
    from_fc(concat({old_config, fc_reply(SET_OSD_CONFIG, {})}));
    EXPECT_EQ(to_vendor(), concat({old_config, fc_reply(SET_OSD_CONFIG, {})}));
    from_vendor(request(OSD_CONFIG));
    EXPECT_EQ(to_fc(), request(OSD_CONFIG));
}

TEST_F(CacheTest, IdentityRepliesAreNeverCachedNorForwarded) {
    from_vendor(request(MSP_FC_VARIANT));
    EXPECT_EQ(to_fc(), request(MSP_FC_VARIANT));
    from_fc(variant_reply("BTFL"));
    // The relay acts on the variant reply itself even though the vendor's side had asked for it.
    // Draining its API request here keeps it out of the last check.
    EXPECT_EQ(to_fc(), API_REQUEST);
    EXPECT_EQ(reply_cache_find(MSP_FC_VARIANT), nullptr);
    EXPECT_EQ(to_vendor(), bytes{});
    // With no entry stored, the repeated request has to go to the flight controller again.
    from_vendor(request(MSP_FC_VARIANT));
    EXPECT_EQ(to_fc(), request(MSP_FC_VARIANT));
}

}  // namespace
