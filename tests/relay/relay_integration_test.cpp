// SPDX-License-Identifier: GPL-3.0-or-later
// skyrelay as a process against fc_sim over a real pseudo-terminal. The
// vendor's software is played through the pty_target link, the goggles by
// UDP sockets on 127.0.0.1, the air unit's sysfs files and the dictionary
// live under a scratch VARNEL_ROOT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <lz4.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/monotonic.h"
#include "common/udp.h"
#include "relay/air_status.h"
#include "relay/relay_main.h"
#include "sim/fc_layouts.h"
#include "tests/common/param_name.h"
#include "tests/common/scratch_root.h"
#include "tests/relay/relay_process.h"
#include "tests/relay/relay_test_util.h"

namespace {

// Each test runs skyrelay between a simulated flight controller and the sockets and terminal of
// its peers, and judges it from outside: by datagrams, replies, printed lines, and the simulator's
// statistics and frame log. The usual order is settings and goggles sockets first, then start_sim,
// which learns the device path, then start_relay, which needs that path, then open_vendor, which
// needs the relay's link. Most waiting polls for a condition, with patience() as the limit.
constexpr const char *CONFIG_FILE = "/opt/etc/package-config/varnel/config.json";
constexpr const char *DICTIONARY_FILE = "/opt/mspdictionaries/dictionary_1.bin";
// The options message the relay itself adds, compared as a whole frame. One test demands it
// exactly once, another demands that it never appears.
const bytes OPTIONS_FRAME = {0x24, 0x4D, 0x3E, 0x03, 0xB6, 0x05, 0x00, 0x03, 0xB3};

// Long enough for a loaded machine; nothing asserts on how long anything took.
int patience() { return scaled_ms(20000); }

// A frame has three header bytes, the length, the command, the payload and a checksum, so one
// payload byte makes 7 in all. The size is tested first, which keeps the two indexes in range.
// Subcommand 4 is draw-screen.
bool is_draw(const bytes &frame) { return frame.size() == 7 && frame[4] == MSP_DISPLAYPORT && frame[5] == 4; }

// Owns the scratch root, both child processes and the test's descriptors. A descriptor of -1 means
// not open, and TearDown closes the others, so a test that closes one itself must set it back to
// -1. Starting a second simulator reuses sim and slave, so the first has to be stopped before.
struct RelayProcessTest : ::testing::Test {
    scratch_root root;
    child_process sim;
    child_process relay;
    std::string slave;  // the simulated flight controller's serial device
    std::string link;   // pty_target
    int vendor = -1;
    int goggles[3] = {-1, -1, -1};  // 7654, 7655, 7656

    void SetUp() override {
        // Comes before any socket is bound or process started, since the sockets and the relay
        // both use fixed ports on 127.0.0.1.
        enter_private_network();
        scratch_root_create(&root);
        link = root.path + "/ttyVENDOR";
    }
    void TearDown() override {
        if (vendor >= 0) close(vendor);
        for (int fd : goggles) {
            if (fd >= 0) close(fd);
        }
        // The relay stops first, so that it does not see its line hang up during the teardown and
        // add that to its output.
        stop_process(&relay, SIGINT, patience());
        stop_process(&sim, SIGTERM, patience());
        // The output files live under the scratch root and must be printed before it is removed.
        if (HasFailure()) {
            std::cout << "relay output:\n" << read_text_file(root.path + "/relay.out") << "\nsim output:\n"
                      << read_text_file(root.path + "/sim.out") << "\n";
        }
        scratch_root_remove(&root);
    }

    // The array index is the port_index of collect: 0 for the DisplayPort batches, 1 for the
    // status, 2 for compressed frames. Datagrams sent before this call are lost, so tests that
    // need the first ones bind before they start the relay.
    void bind_goggles() {
        const int ports[3] = {PORT_DISPLAYPORT, PORT_AIR_STATUS, PORT_COMPRESSED_OSD};
        for (int i = 0; i < 3; i++) {
            goggles[i] = bind_udp(ports[i]);
            ASSERT_GE(goggles[i], 0) << "port " << ports[i];
        }
    }
    void config(const std::string &json) { scratch_root_write(&root, CONFIG_FILE, json); }

