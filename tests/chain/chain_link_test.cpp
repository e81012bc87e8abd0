// SPDX-License-Identifier: GPL-3.0-or-later
// Faults of the running chain: fc_sim -> skyrelay -> fault proxy -> OSD loop.
// Every frame the goggles push is read back into codes and compared with the
// screens fc_sim logged, so a torn, stale-mixed or garbled screen fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/msp.h"
#include "tests/chain/chain_support.h"
#include "tests/overlay/loop_harness.h"

namespace {

void quiet_config(const std::string &root) {
    // Toasts ("FC BTFL") would cover part of the flight controller's screen.
    std::filesystem::create_directories(root + "/opt/etc/package-config/varnel");
    write_text_file(root + "/opt/etc/package-config/varnel/config.json", R"({"hide_diagnostics": true})");
}

// One per process: the loop harness runs once, in the namespace it started in.
struct chain_world {
    bool tried = false;
    bool ready = false;
    std::string why;
    chain_air_link air;
};

chain_world &world() {
    static chain_world w;
    if (w.tried) return w;
    w.tried = true;
    if (!chain_enter_private_network()) {
        w.why = std::string("no network namespace of our own: ") + strerror(errno);
        return w;
    }
    if (!chain_air_open(&w.air)) {
        w.why = std::string("no second network namespace for the relay: ") + strerror(errno);
        return w;
    }
    if (!loop_harness_start(quiet_config)) {
        w.why = "the OSD loop did not start";
        return w;
    }
    frame_watch_start(20000);
    w.ready = true;
    return w;
}

bool file_has_line(void *path) {
    std::string text = read_text_file(*static_cast<std::string *>(path));
    return !text.empty() && text.back() == '\n';
}

// The logged screen that differs from the frame in the fewest cells.
const character_map &nearest_screen(const seen_frame &frame, const std::deque<character_map> &screens) {
    size_t best = 0, best_cost = SIZE_MAX;
    for (size_t s = 0; s < screens.size(); ++s) {
        size_t cost = 0;
        for (size_t i = 0; i < frame.cells.size(); ++i) cost += frame.cells[i] != screens[s].cells[i];
        if (cost < best_cost) best_cost = cost, best = s;
    }
    return screens[best];
}

class ChainLink : public ::testing::Test {
protected:
    std::string work;
    chain_process fc, relay;
    screen_log log;
    std::vector<seen_frame> frames;  // every frame taken so far
    chain_air_link *air = nullptr;
    bool frozen = false;  // fc stopped by SIGSTOP

    void SetUp() override {
        chain_world &w = world();
        if (!w.ready) GTEST_SKIP() << w.why;
        air = &w.air;
        char pattern[] = "/tmp/varnel-chain-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        std::filesystem::create_directories(work + "/relay-root");
        log.path = work + "/frames.log";
        // Drain what an earlier case left on the link, and in the goggles:
        // a loaded loop may still hold that case's screens, and those of one
        // flight controller can equal another's of the same moment.
        chain_datagram stale;
        while (chain_air_receive(air, &stale, 0)) {
        }
        ASSERT_TRUE(chain_ground_settle(air, chain_ms(20000))) << "the goggles never took in an earlier case's screens";
    }

    void TearDown() override {
        if (relay.pid > 0) chain_stop(&relay, SIGKILL, 5000);
        if (fc.pid > 0 && frozen) kill(fc.pid, SIGCONT);  // a stopped process ends only by SIGKILL
        if (fc.pid > 0) chain_stop(&fc, SIGTERM, 5000);
        if (!work.empty()) std::filesystem::remove_all(work);
    }

    void start_fc(const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"-o", work + "/fc.pty", "-l", log.path};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(chain_spawn(&fc, chain_fc_sim(), args, work + "/fc.out"));
        std::string pty_file = work + "/fc.pty";
        ASSERT_TRUE(chain_wait_until(file_has_line, &pty_file, chain_ms(5000))) << read_text_file(fc.output_path);
    }

    void start_relay(const std::vector<std::string> &options) {
        std::string pty = read_text_file(work + "/fc.pty");
        // A flight controller that never named its terminal has already failed the case.
        ASSERT_FALSE(pty.empty()) << "fc_sim named no terminal";
        pty.pop_back();
        std::vector<std::string> args = options;
        args.insert(args.end(), {"127.0.0.1", pty, work + "/vendor_tty"});
        chain_spawn_options spawn;
        spawn.net_fd = air->net_fd;
        spawn.env = {"VARNEL_ROOT=" + work + "/relay-root"};
        ASSERT_TRUE(chain_spawn(&relay, chain_skyrelay(), args, work + "/relay.out", spawn));
    }

