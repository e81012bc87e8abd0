// SPDX-License-Identifier: GPL-3.0-or-later
// Soak of the whole chain at the fastest DisplayPort stream a 230400-baud line
// carries: fc_sim -> skyrelay -f -> link -> the goggles. The link feeds two
// goggles: the OSD loop in this process, whose every pushed frame is read
// back and compared with the screens fc_sim drew, and the goggles simulator
// with the library preloaded, whose memory is watched. The relay's and the
// simulator's resident memory must stay flat after the warm-up.
//
// VARNEL_SOAK_SECONDS sets the length. The suite's run is short (8 s: long
// enough for memory to settle after the warm-up and for thousands of frames
// to be read back); scripts/soak.sh runs it for two minutes and more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sim/fc_layouts.h"
#include "tests/chain/chain_support.h"
#include "tests/overlay/loop_harness.h"

namespace {

// That is 23040 bytes a second, which the test divides by the average screen size to choose the
// rate it gives fc_sim.
constexpr double LINE_BYTES_PER_SECOND = 230400.0 / 10.0;  // 8N1: ten bits a byte

// Bytes fc_sim sends for one HD screen on average over the first minute of a
// flight: a heartbeat every fifth screen, clear, the write strings, draw.
double hd_screen_bytes() {
    double total = 0;
    constexpr int SAMPLES = 600;
    for (int i = 0; i < SAMPLES; ++i) {
        fc_osd_screen screen{};
        // The 600 samples lie 0.1 s apart, so the layouts run from 0 to 59.9 s of flight in the 60
        // x 22 grid.
        fc_layout_build(&screen, fc_layout_style::betaflight, i * 0.1, 60, 22);
        // Clear and draw are frames with a one-byte payload, and a heartbeat in every fifth screen
        // adds 0.2 of such a frame: 2.2 in all.
        double bytes = (MSP_FRAME_OVERHEAD + 1) * (2 + 0.2);
        // Each string travels in a frame of its own, with four payload bytes (sub-command, row,
        // column, attribute) ahead of the text.
        for (int s = 0; s < screen.count; ++s) bytes += MSP_FRAME_OVERHEAD + 4 + screen.strings[s].length;
        total += bytes;
    }
    return total / SAMPLES;
}

void quiet_config(const std::string &root) {
    std::filesystem::create_directories(root + "/opt/etc/package-config/varnel");
    write_text_file(root + "/opt/etc/package-config/varnel/config.json", R"({"hide_diagnostics": true})");
}

// A third network namespace for the goggles simulator, and a socket of ours
// in it that sends to its loopback.
bool open_second_goggles(int *net_fd, int *sender) {
    // unshare moves the calling thread, so this descriptor is the way back to the namespace the
    // test runs in.
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) return false;
    bool ok = chain_enter_private_network();
    // A socket belongs for life to the namespace it was created in. That is why the sender, opened
    // here, still reaches the second goggles' loopback after this thread has gone home.
    if (ok) {
        *net_fd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        *sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    // setns stands first in the chain so that it runs even when an earlier step failed; behind ok
    // it would be skipped and the test would carry on in the wrong namespace.
    ok = setns(home, CLONE_NEWNET) == 0 && ok && *net_fd >= 0 && *sender >= 0;
    close(home);
    return ok;
}

void send_local(int fd, int port, const std::vector<uint8_t> &bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    (void)sent;
}

bool file_has_line(void *path) {
    std::string text = read_text_file(*static_cast<std::string *>(path));
    return !text.empty() && text.back() == '\n';
}

int soak_seconds() {
    const char *text = getenv("VARNEL_SOAK_SECONDS");
    int seconds = text != nullptr ? atoi(text) : 0;
    return seconds > 0 ? seconds : 8;
}

// Resident sizes in KiB. A value of -1 means not read, and the test relies on that to notice a
// warm-up reading that never took place.
struct memory_reading {
    long relay = -1, goggles = -1, harness = -1;
};

// The values are listed in the order of the struct's fields. The harness figure is printed but has
// no limit to meet.
memory_reading read_memory(pid_t relay, pid_t goggles) {
    return {chain_rss_kib(relay), chain_rss_kib(goggles), chain_rss_kib(getpid())};
}

// Growth a steady process may show from page-ins and allocator noise.
long allowed_growth_kib(long start) { return 512 + start / 20; }

TEST(ChainSoak, MemoryStaysFlatAndEveryFrameIsOneTheFlightControllerDrew) {
    const int seconds = soak_seconds();
    if (!chain_enter_private_network()) GTEST_SKIP() << "no network namespace of our own: " << strerror(errno);
    chain_air_link air;
    ASSERT_TRUE(chain_air_open(&air)) << strerror(errno);
    int second_net = -1, second_sender = -1;
    ASSERT_TRUE(open_second_goggles(&second_net, &second_sender)) << strerror(errno);
    ASSERT_TRUE(loop_harness_start(quiet_config));
    frame_watch_start(512);

    char pattern[] = "/tmp/varnel-soak-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string work = pattern;
    std::filesystem::create_directories(work + "/relay-root");
    std::filesystem::create_directories(work + "/goggles-root");

    const double screen_bytes = hd_screen_bytes();
    const int rate = static_cast<int>(LINE_BYTES_PER_SECOND / screen_bytes);
    screen_log log;
    log.path = work + "/frames.log";
    log.keep = 4000;

    chain_process fc, relay, goggles;
    const std::string pty_file = work + "/fc.pty";
    ASSERT_TRUE(chain_spawn(&fc, chain_fc_sim(), {"-r", std::to_string(rate), "-o", pty_file, "-l", log.path},
                            work + "/fc.out"));
    ASSERT_TRUE(chain_wait_until(file_has_line, const_cast<std::string *>(&pty_file), chain_ms(5000)));
    std::string pty = read_text_file(pty_file);
    pty.pop_back();
    chain_spawn_options relay_spawn;
    relay_spawn.net_fd = air.net_fd;
    relay_spawn.env = {"VARNEL_ROOT=" + work + "/relay-root"};
    ASSERT_TRUE(chain_spawn(&relay, chain_skyrelay(), {"-f", "127.0.0.1", pty}, work + "/relay.out", relay_spawn));
    chain_spawn_options goggles_spawn;
    goggles_spawn.net_fd = second_net;
    goggles_spawn.env = {"VARNEL_ROOT=" + work + "/goggles-root"};
    goggles_spawn.preload_overlay = true;
    goggles_spawn.with_stdin = true;
    ASSERT_TRUE(chain_spawn(&goggles, chain_goggles_sim(), {}, work + "/goggles.out", goggles_spawn));
    ASSERT_NE(chain_wait_line(&goggles, "*** VARNEL", chain_ms(10000)), "");

    uint64_t batches = 0, status_datagrams = 0, other_datagrams = 0;
    uint64_t checked = 0, not_drawn = 0, before_hd = 0;
    bool hd = false;
    memory_reading start, end;
    const auto began = std::chrono::steady_clock::now();
    const auto warm_up = std::chrono::seconds(seconds >= 20 ? 5 : seconds / 4);
    const auto stop_at = began + std::chrono::seconds(seconds);
    auto next_check = began;
    bool warmed = false;
    chain_datagram datagram;
    while (std::chrono::steady_clock::now() < stop_at) {
        if (chain_air_receive(&air, &datagram, 20)) {
            chain_air_forward(&air, datagram.port, datagram.bytes.data(), datagram.bytes.size());
            send_local(second_sender, datagram.port, datagram.bytes);
            (datagram.port == 7654 ? batches : datagram.port == 7655 ? status_datagrams : other_datagrams)++;
        }
        auto now = std::chrono::steady_clock::now();
        if (now < next_check) continue;
        next_check = now + std::chrono::milliseconds(100);
        screen_log_update(&log);
        for (const seen_frame &frame : frame_watch_take()) {
            // Until the canvas switch the goggles draw the 30-column screens.
            if (!hd && frame.columns == 60) hd = true;
            if (!hd) {
                ++before_hd;
                continue;
            }
            ++checked;
            if (!frame_shows_any(frame, log.screens) && ++not_drawn <= 3)
                ADD_FAILURE() << "frame not drawn by the flight controller: "
                              << frame_difference(frame, log.screens.back());
        }
        if (!warmed && now - began >= warm_up) {
            warmed = true;
            start = read_memory(relay.pid, goggles.pid);
        }
    }
    end = read_memory(relay.pid, goggles.pid);
    std::string goggles_frames = chain_command(&goggles, "frames", "frames", chain_ms(5000));

    kill(relay.pid, SIGINT);
    int relay_status = -1, goggles_status = -1;
    bool relay_ended = chain_wait(&relay, chain_ms(5000), &relay_status);
    chain_send_line(&goggles, "quit");
    bool goggles_ended = chain_wait(&goggles, chain_ms(10000), &goggles_status);
    chain_stop(&fc, SIGTERM, 5000);
    screen_log_update(&log);

    printf("soak: %d s at %d screens/s (%.0f bytes a screen, %.0f bytes/s of %.0f)\n", seconds, rate, screen_bytes,
           rate * screen_bytes, LINE_BYTES_PER_SECOND);
    printf("soak: the line carried %.0f bytes/s of DisplayPort frames (%.0f bytes a screen)\n",
           static_cast<double>(log.offset) / seconds, log.total ? static_cast<double>(log.offset) / log.total : 0.0);
    printf("soak: flight controller drew %llu screens; relay sent %llu OSD batches, %llu status datagrams, %llu other\n",
           static_cast<unsigned long long>(log.total), static_cast<unsigned long long>(batches),
           static_cast<unsigned long long>(status_datagrams), static_cast<unsigned long long>(other_datagrams));
    printf("soak: in-process goggles pushed %llu frames: %llu checked against the logged screens, %llu not drawn by "
           "the flight controller, %llu before the HD canvas, %llu not read back (queue full)\n",
           static_cast<unsigned long long>(frame_watch_count()), static_cast<unsigned long long>(checked),
           static_cast<unsigned long long>(not_drawn), static_cast<unsigned long long>(before_hd),
           static_cast<unsigned long long>(frame_watch_dropped()));
    printf("soak: goggles simulator: %s\n", goggles_frames.c_str());
    printf("soak: VmRSS after %lld s warm-up -> end (KiB): relay %ld -> %ld, goggles simulator %ld -> %ld, "
           "test process %ld -> %ld\n",
           static_cast<long long>(warm_up.count()), start.relay, end.relay, start.goggles, end.goggles,
           start.harness, end.harness);
    fflush(stdout);

    EXPECT_GT(log.total, static_cast<uint64_t>(rate) * seconds / 2) << "the flight controller fell far behind";
    EXPECT_GT(batches, log.total / 2) << "most screens never left the relay";
    EXPECT_GE(status_datagrams, static_cast<uint64_t>(seconds)) << "a status datagram every half second";
    // Reading frames back is the emulator's bottleneck: there, a sample is checked.
    EXPECT_GT(checked, chain_emulated() ? static_cast<uint64_t>(seconds) : batches / 4) << "too few frames read back";
    EXPECT_EQ(not_drawn, 0u);
    ASSERT_GT(start.relay, 0);
    ASSERT_GT(start.goggles, 0);
    EXPECT_LE(end.relay - start.relay, allowed_growth_kib(start.relay)) << "relay memory grows";
    EXPECT_LE(end.goggles - start.goggles, allowed_growth_kib(start.goggles)) << "goggles memory grows";
    EXPECT_TRUE(relay_ended && WIFEXITED(relay_status) && WEXITSTATUS(relay_status) == 0)
        << read_text_file(relay.output_path);
    EXPECT_TRUE(goggles_ended && WIFEXITED(goggles_status) && WEXITSTATUS(goggles_status) == 0)
        << read_text_file(goggles.output_path);

    chain_air_close(&air);
    close(second_sender);
    close(second_net);
    std::filesystem::remove_all(work);
}

}  // namespace