    // Returns once the simulator has written its device path to the file, which is the sign that
    // the line exists. The fixed options go in front of the test's own.
    void start_sim(std::vector<std::string> args) {
        std::string pty_file = root.path + "/sim.pty";
        unlink(pty_file.c_str());  // a simulator started before left its device here
        args.insert(args.begin(), {FC_SIM_PATH, "--pty-file", pty_file, "--stats", root.path + "/sim.stats",
                                   "--frame-log", root.path + "/sim.frames"});
        ASSERT_TRUE(spawn_process(&sim, args, root.path + "/sim.out"));
        ASSERT_TRUE(wait_until([&] { return !read_text_file(pty_file).empty(); }, patience()));
        slave = read_text_file(pty_file);
        // Cuts the trailing newlines. If the text were nothing but newlines, npos + 1 wraps to 0
        // and everything is erased.
        slave.erase(slave.find_last_not_of('\n') + 1);
    }
    // The relay on line (default: the simulator's own device).
    void start_relay(std::vector<std::string> options = {}, bool with_link = true, const std::string &line = "",
                     bool new_session = false) {
        // The positional arguments have a fixed order: options, address, line, link. Without the
        // last one the relay makes no link.
        std::vector<std::string> args = {SKYRELAY_PATH};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"127.0.0.1", line.empty() ? slave : line});
        if (with_link) args.push_back(link);
        ASSERT_TRUE(spawn_process(&relay, args, root.path + "/relay.out", new_session));
        ASSERT_TRUE(wait_until([&] { return relay_said("Allocated PTY"); }, patience()));
        // Waiting for this line lets the caller open the link as soon as start_relay returns.
        // Without a link the line never comes, so it must not be waited for.
        if (with_link) {
            ASSERT_TRUE(wait_until([&] { return relay_said("Relinked"); }, patience()));
        }
    }
    // Searches the whole output from the start, so a line printed in an earlier phase still
    // matches. To prove that something happened once or again, count with relay_said_times.
    bool relay_said(const std::string &text) { return read_text_file(root.path + "/relay.out").find(text) != std::string::npos; }
    size_t relay_said_times(const std::string &text) {
        const std::string out = read_text_file(root.path + "/relay.out");
        size_t times = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) times++;
        return times;
    }
    // With WNOHANG waitpid returns 0 only while the child is still running. If the child has
    // ended, the call also collects its exit status, which a later wait can no longer get.
    bool relay_running() { return relay.pid > 0 && waitpid(relay.pid, nullptr, WNOHANG) == 0; }
    // A fixed path for the flight controller's line, as a device manager
    // gives one: a link to the simulator's current device, replaced at once.
    std::string point_line_at_sim() {
        const std::string line = root.path + "/ttyFC";
        const std::string fresh = line + ".new";
        // symlink fails if the name exists, so a leftover from an earlier call is removed.
        unlink(fresh.c_str());
        EXPECT_EQ(symlink(slave.c_str(), fresh.c_str()), 0);
        // rename replaces the old link in one step, so a relay that reopens the path meets either
        // the old device or the new one, never a moment without a name.
        EXPECT_EQ(rename(fresh.c_str(), line.c_str()), 0);
        return line;
    }

    std::map<std::string, unsigned long> stats() {
        std::map<std::string, unsigned long> counts;
        std::stringstream lines(read_text_file(root.path + "/sim.stats"));
        // The value is read as a string because the canvas entry, such as 60x22, is no plain
        // number. Read as a number it would leave x22 behind as the next key and shift every pair
        // after it.
        std::string key, value;
        while (lines >> key >> value) counts[key] = strtoul(value.c_str(), nullptr, 10);
        return counts;
    }
    // Keys are command numbers in decimal. A command that was never seen has no entry and counts
    // as 0.
    unsigned long requests_seen(int cmd) { return stats()[std::to_string(cmd)]; }
    std::string sim_canvas() {
        std::string text = read_text_file(root.path + "/sim.stats");
        size_t at = text.find("canvas ");
        // The 7 is the length of "canvas " with its space, so the line "canvas 60x22" gives 60x22.
        // Empty means that no canvas has been recorded yet.
        return at == std::string::npos ? "" : text.substr(at + 7, text.find('\n', at) - at - 7);
    }

    void open_vendor() {
        // Non-blocking, so that drain can return when nothing waits; O_NOCTTY keeps the terminal
        // from becoming the controlling terminal of the test.
        vendor = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(vendor, 0) << link;
    }
    // Sends a request from the vendor's side and collects what comes back until
    // a frame for cmd is among it.
    bytes vendor_exchange(const bytes &out, uint8_t cmd, bytes *all = nullptr) {
        EXPECT_EQ(write(vendor, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        bytes received;
        bytes reply;
        wait_until(
            [&] {
                bytes more = drain(vendor);
                // A reply may arrive in pieces, so the bytes are kept and split again from the
                // start on each round. The result of split_frames is ignored, because an
                // unfinished last frame is normal while waiting.
                received.insert(received.end(), more.begin(), more.end());
                std::vector<bytes> frames;
                split_frames(received, &frames);
                for (const bytes &f : frames) {
                    // The last frame with this command wins. A late reply to an earlier request of
                    // the same command would be taken for this one, so each exchange should be
                    // finished before the next begins.
                    if (f[4] == cmd) reply = f;
                }
                return !reply.empty();
            },
            patience());
        // What did come tells a lost request from a reply the stream hid.
        if (reply.empty()) ADD_FAILURE() << "no reply to command " << int(cmd) << "; the pseudo-terminal gave: " << hex(received);
        // Handed over even when no reply came, and including frames of other commands, so that
        // callers can check the whole stream.
        if (all != nullptr) *all = received;
        return reply;
    }

    // Until well after the canvas switch: the batches are the flight
    // controller's frames, byte for byte, each ending with draw-screen.
    void check_batches_against_the_log() {
        // Until well after the switch: batches drawn on the 60 x 22 canvas.
        std::vector<bytes> batches = collect(0, [](const std::vector<bytes> &got) {
            int wide = 0;
            for (const bytes &b : got) {
                for (const msp_message &m : parse_messages(b)) {
                    // The payload is subcommand, row, column, so index 2 is the column. Column 30
                    // does not exist on the 30 x 16 canvas, which makes such a string proof of the
                    // switch. The break counts each batch once, however many such strings it has.
                    if (m.cmd == MSP_DISPLAYPORT && m.payload[0] == MSP_DP_WRITE_STRING && m.payload[2] >= 30) {
                        wide++;
                        break;
                    }
                }
            }
            return wide >= 5;
        });
        ASSERT_FALSE(batches.empty());

        bytes forwarded;
        int options_batches = 0;
        for (const bytes &batch : batches) {
            std::vector<bytes> frames;
            ASSERT_TRUE(split_frames(batch, &frames)) << hex(batch);
            ASSERT_TRUE(is_draw(frames.back())) << "every batch ends with draw-screen";
            size_t first = 0;
            // The options frame is accepted only at the head of a batch. Anywhere else it stays in
            // the forwarded bytes and breaks the comparison with the log, which does not contain
            // it.
            if (frames.front() == OPTIONS_FRAME) {
                options_batches++;
                first = 1;
            }
            for (size_t i = first; i < frames.size(); i++) forwarded.insert(forwarded.end(), frames[i].begin(), frames[i].end());
        }
        EXPECT_EQ(options_batches, 1) << "the relay's options message leads one batch";
        EXPECT_EQ(requests_seen(MSP_SET_OSD_CANVAS), 1u);
        EXPECT_EQ(sim_canvas(), "60x22");

        // Line noise between the frames costs nothing: the batches are the log of
        // what the flight controller sent, byte for byte and in order.
        const std::string log = read_text_file(root.path + "/sim.frames");
        // The simulator goes on drawing after the last batch was collected, so the log may be
        // longer. What was forwarded must be its beginning, which also shows that no frame was
        // lost from the first one on.
        ASSERT_GE(log.size(), forwarded.size());
        size_t differs = 0;
        while (differs < forwarded.size() && forwarded[differs] == static_cast<uint8_t>(log[differs])) differs++;
        EXPECT_EQ(differs, forwarded.size()) << "forwarded " << hex(bytes(forwarded.begin() + differs, forwarded.begin() + std::min(forwarded.size(), differs + 40)))
                                             << "\nlog " << hex(bytes(log.begin() + differs, log.begin() + std::min(log.size(), differs + 40)));
    }

    // Collects datagrams of one port until predicate holds on what came so far.
    std::vector<bytes> collect(int port_index, const std::function<bool(const std::vector<bytes> &)> &enough) {
        // Starts with an empty list on each call, but datagrams already waiting in the socket
        // still count, so drain first when only new ones matter. At the time limit it returns what
        // it has, so the caller must check the result itself.
        std::vector<bytes> got;
        wait_until(
            [&] {
                for (bytes &d : drain_datagrams(goggles[port_index])) got.push_back(std::move(d));
                return enough(got);
            },
            patience());
        return got;
    }
};

bool contains_frame(const bytes &batch, const bytes &frame) {
    // A plain byte search that ignores frame boundaries, so it also finds the frame in the middle
    // of a batch.
    return std::search(batch.begin(), batch.end(), frame.begin(), frame.end()) != batch.end();
}

// Whether the screens come now and then or fill the line (read a gathering at
// a time), every frame reaches the goggles whole and in order.
struct pace_case {
    const char *name;
    std::vector<std::string> pace;
} const pace_cases[] = {
    {"a screen now and then", {"--rate", "25"}},
    {"a line full at 230400 baud", {"--rate", "1000", "--baud", "230400"}},
};

class RelayProcessTestPace : public RelayProcessTest, public ::testing::WithParamInterface<pace_case> {};

TEST_P(RelayProcessTestPace, BatchesAreTheFlightControllersFramesAfterTheBetaflightHandshake) {
    const pace_case &c = GetParam();
    // Bound before the relay starts: the comparison begins at the first byte of the simulator's
    // log, so the first batch must not be missed.
    bind_goggles();
    std::vector<std::string> sim_args = {"--variant", "BTFL", "--api-minor", "45", "--garbage", "2"};
    sim_args.insert(sim_args.end(), c.pace.begin(), c.pace.end());
    start_sim(sim_args);
    start_relay();
    check_batches_against_the_log();
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayProcessTestPace, ::testing::ValuesIn(pace_cases),
                         [](const ::testing::TestParamInfo<pace_case> &param_info) {
                             // gtest allows only letters, digits and underscores in a case name,
                             // so the free text goes through param_name.
                             return param_name(param_info.param.name);
                         });

// Each case lacks one condition for the canvas switch: the API version is 1.44 and not 1.45, the
// variant is not BTFL, or the settings turn the switch off. The handshake test above has all three
// right.
struct firmware_case {
    const char *name;
    const char *variant;
    const char *api_minor;
    const char *config;
} const firmware_cases[] = {
    {"BTFL 1.44", "BTFL", "44", "{}"},
    {"INAV", "INAV", "46", "{}"},
    {"disable_betaflight_hd", "BTFL", "45", R"({"disable_betaflight_hd": true})"},
};

class RelayProcessTestFirmware : public RelayProcessTest, public ::testing::WithParamInterface<firmware_case> {};

TEST_P(RelayProcessTestFirmware, NoCanvasSwitchForOthers) {
    const firmware_case &c = GetParam();
    config(c.config);
    bind_goggles();
    start_sim({"--variant", c.variant, "--api-minor", c.api_minor, "--rate", "25"});
    start_relay();
    // The relay must have reached the version check; before that, a missing canvas request would
    // prove nothing.
    ASSERT_TRUE(wait_until([&] { return requests_seen(MSP_API_VERSION) >= 1; }, patience()));
    // The API reply is routed long before this many more screens pass.
    size_t batches_after = 0;
    bool saw_options = false;
    collect(0, [&](const std::vector<bytes> &got) {
        // The predicate gets the whole list on every round. batches_after remembers how far it has
        // looked, so each batch is searched once.
        for (size_t i = batches_after; i < got.size(); i++) saw_options |= contains_frame(got[i], OPTIONS_FRAME);
        batches_after = got.size();
        return batches_after >= 10;
    });
    EXPECT_GE(batches_after, 10u);
    EXPECT_FALSE(saw_options);
    EXPECT_EQ(requests_seen(MSP_SET_OSD_CANVAS), 0u);
    EXPECT_EQ(sim_canvas(), "30x16");
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayProcessTestFirmware, ::testing::ValuesIn(firmware_cases),
                         [](const ::testing::TestParamInfo<firmware_case> &param_info) {
                             return param_name(param_info.param.name);
                         });

TEST_F(RelayProcessTest, ThePseudoTerminalGetsOnlyWholeFramesOfOtherReplies) {
    start_sim({"--rate", "50", "--garbage", "1"});
    start_relay();
    open_vendor();
    bytes received;
    for (int round = 0; round < 3; round++) {
        bytes all;
        // Identity requests pass to the flight controller; their replies stay in the relay.
        EXPECT_FALSE(vendor_exchange(concat({request(MSP_API_VERSION), request(MSP_FC_VARIANT), request(MSP_STATUS)}),
                                     MSP_STATUS, &all)
                         .empty());
        received.insert(received.end(), all.begin(), all.end());
        EXPECT_FALSE(vendor_exchange(request(MSP_ANALOG), MSP_ANALOG, &all).empty());
        received.insert(received.end(), all.begin(), all.end());
    }
    // The vendor's three rounds must all have reached the flight controller. The relay's own
    // requests add to the count, hence at least and not exactly.
    EXPECT_GE(requests_seen(MSP_API_VERSION), 3u);
    EXPECT_GE(requests_seen(MSP_FC_VARIANT), 3u);
    std::vector<bytes> frames;
    ASSERT_TRUE(split_frames(received, &frames)) << hex(received);
    // Index 2 is the direction, '>' for a reply, and index 4 is the command. The identity requests
    // were sent before the status request in each round, so a leaked reply would already be among
    // the bytes collected.
    for (const bytes &f : frames) {
        EXPECT_NE(f[4], MSP_API_VERSION);
        EXPECT_NE(f[4], MSP_FC_VARIANT);
        EXPECT_NE(f[4], MSP_DISPLAYPORT);
        EXPECT_EQ(f[2], '>');
    }
}

TEST_F(RelayProcessTest, CachedRepliesSpareTheFlightController) {
    start_sim({"--rate", "10"});
    start_relay({"-s"});
    // Checked without waiting: start_relay returns only after the link is reported, and this line
    // has to be out by then.
    ASSERT_TRUE(relay_said("Configured to use serial caching. \n"));
    open_vendor();
    const bytes first = vendor_exchange(request(MSP_RC), MSP_RC);
    ASSERT_FALSE(first.empty());
    const bytes second = vendor_exchange(request(MSP_RC), MSP_RC);
    EXPECT_EQ(second, first) << "answered from the cache";
    // Requests reach the flight controller in order: once this one has, the
    // second 105 would have too.
    ASSERT_FALSE(vendor_exchange(request(200, {7}), 200).empty());
    EXPECT_EQ(requests_seen(MSP_RC), 1u);

    ASSERT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty());
    ASSERT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty());
    ASSERT_FALSE(vendor_exchange(request(201, {7}), 201).empty());
    EXPECT_EQ(requests_seen(MSP_STATUS), 1u) << "within a second the status comes from the cache";
    usleep(1300 * 1000);  // let the status reply age past its second
    // 1300 ms are past the one second a status reply is kept, so this request goes through and the
    // count rises from 1 to 2.
    ASSERT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty());
    EXPECT_EQ(requests_seen(MSP_STATUS), 2u);
}