    void collect() {
        std::vector<seen_frame> more = frame_watch_take();
        frames.insert(frames.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }

    // Waits up to timeout_ms for a pushed frame that shows screen; frames seen
    // meanwhile are kept.
    bool wait_shown(const character_map &screen, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t from = frames.size();
        for (;;) {
            collect();
            for (size_t i = from; i < frames.size(); ++i)
                if (frame_shows(frames[i], screen)) return true;
            from = frames.size();
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static character_map batch_screen(const chain_datagram &batch, bool *complete) {
        screen_decoder decoder;
        screen_decoder_feed(&decoder, batch.bytes.data(), batch.bytes.size());
        *complete = decoder.screens.size() == 1;
        return decoder.screens.empty() ? character_map{} : decoder.screens.back();
    }

    // Forwards one relay batch and waits until the goggles show its screen.
    bool forward_and_see(const chain_datagram &batch, int timeout_ms) {
        bool complete = false;
        character_map screen = batch_screen(batch, &complete);
        EXPECT_TRUE(complete) << "a relay batch carries one whole screen";
        chain_air_forward(air, batch.port, batch.bytes.data(), batch.bytes.size());
        return wait_shown(screen, timeout_ms);
    }

    // Passes the link through until the goggles show the flight controller's
    // 60 x 22 canvas, so that the start-up switch is behind us.
    void reach_hd_screen() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(chain_ms(15000));
        chain_datagram batch;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!chain_air_next_batch(air, &batch, chain_ms(2000))) continue;
            bool complete = false;
            character_map screen = batch_screen(batch, &complete);
            chain_air_forward(air, batch.port, batch.bytes.data(), batch.bytes.size());
            // The canvas is switched once the flight controller writes past column 30.
            bool wide = false;
            for (int x = 30; x < CHARACTER_MAP_COLUMNS && !wide; ++x)
                for (int y = 0; y < CHARACTER_MAP_ROWS && !wide; ++y)
                    wide = screen.cells[character_map_index(x, y)] != 0;
            if (complete && wide && wait_shown(screen, chain_ms(1000)) && frames.back().columns == 60) {
                steady_from = frames.size() - 1;
                return;
            }
        }
        FAIL() << "the goggles never showed the flight controller's HD screen\nrelay: "
               << read_text_file(relay.output_path) << "\nfc: " << read_text_file(fc.output_path);
    }

    // Every frame pushed since the HD screen came up shows a screen that the
    // flight controller drew, whole.
    void expect_every_frame_drawn_by_fc() {
        collect();
        screen_log_update(&log);
        ASSERT_GT(log.total, 0u);
        int bad = 0;
        for (size_t i = steady_from; i < frames.size(); ++i) {
            if (frame_shows_any(frames[i], log.screens)) continue;
            if (++bad <= 3)
                ADD_FAILURE() << "frame not drawn by the flight controller, nearest screen: "
                              << frame_difference(frames[i], nearest_screen(frames[i], log.screens));
        }
        EXPECT_EQ(bad, 0) << "of " << frames.size() - steady_from << " frames";
        EXPECT_EQ(frame_watch_dropped(), 0u);
    }

    size_t steady_from = 0;
};

// ---- datagrams lost, duplicated, reordered, truncated -----------------------

enum class fault_kind { lost, duplicated, reordered, truncated };

struct link_fault {
    const char *name;
    fault_kind kind;
    // Clean batches after the fault, the last of which must be shown whole.
    int clean_batches_to_recover;
    // Whether every frame, also those during the fault, must be a whole screen.
    bool frames_always_whole;
};

const link_fault link_faults[] = {
    {"lost", fault_kind::lost, 1, true},
    {"duplicated", fault_kind::duplicated, 1, true},
    {"reordered", fault_kind::reordered, 1, true},
    // The goggles' parser carries a cut frame into the next datagram, which can
    // spoil that one; the one after starts clean.
    {"truncated", fault_kind::truncated, 2, false},
};

void PrintTo(const link_fault &fault, std::ostream *out) { *out << fault.name; }

class ChainLinkFault : public ChainLink, public ::testing::WithParamInterface<link_fault> {};

