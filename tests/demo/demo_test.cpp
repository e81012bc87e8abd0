// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the demo's first scenario end to end (flight-controller simulator on a
// pseudo-terminal, skyrelay, the goggles simulator with the overlay preloaded,
// real UDP on 127.0.0.1) and reads the picture it leaves back into character
// codes by matching glyph boxes against the installed font. The picture must
// show one of the screens that the flight controller drew, every cell in its
// place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/cell_readback.h"
#include "tests/common/process_guard.h"

namespace {

// ------------------------------------------------------------- driver
std::string shell_quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs command through /bin/sh in a process group of its own, which ends
// with the test however it ends; its output (both streams) into *output.
int run(const std::string &command, std::string *output) {
    process_guard_install();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (child == 0) {
        if (!process_guard_in_child(parent)) _exit(126);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    process_guard_adopt(child);
    close(out[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) output->append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    process_guard_end_group(child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DemoScenario : public ::testing::Test {
protected:
    void SetUp() override {
        char scratch[] = "/tmp/demo-test-XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        dir = scratch;
        // The overlay preloaded into sanitizer builds of the goggles simulator.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    }
    void TearDown() override {
        if (!HasFailure()) {
            std::string ignored;
            run("rm -rf " + shell_quote(dir), &ignored);
        }
    }
    std::string dir;
};

TEST_F(DemoScenario, SdLayoutPictureShowsTheDrawnScreenCellByCell) {
    std::string command = "bash " + shell_quote(VARNEL_DEMO_SCRIPT) +
                          " --no-install --no-build --no-netns --only 1 --build-dir " + shell_quote(VARNEL_DEMO_BUILD_DIR) +
                          " --out " + shell_quote(dir + "/out") + " --root " + shell_quote(dir + "/root");
    std::string emulator = VARNEL_TEST_EMULATOR;
    if (!emulator.empty()) command += " --emulator " + shell_quote(emulator);
    if (!VARNEL_HAVE_FONT_MAKER) {
        ASSERT_EQ(mkdir((dir + "/fonts").c_str(), 0755), 0);
        write_pattern_fonts(dir + "/fonts");
        command += " --fonts " + shell_quote(dir + "/fonts");
    }
    std::string output;
    int status = run(command + " 2>&1", &output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[1/1] SD layout ..."), std::string::npos) << output;
    EXPECT_NE(output.find("Output folder: " + dir + "/out"), std::string::npos) << output;

    // The scenario's flight controller is INAV: the goggles draw with its
    // variant's files once they know it.
    sd_font font;
    ASSERT_TRUE(load_sd_font(dir + "/root/opt/fonts", &font, "font_inav"));
    rgb_picture png;
    std::string error;
    ASSERT_TRUE(read_png(dir + "/out/1-sd-layout.png", &png, &error)) << error;
    ASSERT_EQ(png.width, FRAME_WIDTH);
    ASSERT_EQ(png.height, FRAME_HEIGHT);
    cell_map read = read_cells(png, font);

    EXPECT_GE(text_cells(read), 20) << "the picture shows hardly any OSD";

    std::vector<cell_map> screens = screens_of_log(dir + "/out/logs/fc-frames-1.bin");
    ASSERT_FALSE(screens.empty()) << "the flight controller logged no screen";
    comparison best;
    EXPECT_GE(last_matching_screen(read, screens, font, &best), 0)
        << "no drawn screen matches the picture; closest:" << best.first;
}

}  // namespace