TEST_F(RelayProcessTest, StatusDatagramsCarryTheSysfsReadingsAndTheVariant) {
    scratch_root_write(&root, AIR_TEMPERATURE_FILE, "47\n");
    bind_goggles();
    // A flight controller that says nothing for a while: the relay keeps
    // reporting and keeps asking for the variant.
    start_sim({"--variant", "INAV", "--rate", "0", "--silent-after", "0", "--silent-for", "1500"});
    start_relay();
    // The collected list keeps the early datagrams as well: the first ones carry no variant yet,
    // the last one is the first seen with it at offset 6.
    std::vector<bytes> status = collect(1, [](const std::vector<bytes> &got) {
        return !got.empty() && memcmp(got.back().data() + 6, "INAV", 4) == 0;
    });
    ASSERT_GE(status.size(), 2u);
    for (const bytes &d : status) {
        ASSERT_EQ(d.size(), 10u);
        EXPECT_EQ(d[0] | d[1] << 8, 47);
        EXPECT_EQ(d[2] | d[3] << 8, 0xFFFF);
        EXPECT_EQ(d[4] | d[5] << 8, 0xFFFF) << "no voltage file";
    }
    // While the variant is unknown its four bytes are zero.
    EXPECT_EQ(bytes(status.front().begin() + 6, status.front().end()), bytes(4, 0));
    EXPECT_GE(requests_seen(MSP_FC_VARIANT), 2u) << "asked again while unanswered";
    // Taken once the variant has arrived; the same number at the end shows that the asking has
    // stopped.
    const unsigned long asked = requests_seen(MSP_FC_VARIANT);

    scratch_root_write(&root, AIR_TEMPERATURE_FILE, "48\n");
    scratch_root_write(&root, AIR_VOLTAGE_FILE, "1070\n");
    // The first of the three may have been sent before the files were written, so only the last is
    // compared. The voltage file was absent until now, so the relay has to look for it again.
    status = collect(1, [](const std::vector<bytes> &got) { return got.size() >= 3; });
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status.back(), (bytes{48, 0, 0xFF, 0xFF, 0x2E, 0x04, 'I', 'N', 'A', 'V'}));
    EXPECT_EQ(requests_seen(MSP_FC_VARIANT), asked) << "a known variant is not asked again";
}