TEST_P(ChainLinkFault, ScreenIsWholeAgainAfterTheFault) {
    const link_fault &fault = GetParam();
    start_fc({"-r", "20"});
    start_relay({});
    reach_hd_screen();
    ASSERT_FALSE(HasFatalFailure());

    constexpr int FAULTY_BATCHES = 8;
    chain_datagram batch, held;
    bool holding = false;
    for (int i = 0; i < FAULTY_BATCHES; ++i) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        const uint8_t *bytes = batch.bytes.data();
        size_t length = batch.bytes.size();
        switch (fault.kind) {
        case fault_kind::lost: break;
        case fault_kind::duplicated:
            chain_air_forward(air, batch.port, bytes, length);
            chain_air_forward(air, batch.port, bytes, length);
            break;
        case fault_kind::reordered:
            if (!holding) {
                held = batch;
                holding = true;
            } else {
                chain_air_forward(air, batch.port, bytes, length);
                chain_air_forward(air, held.port, held.bytes.data(), held.bytes.size());
                holding = false;
            }
            break;
        case fault_kind::truncated:
            // Cut inside a frame: 3 bytes past the middle rarely meets a frame end.
            chain_air_forward(air, batch.port, bytes, length / 2 + 3);
            break;
        }
    }
    // Let the goggles take in what the fault sent before the clean ones follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(chain_ms(200)));

    bool shown = false;
    for (int c = 1; c <= fault.clean_batches_to_recover; ++c) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        shown = forward_and_see(batch, chain_ms(c == fault.clean_batches_to_recover ? 3000 : 600));
    }
    EXPECT_TRUE(shown) << fault.name << ": the screen of clean batch " << fault.clean_batches_to_recover
                       << " after the fault was not shown whole";
    // And it stays whole: the following updates are shown one by one.
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        EXPECT_TRUE(forward_and_see(batch, chain_ms(3000))) << fault.name << ": update " << c << " after recovery";
    }
    if (fault.frames_always_whole) {
        expect_every_frame_drawn_by_fc();
    } else {
        // Only the frames after the recovery are promised whole.
        steady_from = frames.size() - 1;
        expect_every_frame_drawn_by_fc();
    }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ChainLinkFault, ::testing::ValuesIn(link_faults),
                         [](const ::testing::TestParamInfo<link_fault> &case_info) { return std::string(case_info.param.name); });

// ---- the flight controller going silent and coming back ---------------------

TEST_F(ChainLink, FlightControllerSilenceKeepsTheLastScreenAndTheStreamComesBack) {
    // The flight controller is frozen (SIGSTOP) for the silence and thawed
    // once the goggles have shown what a silence must bring: a clock of its
    // own would start the silence before a loaded machine has the chain up.
    start_fc({"-r", "20"});
    start_relay({});
    reach_hd_screen();
    ASSERT_FALSE(HasFatalFailure());
    chain_datagram batch, last_before_gap;
    ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
    last_before_gap = batch;
    chain_air_forward(air, batch.port, batch.bytes.data(), batch.bytes.size());

    ASSERT_EQ(kill(fc.pid, SIGSTOP), 0);
    frozen = true;
    // What the relay had read before the freeze still comes; a second
    // without a batch is the silence.
    while (chain_air_next_batch(air, &batch, chain_ms(1000))) {
        last_before_gap = batch;
        chain_air_forward(air, batch.port, batch.bytes.data(), batch.bytes.size());
    }
    bool complete = false;
    character_map before = batch_screen(last_before_gap, &complete);
    ASSERT_TRUE(wait_shown(before, chain_ms(2000)));
    size_t silence_from = frames.size();

    // The relay keeps reporting, and the half-second refresh keeps the last
    // screen up, never blank or torn; no batch comes meanwhile.
    int status_in_gap = 0;
    bool batch_in_gap = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(chain_ms(20000));
    while (std::chrono::steady_clock::now() < deadline) {
        batch_in_gap = chain_air_next_batch(air, &batch, 100, &status_in_gap);
        collect();
        if (batch_in_gap || (status_in_gap >= 2 && frames.size() > silence_from)) break;
    }
    size_t silence_to = frames.size();
    EXPECT_FALSE(batch_in_gap) << "a batch while the flight controller was silent";
    EXPECT_GE(status_in_gap, 2) << "air status datagrams stop while the flight controller is silent";
    EXPECT_GE(silence_to - silence_from, 1u) << "no refresh during the silence";
    for (size_t i = silence_from; i < silence_to; ++i)
        EXPECT_TRUE(frame_shows(frames[i], before)) << frame_difference(frames[i], before);

    ASSERT_EQ(kill(fc.pid, SIGCONT), 0);
    frozen = false;
    ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(5000))) << "the stream did not come back";
    EXPECT_TRUE(forward_and_see(batch, chain_ms(3000))) << "first screen after the silence";
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        EXPECT_TRUE(forward_and_see(batch, chain_ms(3000)));
    }
    expect_every_frame_drawn_by_fc();
    int status = 0;
    EXPECT_FALSE(chain_wait(&relay, 0, &status)) << "the relay ended during the silence";
}

