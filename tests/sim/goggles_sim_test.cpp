// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay library preloaded into the goggles simulator, as on the goggles:
// it starts only once both handles are captured, keeps the first ones, takes
// over the window-manager thread, rewrites the GUI's blending and follows the
// video channel.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/msp.h"
#include "tests/platform/scratch_root.h"
#include "tests/sim/sim_process.h"

namespace {

std::string transcript(const sim_process &sim) {
    std::string all = "\nsimulator output:\n";
    for (const std::string &line : sim.lines) all += line + "\n";
    return all;
}

// "ENTERING OSD! fbdev disp %x ion %x" -> the two handles as printed.
bool parse_handles(const std::string &line, const char *format, unsigned *display, unsigned *ion) {
    return sscanf(line.c_str(), format, display, ion) == 2;
}

TEST(GogglesSim, HelpListsOptionsAndCommands) {
    std::string out;
    EXPECT_EQ(sim_run_once({"--help"}, &out), 0);
    for (const char *text : {"--v2", "--delay-alloc", "--delay-plane", "--no-plane5", "--png", "channel N",
                             "wait-frames", "quit"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    // A delay that is not a number is a usage error with status 2. sim_run_once joins both output
    // streams, so the hint is found whichever one carries it.
    EXPECT_EQ(sim_run_once({"--delay-plane", "soon"}, &out), 2);
    EXPECT_NE(out.find("--help"), std::string::npos) << out;
}

// One way of starting the simulator. The text in what also ends the test's name, so it may hold
// only letters, digits and underscores and must differ within a suite.
struct start_case {
    const char *what;
    std::vector<std::string> args;
};

// googletest finds this function by its argument type; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const start_case &c, std::ostream *os) { *os << c.what; }

class GogglesSimStart : public ::testing::TestWithParam<start_case> {};

TEST_P(GogglesSimStart, OsdStartsAfterBothCapturesWithTheFirstHandles) {
    scratch_root root;
    sim_process sim;
    ASSERT_TRUE(sim_start(&sim, root.path, GetParam().args, true));
    std::string osd = sim_wait_for(&sim, "ENTERING OSD!");
    ASSERT_NE(osd, "") << "the OSD never started";
    ASSERT_NE(sim_wait_for(&sim, "gui: ready"), "");
    // The GUI's own report of its handles is the yardstick. sim_line_index takes the first match,
    // so a later line with the same start does not replace it.
    std::string gui = sim.lines[sim_line_index(&sim, "gui: display")];

    unsigned gui_display = 0, gui_ion = 0, osd_display = 0, osd_ion = 0;
    ASSERT_TRUE(parse_handles(gui, "gui: display %x ion %x", &gui_display, &gui_ion)) << gui;
    ASSERT_TRUE(parse_handles(osd, "ENTERING OSD! fbdev disp %x ion %x", &osd_display, &osd_ion)) << osd;
    EXPECT_EQ(osd_display, gui_display);
    EXPECT_EQ(osd_ion, gui_ion);

    // Both output streams share one pipe, so a position in sim.lines stands for time. A missing
    // line has index -1 and would count as early, hence the separate check that ENTERING MAIN is
    // there.
    int entering = sim_line_index(&sim, "ENTERING OSD!");
    EXPECT_GE(sim_line_index(&sim, "ENTERING MAIN "), 0);
    EXPECT_LT(sim_line_index(&sim, "ENTERING MAIN "), entering);
    EXPECT_LT(sim_line_index(&sim, "gui: allocating"), entering) << "started before the ION device was known";
    EXPECT_LT(sim_line_index(&sim, "gui: acquiring plane 5"), entering) << "started before plane 5";
    EXPECT_EQ(sim_command(&sim, "wait-frames 1", "ok wait-frames").rfind("ok wait-frames 1 ", 0), 0u)
        << "the OSD pushes frames on plane 6";
    // Stopping first reads the output to its end, so the checks below also see a second start or a
    // refusal printed late.
    EXPECT_EQ(sim_stop(&sim), 0);
    int starts = 0;
    for (const std::string &line : sim.lines) starts += line.rfind("ENTERING OSD!", 0) == 0;
    EXPECT_EQ(starts, 1);
    for (const std::string &line : sim.lines) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

// The delay options decide which capture comes last: plane 5 in the first case, the allocation in
// the second. The lambda turns what into the test's name, as in Orders/GogglesSimStart with the
// ending alloc_last.
INSTANTIATE_TEST_SUITE_P(
    Orders, GogglesSimStart,
    ::testing::Values(start_case{"plane5_last", {"--delay-plane", "250"}},
                      start_case{"alloc_last", {"--delay-alloc", "250", "--second-instance"}},
                      start_case{"v2_goggles", {"--v2", "--second-instance"}}),
    [](const ::testing::TestParamInfo<start_case> &case_info) { return std::string(case_info.param.what); });

class GogglesSimNoStart : public ::testing::TestWithParam<start_case> {};

TEST_P(GogglesSimNoStart, OsdWaitsForTheMissingHandle) {
    scratch_root root;
    sim_process sim;
    ASSERT_TRUE(sim_start(&sim, root.path, GetParam().args, true));
    ASSERT_NE(sim_wait_for(&sim, "gui: ready"), "");
    // There is no line to wait for when the OSD must not start, so the test gives it time to go
    // wrong and then expects a frame count of 0.
    EXPECT_EQ(sim_command(&sim, "sleep 300", "ok sleep"), "ok sleep 300");
    EXPECT_EQ(sim_command(&sim, "frames", "frames"), "frames 0");
    EXPECT_EQ(sim_stop(&sim), 0);
    // The start-up line has to be there, or the missing OSD line below would prove nothing.
    EXPECT_GE(sim_line_index(&sim, "ENTERING MAIN "), 0);
    EXPECT_EQ(sim_line_index(&sim, "ENTERING OSD!"), -1);
}

INSTANTIATE_TEST_SUITE_P(Missing, GogglesSimNoStart,
                         ::testing::Values(start_case{"no_plane5", {"--no-plane5"}},
                                           start_case{"no_alloc", {"--no-alloc"}}),
                         [](const ::testing::TestParamInfo<start_case> &case_info) { return std::string(case_info.param.what); });

// With the library preloaded the GUI's own window manager never runs and its
// video plane blends in mode 4; without it the stand-in sees the GUI unchanged.
TEST(GogglesSim, PreloadReplacesTheWindowManagerAndRewritesGuiBlending) {
    struct run {
        bool preload;
        // Looked for as one piece of the status reply, so the fields must stand in this order with
        // nothing between them.
        const char *status_fields;
    };
    // The preload takes window_manager_entries from 1 to 0 and both plane 5 values from 1 to 4.
    // Plane 2 stays at 2 in both runs, which shows that the rewrite does not touch every plane.
    const run runs[] = {
        {true, "window_manager_entries=0 channel_calls=0 last_channel=0 channel_object=other plane5_record=4 "
               "plane5_hal=4 plane2_record=2 plane2_hal=2"},
        {false, "window_manager_entries=1 channel_calls=0 last_channel=0 channel_object=other plane5_record=1 "
                "plane5_hal=1 plane2_record=2 plane2_hal=2"},
    };
    for (const run &r : runs) {
        scratch_root root;
        sim_process sim;
        ASSERT_TRUE(sim_start(&sim, root.path, {}, r.preload));
        ASSERT_NE(sim_wait_for(&sim, "gui: ready"), "");
        if (r.preload) {
            ASSERT_NE(sim_wait_for(&sim, "ENTERING OSD!"), "");
        }
        sim_command(&sim, "sleep 200", "ok sleep");  // the bare window manager starts on its own thread
        std::string status = sim_command(&sim, "status", "status ");
        EXPECT_NE(status.find(r.status_fields), std::string::npos) << "preload " << r.preload << ": " << status;
        EXPECT_EQ(sim_stop(&sim), 0);
    }
}

// SD font pages whose every glyph but the empty code 0 is opaque white.
void install_fonts(const std::string &root) {
    // Four bytes for each of 36 by 54 pixels make 7776 bytes a glyph and, with 256 glyphs, a page
    // of 1990656 bytes. Only the first 7776 are set to zero, so any other code leaves visible
    // pixels.
    const size_t glyph = 36 * 54 * 4;
    std::vector<uint8_t> page(glyph * 256, 0xFF);
    std::fill(page.begin(), page.begin() + glyph, 0);
    // mkdir makes one level at a time, so the parent comes first. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(mkdir((root + "/storage").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/storage/sdcard0").c_str(), 0755), 0);
    for (const char *name : {"/storage/sdcard0/font.bin", "/storage/sdcard0/font_2.bin"}) {
        std::ofstream out(root + name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(page.data()), static_cast<std::streamsize>(page.size()));
        ASSERT_TRUE(out.good());
    }
}

// One 7654 datagram: clear, "AB" at row 1 column 1, draw.
void send_osd_text() {
    std::vector<uint8_t> datagram;
    // Appends one framed command. The payload size must fit in a byte; the write command, for
    // example, has 6 payload bytes and adds 6 + MSP_FRAME_OVERHEAD to the datagram.
    auto add = [&](std::vector<uint8_t> payload) {
        uint8_t frame[MSP_MAX_FRAME];
        construct_msp_command(frame, MSP_DISPLAYPORT, payload.data(), static_cast<uint8_t>(payload.size()),
                              MSP_DIRECTION_REPLY);
        datagram.insert(datagram.end(), frame, frame + payload.size() + MSP_FRAME_OVERHEAD);
    };
    add({MSP_DP_CLEAR_SCREEN});
    add({MSP_DP_WRITE_STRING, 1, 1, 0, 'A', 'B'});
    add({MSP_DP_DRAW_SCREEN});
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7654);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UDP reports success even when nobody listens, so the caller has to know that the OSD loop is
    // up before it sends.
    EXPECT_EQ(sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    close(s);
}

TEST(GogglesSim, Channel3ShowsTheOsdAndEveryOtherChannelHidesIt) {
    scratch_root root;
    install_fonts(root.path);
    sim_process sim;
    ASSERT_TRUE(sim_start(&sim, root.path, {}, true));
    ASSERT_NE(sim_wait_for(&sim, "ENTERING OSD!"), "");
    ASSERT_EQ(sim_command(&sim, "wait-frames 1", "ok wait-frames").rfind("ok", 0), 0u) << "the loop is up";
    send_osd_text();
    ASSERT_EQ(sim_command(&sim, "wait-frames 1", "ok wait-frames").rfind("ok", 0), 0u);
    ASSERT_EQ(sim_command(&sim, "blank", "blank"), "blank no") << "the text shows while enabled" << transcript(sim);

    // The expected blank replies are yes, no, yes, no, yes, no, no. Channel 3 follows each hidden
    // one, and the last pair asks for 3 twice, which must not toggle the overlay.
    const int channels[] = {0, 3, -1, 3, 7, 3, 3};
    int calls = 0;
    for (int channel : channels) {
        std::string c = std::to_string(channel);
        ASSERT_EQ(sim_command(&sim, "channel " + c, "ok channel"), "ok channel " + c);
        ++calls;
        // The second new frame is rendered after the loop has read the request.
        ASSERT_EQ(sim_command(&sim, "wait-frames 2", "ok wait-frames").rfind("ok", 0), 0u) << "channel " << c;
        EXPECT_EQ(sim_command(&sim, "blank", "blank"), channel == 3 ? "blank no" : "blank yes") << "channel " << c;
    }
    std::string status = sim_command(&sim, "status", "status ");
    EXPECT_NE(status.find("channel_calls=" + std::to_string(calls) + " last_channel=3 channel_object=gui"),
              std::string::npos)
        << "each switch reaches the GUI's own function with its object: " << status;
    EXPECT_EQ(sim_stop(&sim), 0);
}

TEST(GogglesSim, WritesTheOsdPlaneAsPngOnRequestAndOnExit) {
    scratch_root root;
    std::string on_exit = root.path + "/exit.png";
    std::string on_request = root.path + "/request.png";
    sim_process sim;
    ASSERT_TRUE(sim_start(&sim, root.path, {"--png", on_exit}, true));
    ASSERT_NE(sim_wait_for(&sim, "ENTERING OSD!"), "");
    sim_command(&sim, "wait-frames 1", "ok wait-frames");
    EXPECT_EQ(sim_command(&sim, "png " + on_request, "ok png"), "ok png " + on_request);
    // A path in a missing directory gives an error reply but does not end the simulator: the next
    // command is still answered.
    EXPECT_EQ(sim_command(&sim, "png " + root.path + "/no/such/dir.png", "error png").rfind("error png", 0), 0u);
    EXPECT_EQ(sim_command(&sim, "fly", "error"), "error unknown command 'fly' (see --help)");
    // The --png file is written on the way out, so both images are looked at only after the stop.
    EXPECT_EQ(sim_stop(&sim), 0);
    for (const std::string &path : {on_request, on_exit}) {
        std::ifstream in(path, std::ios::binary);
        // Zeroed, so a missing or short file fails the comparison below.
        char signature[8] = {};
        in.read(signature, sizeof signature);
        EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
    }
}

}  // namespace