struct compression_case {
    const char *name;
    bool with_dictionary;
    const char *config;
    // Whether the relay must announce its built-in 2 Hz, which it does when the settings name no
    // rate.
    bool falls_back;
} const compression_cases[] = {
    {"dictionary, 10 Hz", true, R"({"compress_osd": true, "osd_update_rate_hz": 10})", false},
    {"no dictionary on either end", false, R"({"compress_osd": true, "osd_update_rate_hz": 10})", false},
    {"no rate configured", true, R"({"compress_osd": true})", true},
};

class RelayProcessTestCompression : public RelayProcessTest, public ::testing::WithParamInterface<compression_case> {};

TEST_P(RelayProcessTestCompression, CompressedFramesDecodeToTheFlightControllersLastScreen) {
    const compression_case &c = GetParam();
    std::vector<uint8_t> dictionary;
    // Alternates the canvases: 30 x 16 at 0, 22 and 44 seconds, 60 x 22 at 11, 33 and 55 seconds.
    for (int i = 0; i < 6; i++) {
        character_map map;
        fc_layout_fill_map(&map, fc_layout_style::betaflight, i * 11.0, i % 2 ? 60 : 30, i % 2 ? 22 : 16);
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(map.cells);
        dictionary.insert(dictionary.end(), raw, raw + sizeof map);
    }
    config(c.config);
    if (c.with_dictionary) {
        scratch_root_write(&root, DICTIONARY_FILE, std::string(dictionary.begin(), dictionary.end()));
    }
    bind_goggles();
    // A few screens, then only replies: the last screen stays committed.
    start_sim({"--variant", "BTFL", "--rate", "20", "--frames", "8"});
    start_relay();
    ASSERT_TRUE(wait_until([&] { return requests_seen(MSP_SET_OSD_CANVAS) >= 1; }, patience()));

    // The expected screens come from replaying the simulator's own frame log, one map for each
    // draw-screen, so the relay is measured against what was really sent. With --frames 8 there
    // are eight.
    const std::vector<character_map> screens = committed_maps(
        [&] { std::string log = read_text_file(root.path + "/sim.frames"); return bytes(log.begin(), log.end()); }());
    ASSERT_EQ(screens.size(), 8u);
    const character_map &last = screens.back();
    const char *dict = c.with_dictionary ? reinterpret_cast<const char *>(dictionary.data()) : nullptr;
    const int dict_size = c.with_dictionary ? static_cast<int>(dictionary.size()) : 0;
    auto decodes_to_last = [&](const bytes &d) {
        character_map decoded{};
        // Four header bytes and at least one byte of LZ4 data; the size is tested before the
        // header bytes are read. After that both the full length and the content have to match.
        if (d.size() < 5 || d[0] != 1 || d[1] != 0) return false;
        int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(d.data() + 4),
                                                reinterpret_cast<char *>(decoded.cells),
                                                static_cast<int>(d.size() - 4), CHARACTER_MAP_BYTES, dict, dict_size);
        return got == CHARACTER_MAP_BYTES && memcmp(&decoded, &last, sizeof last) == 0;
    };
    std::vector<bytes> frames = collect(2, [&](const std::vector<bytes> &got) {
        // Frames sent before the last screen or before the canvas switch are valid but different.
        // Waiting until the two newest both carry resolution 3 and the last screen leaves them
        // out.
        auto settled = [&](const bytes &d) { return d.size() > 4 && d[2] == 3 && d[3] == 0 && decodes_to_last(d); };
        return got.size() >= 2 && settled(got[got.size() - 1]) && settled(got[got.size() - 2]);
    });
    ASSERT_GE(frames.size(), 2u);
    // Printed before the first frame went out, but after "Relinked": only now is it certain.
    EXPECT_EQ(relay_said("using 2 Hz"), c.falls_back);
    const bytes &a = frames[frames.size() - 2];
    const bytes &b = frames[frames.size() - 1];
    EXPECT_TRUE(decodes_to_last(b));
    EXPECT_EQ(a, b) << "the same map gives the same datagram";
    EXPECT_EQ(b[2] | b[3] << 8, 3) << "resolution after the canvas switch";
    EXPECT_TRUE(drain_datagrams(goggles[0]).empty()) << "no DisplayPort batches while compressing";
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayProcessTestCompression, ::testing::ValuesIn(compression_cases),
                         [](const ::testing::TestParamInfo<compression_case> &param_info) {
                             return param_name(param_info.param.name);
                         });