// ---- the vendor side closing and reopening the pseudo-terminal -------------

// Sends an MSP request on the vendor's end and waits for the flight
// controller's reply to that command.
bool vendor_request(int fd, uint8_t command, int timeout_ms) {
    uint8_t request[MSP_FRAME_OVERHEAD];
    construct_msp_command(request, command, nullptr, 0, MSP_DIRECTION_REQUEST);
    if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) return false;
    static bool replied;
    static uint8_t wanted;
    replied = false;
    wanted = command;
    msp_parser parser{};
    parser.callback = [](msp_message *m) {
        if (m->cmd == wanted && m->direction == MSP_DIRECTION_REPLY) replied = true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!replied && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buffer[512];
        ssize_t got = read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i) msp_process_data(&parser, buffer[i]);
    }
    return replied;
}

TEST_F(ChainLink, VendorClosingAndReopeningThePseudoTerminal) {
    start_fc({"-r", "20"});
    start_relay({});
    reach_hd_screen();
    ASSERT_FALSE(HasFatalFailure());
    const std::string tty = work + "/vendor_tty";

    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(vendor_request(fd, MSP_RC, chain_ms(3000))) << "no reply before the close";
    close(fd);

    // Vendor side closed: the OSD goes on, and the relay does not spin on the
    // closed terminal (a busy loop would burn a whole core).
    long cpu_before = chain_cpu_ticks(relay.pid);
    auto wall_before = std::chrono::steady_clock::now();
    chain_datagram batch;
    for (int c = 0; c < 20; ++c) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        chain_air_forward(air, batch.port, batch.bytes.data(), batch.bytes.size());
    }
    ASSERT_TRUE(forward_and_see(batch, chain_ms(3000)));
    long cpu_used = chain_cpu_ticks(relay.pid) - cpu_before;
    double wall_ticks = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count() *
                        static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LT(static_cast<double>(cpu_used), wall_ticks / 2) << "the relay spins while the vendor side is closed";

    fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(vendor_request(fd, MSP_ANALOG, chain_ms(3000))) << "no reply after reopening";
    EXPECT_TRUE(vendor_request(fd, MSP_RC, chain_ms(3000))) << "no second reply after reopening";
    close(fd);
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        EXPECT_TRUE(forward_and_see(batch, chain_ms(3000)));
    }
    expect_every_frame_drawn_by_fc();
}

// ---- SIGINT during a busy stream ------------------------------------------

TEST_F(ChainLink, InterruptDuringABusyStreamEndsCleanly) {
    // Fast and noisy: screens back to back with line garbage between them.
    start_fc({"-r", "200", "-g", "3"});
    start_relay({"-f"});
    reach_hd_screen();
    ASSERT_FALSE(HasFatalFailure());

    int fds_before = chain_fd_count(relay.pid);
    chain_datagram batch;
    for (int c = 0; c < 100; ++c) {
        ASSERT_TRUE(chain_air_next_batch(air, &batch, chain_ms(3000)));
        chain_air_forward(air, batch.port, batch.bytes.data(), batch.bytes.size());
    }
    EXPECT_EQ(chain_fd_count(relay.pid), fds_before) << "descriptors grow with the stream";

    ASSERT_EQ(kill(relay.pid, SIGINT), 0);
    int status = 0;
    ASSERT_TRUE(chain_wait(&relay, chain_ms(5000), &status)) << "the relay ignores SIGINT under load";
    std::string output = read_text_file(relay.output_path);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << output;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << output;
    // Sanitized builds check the relay for leaks at exit; a report means a fault.
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    expect_every_frame_drawn_by_fc();
}

}  // namespace