// The option and the settings key can each turn the fast line on, and neither can turn off what
// the other asked for, so 230400 results whenever one of them is set.
struct speed_case {
    const char *name;
    std::vector<std::string> options;
    const char *config;
    speed_t speed;
} const speed_cases[] = {
    {"default", {}, "{}", B115200},
    {"-f", {"-f"}, "{}", B230400},
    {"fast_serial", {}, R"({"fast_serial": true})", B230400},
    {"false in the file cannot undo -f", {"-f"}, R"({"fast_serial": false})", B230400},
};

class RelayProcessTestSpeed : public RelayProcessTest, public ::testing::WithParamInterface<speed_case> {};

TEST_P(RelayProcessTestSpeed, FastSerialSetsTheLineTo230400) {
    const speed_case &c = GetParam();
    config(c.config);
    start_sim({"--rate", "0"});
    start_relay(c.options);
    // Terminal settings belong to the device and not to a descriptor, so a second descriptor shows
    // what the relay has set.
    int line = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(line, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    // Eight data bits, no parity and one stop bit: PARENB and CSTOPB are in the mask but must be
    // clear. CREAD enables the receiver, and CLOCAL ignores the modem lines.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    close(line);
    EXPECT_EQ(relay_said("Configured to use 230400 baud rate. \n"), c.speed == B230400);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayProcessTestSpeed, ::testing::ValuesIn(speed_cases),
                         [](const ::testing::TestParamInfo<speed_case> &param_info) {
                             return param_name(param_info.param.name);
                         });

TEST_F(RelayProcessTest, EveryByteValuePassesThePseudoTerminalBothWays) {
    // An existing file at pty_target is replaced by the link.
    ASSERT_TRUE(write_text_file(link, "stale"));
    start_sim({"--rate", "0"});
    start_relay();
    struct stat link_status {};
    // lstat looks at the link itself; stat would follow it to the terminal device and S_ISLNK
    // could never be true.
    ASSERT_EQ(lstat(link.c_str(), &link_status), 0);
    EXPECT_TRUE(S_ISLNK(link_status.st_mode));
    open_vendor();
    // The 256 values take two requests because the length of a frame is a single byte. The low
    // half holds the control characters that a terminal not in raw mode would act on or translate,
    // such as 0x03, 0x0D and 0x11.
    bytes low(128), high(128);
    for (int i = 0; i < 128; i++) {
        low[i] = static_cast<uint8_t>(i);
        high[i] = static_cast<uint8_t>(128 + i);
    }
    // fc_sim answers an unknown request with its payload, so the bytes make the
    // whole round trip; one altered byte breaks a checksum and no reply comes.
    EXPECT_EQ(vendor_exchange(request(210, low), 210), fc_reply(210, low));
    EXPECT_EQ(vendor_exchange(request(211, high), 211), fc_reply(211, high));
}

TEST_F(RelayProcessTest, TheVendorClosingAndReopeningLosesNothingAfter) {
    start_sim({"--rate", "20"});
    start_relay();
    open_vendor();
    ASSERT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty());
    close(vendor);
    // Marks the descriptor as closed, so that TearDown does not close the same number again if the
    // reopening fails.
    vendor = -1;
    usleep(300 * 1000);  // the relay polls its master meanwhile
    open_vendor();
    // The payload ends with the three bytes that begin a request. Inside a frame they must pass as
    // data and not start a new one.
    const bytes payload = {1, 2, 3, 0x24, 0x4D, 0x3C};
    EXPECT_EQ(vendor_exchange(request(220, payload), 220), fc_reply(220, payload));
    EXPECT_FALSE(vendor_exchange(request(MSP_ANALOG), MSP_ANALOG).empty());
}

TEST_F(RelayProcessTest, ADisplayPortStreamWithoutDrawScreenResetsTheBatch) {
    bind_goggles();
    start_sim({"--rate", "50", "--no-draw"});
    start_relay();
    // A batch is complete only at a draw-screen, so without one the frames pile up until the
    // buffer is full. The message marks the moment the relay throws them away and starts over.
    ASSERT_TRUE(wait_until([&] { return relay_said("Exhausted frame buffer! Resetting...\n"); }, patience()));
    open_vendor();
    EXPECT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty()) << "routing carries on";
    EXPECT_TRUE(drain_datagrams(goggles[0]).empty()) << "no batch without a draw-screen";
}

TEST_F(RelayProcessTest, AnAbsentGogglesCostsOnlyTheDatagrams) {
    start_sim({"--rate", "25"});
    start_relay();  // nobody listens on 127.0.0.1
    open_vendor();
    ASSERT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty());
    ASSERT_TRUE(wait_until([&] { return requests_seen(MSP_SET_OSD_CANVAS) >= 1; }, patience()));
    // Bound only now: the relay has been sending to closed ports until this point and must still
    // be sending.
    bind_goggles();
    collect(0, [](const std::vector<bytes> &got) { return got.size() >= 3; });
    std::vector<bytes> status = collect(1, [](const std::vector<bytes> &got) { return !got.empty(); });
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(memcmp(status.back().data() + 6, "BTFL", 4), 0);
    EXPECT_FALSE(vendor_exchange(request(MSP_ANALOG), MSP_ANALOG).empty());
}

// Whole batches that end with draw-screen, as the relay sends them.
bool is_screen_batch(const bytes &batch) {
    // The empty list is ruled out before back() is called on it. Bytes that do not split into
    // whole frames fail at once.
    std::vector<bytes> frames;
    return split_frames(batch, &frames) && !frames.empty() && is_draw(frames.back());
}

// A hung-up line costs the loop a reopen attempt a second, not a spin: the
// relay spun at a whole core here before.
constexpr double MOST_CPU_WHILE_HUNG_UP = 0.25;

TEST_F(RelayProcessTest, AFlightControllerThatVanishesIsPickedUpAgainAtTheSamePath) {
    bind_goggles();
    start_sim({"--rate", "25"});
    // The relay gets a link and not the device itself, because the second simulator will have
    // another device name and the relay must find it at the path it was given.
    const std::string line = point_line_at_sim();
    start_relay({}, true, line);
    ASSERT_GE(collect(0, [](const std::vector<bytes> &got) { return got.size() >= 3; }).size(), 3u);

    // Unplugged: the device and its name go away together.
    stop_process(&sim, SIGKILL, patience());
    unlink(line.c_str());
    ASSERT_TRUE(wait_until([&] { return relay_said("Serial port " + line + " hung up, reopening it every second\n"); },
                           patience()));
    // The gap: nothing at the line's path; the status datagram keeps going.
    drain_datagrams(goggles[1]);
    const double cpu_before = process_cpu_seconds(relay.pid);
    const timespec gap_start = monotonic_now();
    EXPECT_GE(collect(1, [](const std::vector<bytes> &got) { return got.size() >= 4; }).size(), 4u);
    const double gap_seconds = static_cast<double>(timespec_diff_ns(monotonic_now(), gap_start)) / 1e9;
    const double cpu_used = process_cpu_seconds(relay.pid) - cpu_before;
    // Four datagrams at half a second each take about 2 s, which allows about 0.5 s of CPU. The
    // limit scales with the measured time, so a slow machine does not fail it by being slow.
    EXPECT_LT(cpu_used, MOST_CPU_WHILE_HUNG_UP * gap_seconds) << cpu_used << " s of CPU in " << gap_seconds << " s";
    ASSERT_TRUE(relay_running());

    // The flight controller comes back as a new device behind the same path.
    drain_datagrams(goggles[0]);
    start_sim({"--rate", "25"});
    // Must follow start_sim, which stores the new device name in slave. Only from here on can a
    // reopen attempt succeed.
    point_line_at_sim();
    ASSERT_TRUE(wait_until([&] { return relay_said("Reopened serial port " + line + "\n"); }, patience()));
    std::vector<bytes> batches = collect(0, [](const std::vector<bytes> &got) { return got.size() >= 3; });
    ASSERT_GE(batches.size(), 3u) << "the OSD flows again";
    for (const bytes &b : batches) EXPECT_TRUE(is_screen_batch(b)) << hex(b);
    // One outage gives one line for the loss and one for the return, however many attempts lay
    // between them.
    EXPECT_EQ(relay_said_times("hung up"), 1u);
    EXPECT_EQ(relay_said_times("Reopened"), 1u);
}

TEST_F(RelayProcessTest, ALineThatIsNoTerminalNeitherSpinsNorFloodsTheLog) {
    // /dev/null opens, is no terminal and reads as end of file at once, every time.
    const std::string path = "/dev/null";
    // No simulator is started; the status datagrams alone show that the loop is still being
    // served.
    bind_goggles();
    start_relay({}, true, path);
    const double cpu_before = process_cpu_seconds(relay.pid);
    const timespec start = monotonic_now();
    // Long enough for a few reopen attempts.
    EXPECT_GE(collect(1, [](const std::vector<bytes> &got) { return got.size() >= 6; }).size(), 6u)
        << "the status datagram keeps going";
    const double seconds = static_cast<double>(timespec_diff_ns(monotonic_now(), start)) / 1e9;
    const double cpu_used = process_cpu_seconds(relay.pid) - cpu_before;
    // Six datagrams take about 3 s, time for several reopen attempts at one a second, and allow
    // about 0.75 s of CPU.
    EXPECT_LT(cpu_used, MOST_CPU_WHILE_HUNG_UP * seconds) << cpu_used << " s of CPU in " << seconds << " s";
    EXPECT_TRUE(relay_running());
    // One outage, one line each, however often the path is reopened.
    EXPECT_EQ(relay_said_times("Serial port " + path + " hung up, reopening it every second\n"), 1u);
    EXPECT_EQ(relay_said_times("Reopened serial port " + path + "\n"), 1u);
}

TEST_F(RelayProcessTest, ASessionLeaderOutlivesTheFlightControllersLine) {
    bind_goggles();
    start_sim({"--rate", "25"});
    // Started as service managers start it: the leader of a session without a
    // controlling terminal, which the serial line must not become.
    start_relay({}, true, "", true);
    ASSERT_GE(collect(0, [](const std::vector<bytes> &got) { return !got.empty(); }).size(), 1u);
    // Killing the simulator closes the other end of the line and hangs it up. If the line were the
    // relay's controlling terminal, the kernel would send SIGHUP to the relay as session leader,
    // and its default action ends the process.
    stop_process(&sim, SIGKILL, patience());
    ASSERT_TRUE(wait_until([&] { return relay_said("hung up"); }, patience()));
    drain_datagrams(goggles[1]);
    EXPECT_GE(collect(1, [](const std::vector<bytes> &got) { return got.size() >= 2; }).size(), 2u);
    EXPECT_TRUE(relay_running()) << "no SIGHUP from the line";
}

TEST_F(RelayProcessTest, AStalledPseudoTerminalReaderGetsWholeFramesAndTheDropsAreCounted) {
    start_sim({"--rate", "10"});
    start_relay();
    // After the relay's own requests: passed through unparsed, the vendor's
    // bytes give the relay no frame boundary to put a request of its own at.
    ASSERT_TRUE(wait_until([&] { return requests_seen(MSP_SET_OSD_CANVAS) >= 1; }, patience()));
    open_vendor();
    // The vendor's software keeps asking but stops reading for 2 s; the flight
    // controller's echoes pile up in front of the pseudo-terminal.
    auto numbered_request = [](uint16_t number) {
        bytes payload(200, 0x24);  // "$": a cut frame would read as a false start
        payload[0] = static_cast<uint8_t>(number & 0xFF);
        payload[1] = static_cast<uint8_t>(number >> 8);
        return request(212, payload);
    };
    // At most 20 requests every 10 ms for 2 s make about 4000, far below 65536, so the number does
    // not wrap and the order check further down holds.
    uint16_t sent = 0;
    const timespec start = monotonic_now();
    while (timespec_diff_ns(monotonic_now(), start) < 2000000000LL) {
        for (int i = 0; i < 20; i++) {
            // Each request whole: the relay passes the vendor's bytes on as they come.
            const bytes out = numbered_request(sent);
            size_t done = 0;
            // The descriptor is non-blocking and may take only part of a request. The rest is
            // retried, since a request cut short would run into the next one and spoil both.
            while (done < out.size()) {
                ssize_t n = write(vendor, out.data() + done, out.size() - done);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else {
                    usleep(1000);
                }
            }
            sent++;
        }
        usleep(10 * 1000);
    }
    ASSERT_TRUE(wait_until([&] { return relay_said("frames for the pseudo-terminal: it was not taking them\n"); },
                           patience()));
    // The reader resumes; a last request marks the end of what there is to read.
    bytes received;
    // The exchange reads everything that piled up during the stall on its way to the reply for
    // 213, so received holds the whole stream.
    EXPECT_EQ(vendor_exchange(request(213, {1}), 213, &received), fc_reply(213, {1}));
    std::vector<bytes> frames;
    ASSERT_TRUE(split_frames(received, &frames)) << "a cut frame among " << received.size() << " bytes";
    long last = -1;
    size_t echoes = 0;
    for (const bytes &f : frames) {
        if (f[4] != 212) continue;
        // 200 payload bytes plus five in front and the checksum make 206.
        ASSERT_EQ(f.size(), 206u);
        const long number = f[5] | f[6] << 8;
        // Gaps in the numbers are allowed, as they are the dropped frames. A repeated or earlier
        // number is not.
        EXPECT_GT(number, last) << "in order, each at most once";
        last = number;
        echoes++;
    }
    EXPECT_GT(echoes, 0u);
    EXPECT_LT(echoes, static_cast<size_t>(sent)) << "some were dropped, whole";
    // Frames may be dropped only on the way to the stalled reader; nothing is lost in the other
    // direction.
    EXPECT_EQ(requests_seen(212), static_cast<unsigned long>(sent)) << "every request reached the flight controller";
}

// vendor_polls says whether the test itself keeps asking through the pseudo-terminal; keepalive
// says whether the relay is expected to send requests of its own.
struct keepalive_case {
    const char *name;
    const char *config;
    bool vendor_polls;
    bool keepalive;
} const keepalive_cases[] = {
    {"setting on, pty idle", R"({"fc_keepalive": true})", false, true},
    {"setting on, the vendor's software polling", R"({"fc_keepalive": true})", true, false},
    {"setting off", "{}", false, false},
};

class RelayProcessTestKeepalive : public RelayProcessTest, public ::testing::WithParamInterface<keepalive_case> {};

TEST_P(RelayProcessTestKeepalive, KeepaliveKeepsAnIdleInavOsdDrawingAndSendsNothingWhenNotNeeded) {
    const keepalive_case &c = GetParam();
    config(c.config);
    bind_goggles();
    // Like INAV: draws only while something asks it for MSP.
    start_sim({"--variant", "INAV", "--polled", "--rate", "20"});
    start_relay();
    open_vendor();
    // Runs until the relay has sent n more status datagrams (half a second
    // each), the vendor's side asking every 100 ms or not at all.
    auto run_for = [&](size_t n) {
        // The relay's status datagrams serve as the clock, so the run covers a known number of its
        // periods even on a slow machine.
        size_t status = 0;
        while (status < n) {
            if (c.vendor_polls) {
                EXPECT_FALSE(vendor_exchange(request(MSP_STATUS), MSP_STATUS).empty());
                usleep(100 * 1000);
            } else {
                usleep(50 * 1000);
            }
            status += drain_datagrams(goggles[1]).size();
        }
    };
    ASSERT_TRUE(wait_until([&] { return requests_seen(MSP_API_VERSION) >= 1; }, patience()));
    // Well past the second after the relay's own API version request.
    run_for(6);
    // Discards the screens drawn so far, including those the relay's first requests brought about.
    // Only the three periods after this decide whether the drawing goes on.
    drain_datagrams(goggles[0]);
    run_for(3);
    const size_t batches = drain_datagrams(goggles[0]).size();
    if (c.keepalive || c.vendor_polls) {
        EXPECT_GT(batches, 0u) << "the OSD goes on updating";
    } else {
        EXPECT_EQ(batches, 0u) << "unpolled, the flight controller stopped drawing";
    }
    if (c.keepalive) {
        // One request is the relay's own, so at least four keepalives must have followed during
        // the nine status periods.
        EXPECT_GE(requests_seen(MSP_API_VERSION), 5u) << "the keepalive requests";
    } else {
        EXPECT_EQ(requests_seen(MSP_API_VERSION), 1u) << "only the relay's own, after the variant";
    }
    if (!c.vendor_polls) {
        EXPECT_EQ(drain(vendor), bytes{}) << "keepalive replies stay in the relay";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayProcessTestKeepalive, ::testing::ValuesIn(keepalive_cases),
                         [](const ::testing::TestParamInfo<keepalive_case> &param_info) {
                             return param_name(param_info.param.name);
                         });

struct RelayCommandLineTest : RelayProcessTest {
    // Runs the program to its end. The result is the raw wait status, to be read with WIFEXITED
    // and WEXITSTATUS.
    int run(const std::vector<std::string> &args, std::string *output) {
        std::vector<std::string> full = {SKYRELAY_PATH};
        full.insert(full.end(), args.begin(), args.end());
        child_process child;
        std::string path = root.path + "/cli.out";
        // The output is compared as a whole, so nothing from the previous case may remain in the
        // file.
        unlink(path.c_str());
        EXPECT_TRUE(spawn_process(&child, full, path));
        int status = -1;
        EXPECT_TRUE(wait_process(&child, patience(), &status));
        *output = read_text_file(path);
        return status;
    }
};

TEST_F(RelayCommandLineTest, UsageAndExitStatus) {
    const std::string usage = std::string(RELAY_USAGE) + "\n";
    // Too few arguments give the usage text and status 0. The -p option is accepted without a
    // word, while -x is reported first. Only the port that cannot be opened gives status 1.
    struct {
        std::vector<std::string> args;
        int exit_status;
        std::string output;
    } cases[] = {
        {{}, 0, usage},
        {{"127.0.0.1"}, 0, usage},
        {{"-s", "-f", "-p", "127.0.0.1"}, 0, usage},
        {{"-x", "127.0.0.1"}, 0, "unknown option: x\n" + usage},
        {{"127.0.0.1", "/nonexistent/ttyS1"}, 1, "Failed to open serial port!\n"},
    };
    for (const auto &c : cases) {
        std::string output;
        int status = run(c.args, &output);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
        EXPECT_EQ(output, c.output);
    }
}

// The help comes before anything else is looked at: no serial port is opened.
TEST_F(RelayCommandLineTest, HelpListsTheArgumentsTheSettingsFileAndThePorts) {
    // Help may stand alone, among the options or after the positional arguments. Two of the calls
    // name a port that cannot be opened, so status 0 shows that the help was found before the port
    // was tried.
    const std::vector<std::string> calls[] = {
        {"--help"}, {"-h"}, {"-s", "-h", "127.0.0.1", "/nonexistent/ttyS1"}, {"127.0.0.1", "/nonexistent/ttyS1", "--help"}};
    const char *listed[] = {"usage: skyrelay [-f] [-s] ipaddr serial_port [pty_target]\n",
                            "ipaddr", "serial_port", "pty_target", "-f ", "-s ", "-h, --help",
                            "/opt/etc/package-config/varnel/config.json", "7654", "7655", "7656"};
    for (const auto &args : calls) {
        SCOPED_TRACE(args.front());
        std::string output;
        int status = run(args, &output);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const char *text : listed) EXPECT_NE(output.find(text), std::string::npos) << text;
        EXPECT_EQ(output.find("unknown option"), std::string::npos);
        EXPECT_EQ(output.find("Failed to open serial port"), std::string::npos);
    }
}

TEST_F(RelayCommandLineTest, WithoutPtyTargetNothingIsLinked) {
    start_sim({"--rate", "0"});
    start_relay({}, false);
    EXPECT_FALSE(relay_said("Relinked"));
    // symlink_status does not follow links, so even a link that points nowhere would count as
    // existing here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

std::vector<std::string> open_descriptors() {
    std::vector<std::string> names;
    // The listing contains the descriptor that reads the directory itself. It takes the lowest
    // free number, so it is the same in both listings if nothing was left open in between.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        names.push_back(entry.path().filename().string());
    }
    // The directory order is not defined, so the names are sorted. They sort as text, 10 before 2,
    // which is fine for comparing two lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(RelayProcessTest, SigintEndsTheLoopWithEveryDescriptorClosed) {
    bind_goggles();
    start_sim({"--rate", "25"});
    const std::string out_path = root.path + "/inproc.out";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The relay in this process, so that its descriptors can be counted.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child's standard output goes to a file, where the parent looks for the relay's
        // messages.
        dup2(out, 1);
        close(out);
        std::vector<std::string> before = open_descriptors();
        std::string args[] = {"skyrelay", "-s", "127.0.0.1", slave, link};
        // relay_main takes mutable, null-terminated arguments as main does; the strings in args
        // own the memory and live until the child exits.
        char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
        int status = relay_main(5, argv);
        // _exit does not flush stdio buffers, so the output has to be written out here.
        fflush(stdout);
        std::vector<std::string> after = open_descriptors();
        // _exit ends the child without returning into gtest. Returning would run the fixture's
        // TearDown in the child and stop the simulator and remove the scratch root that the parent
        // still uses.
        _exit(status != 0 ? 10 : before != after ? 11 : 0);
    }
    ASSERT_TRUE(wait_until([&] { return read_text_file(out_path).find("Relinked") != std::string::npos; }, patience()));
    // Wait for real traffic, so that every descriptor is in use when the signal comes.
    collect(0, [](const std::vector<bytes> &got) { return got.size() >= 2; });
    kill(child, SIGINT);
    int status = -1;
    // Polls without blocking, so a relay that ignores the signal fails the test at the time limit
    // and does not hang it.
    ASSERT_TRUE(wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, patience()));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: relay_main failed, 11: descriptors left open";
}

TEST_F(RelayProcessTest, SigintEndsTheProgramWithStatusZero) {
    start_sim({"--rate", "25"});
    start_relay();
    // Here the signal goes to the real program and not to relay_main in a forked test. WIFEXITED
    // tells an orderly end from a process that the signal killed.
    int status = stop_process(&relay, SIGINT, patience());
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
