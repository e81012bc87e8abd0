// SPDX-License-Identifier: GPL-3.0-or-later
// The preview page in a real headless Chromium, driven by puppeteer-core
// (browser/browser_driver.js), while fc_sim draws its OSD: the picture on the
// page, read back cell by cell, is a screen that fc_sim drew; it follows when
// the screen changes; "Save PNG" writes the frame; recording makes an .osd
// file that varnel-osd accepts; toggles restart the chain, say so, and change
// what the chain does.
// Skipped, saying why, when node, puppeteer-core or Chromium cannot run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/common/cell_readback.h"
#include "tests/common/scratch_root.h"
#include "tests/preview/preview_run.h"

namespace {

// The driver: one JSON command a line in, one JSON reply a line out.
struct browser {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string pending;
};

nlohmann::json browser_read(browser *b, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms;) {
        size_t end = b->pending.find('\n');
        if (end != std::string::npos) {
            std::string line = b->pending.substr(0, end);
            b->pending.erase(0, end + 1);
            nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
            if (!reply.is_discarded()) return reply;
            continue;  // not ours (a library's note)
        }
        char buffer[4096];
        ssize_t got = read(b->from, buffer, sizeof buffer);
        if (got > 0) {
            b->pending.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return {{"ok", false}, {"error", "the driver ended"}};
        } else {
            sleep_ms(20);
            waited += 20;
        }
    }
    return {{"ok", false}, {"error", "no reply from the driver"}};
}

nlohmann::json browser_do(browser *b, const nlohmann::json &command, int timeout_ms = 60000) {
    std::string line = command.dump() + "\n";
    if (write(b->to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {{"ok", false}, {"error", "cannot write to the driver"}};
    return browser_read(b, timeout_ms);
}

// Starts the driver; "" when Chromium runs, else why the tests skip.
std::string browser_start(browser *b, const std::string &log) {
    std::string node;
    for (const char *candidate : {"/usr/bin/node", "/usr/local/bin/node"})
        if (access(candidate, X_OK) == 0) node = candidate;
    if (node.empty()) return "node is not installed";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "no pipes";
    b->pid = fork();
    if (b->pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        execl(node.c_str(), node.c_str(), VARNEL_BROWSER_DRIVER, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    b->to = in[1];
    b->from = out[0];
    fcntl(b->from, F_SETFL, O_NONBLOCK);
    nlohmann::json hello = browser_read(b, 90000);
    if (hello.value("ok", false)) return "";
    return hello.contains("skip") ? hello["skip"].get<std::string>() : "the browser driver failed: " + hello.dump();
}

void browser_stop(browser *b) {
    if (b->pid <= 0) return;
    browser_do(b, {{"op", "quit"}}, 20000);
    close(b->to);
    close(b->from);
    int status;
    for (int i = 0; i < 100 && waitpid(b->pid, &status, WNOHANG) == 0; ++i) sleep_ms(50);
    kill(b->pid, SIGKILL);
    waitpid(b->pid, &status, WNOHANG);
    b->pid = -1;
}

class PreviewBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_root_create(&scratch);
        dir = scratch.path;
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        std::string why = browser_start(&chromium, dir + "/browser.log");
        if (!why.empty()) GTEST_SKIP() << "browser tests skipped: " << why;

        // Fonts as a pilot would make them, so that the picture is readable.
        fonts = dir + "/fonts";
        ASSERT_EQ(mkdir(fonts.c_str(), 0755), 0);
        test_process maker;
        ASSERT_TRUE(process_start(&maker, {VARNEL_FONT_MAKER, "ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
                                           "-o", fonts}, dir + "/fontmaker.log"));
        int status = 0;
        waitpid(maker.pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "font maker failed, see " << dir;
        // A pilot's set has the files of the firmware too (fc_sim plays INAV).
        for (const char *page : {"", "_2", "_hd", "_hd_2"})
            ASSERT_EQ(link((fonts + "/font" + page + ".bin").c_str(), (fonts + "/font_inav" + page + ".bin").c_str()), 0);
        ASSERT_TRUE(load_sd_font(fonts, &font));

        std::string pty;
        ASSERT_TRUE(start_fc_sim(&fc, dir, {"--variant", "INAV", "-l", dir + "/fc-frames.bin"}, &pty));
        port = free_port();
        ASSERT_NE(port, 0);
        out = dir + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_TRUE(process_start(&preview, {VARNEL_PREVIEW, pty, "--port", std::to_string(port), "--out", out, "--fonts", fonts},
                                  dir + "/preview.log"));
        nlohmann::json status_now = wait_status(port, 30000, [](const nlohmann::json &s) { return s["state"] == "running"; });
        ASSERT_EQ(status_now["state"], "running") << status_now.dump();
        nlohmann::json opened = browser_do(&chromium, {{"op", "open"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}});
        ASSERT_TRUE(opened.value("ok", false)) << opened.dump();
    }
    void TearDown() override {
        browser_stop(&chromium);
        process_stop(&preview);
        process_stop(&fc);
        if (HasFailure()) return;  // kept for a look
        scratch_root_remove(&scratch);
    }

    // Screenshot of the page's picture, read back into codes.
    cell_map shot(const std::string &name) {
        std::string path = dir + "/" + name;
        nlohmann::json reply = browser_do(&chromium, {{"op", "shot"}, {"path", path}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return cells_of(path);
    }
    cell_map cells_of(const std::string &path) {
        rgb_picture png;
        std::string error;
        EXPECT_TRUE(read_png(path, &png, &error)) << error;
        EXPECT_EQ(png.width, FRAME_WIDTH);
        EXPECT_EQ(png.height, FRAME_HEIGHT);
        if (png.width != FRAME_WIDTH || png.height != FRAME_HEIGHT) return cell_map(MAP_CELLS, UNMATCHED);
        return read_cells(png, font);
    }
    // Index of the last screen fc_sim drew that the cells show exactly.
    int drawn_index(const cell_map &read, std::string *closest) {
        std::vector<cell_map> screens = screens_of_log(dir + "/fc-frames.bin");
        comparison best;
        int index = last_matching_screen(read, screens, font, &best);
        *closest = best.first;
        return index;
    }

    scratch_root scratch;
    std::string dir, fonts, out;
    int port = 0;
    sd_font font;
    browser chromium;
    test_process fc, preview;
};

TEST_F(PreviewBrowser, PageShowsTheDrawnScreenFollowsItAndSavesPng) {
    // The first frames may come before the flight controller's first screen.
    cell_map first = shot("shot-1.png");
    for (int attempt = 0; attempt < 40 && text_cells(first) < 20; ++attempt) {
        sleep_ms(250);
        first = shot("shot-1.png");
    }
    ASSERT_GE(text_cells(first), 20) << "the page shows hardly any OSD";
    std::string closest;
    int first_index = drawn_index(first, &closest);
    ASSERT_GE(first_index, 0) << "the page shows no screen that fc_sim drew; closest:" << closest;

    // fc_sim's timer and values move on: the page shows a later screen.
    cell_map later;
    int later_index = -1;
    for (int attempt = 0; attempt < 20 && (later_index <= first_index || later == first); ++attempt) {
        sleep_ms(500);
        later = shot("shot-2.png");
        later_index = drawn_index(later, &closest);
        ASSERT_GE(later_index, 0) << "a later picture matches no drawn screen; closest:" << closest;
    }
    EXPECT_GT(later_index, first_index);
    EXPECT_NE(later, first) << "the page did not follow the screen";

    nlohmann::json clicked = browser_do(&chromium, {{"op", "click"}, {"selector", "#save-png"}});
    ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump();
    nlohmann::json said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#result"}, {"pattern", "^saved "}, {"timeout", 15000}});
    ASSERT_TRUE(said.value("ok", false)) << said.dump();
    std::string saved = said["text"].get<std::string>().substr(6);
    EXPECT_EQ(saved.compare(0, out.size() + 1, out + "/"), 0) << saved << " is not in the output folder";
    cell_map in_file = cells_of(saved);
    EXPECT_GE(drawn_index(in_file, &closest), later_index) << "the saved PNG is not a current drawn screen; closest:" << closest;

    // The page as a pilot sees it, for the README.
    if (const char *keep = getenv("VARNEL_PREVIEW_SCREENSHOT")) {
        nlohmann::json page = browser_do(&chromium, {{"op", "page"}, {"path", keep}});
        EXPECT_TRUE(page.value("ok", false)) << page.dump();
    }
}

TEST_F(PreviewBrowser, RecordingAndTogglesFromThePage) {
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#record"}}).value("ok", false));
    nlohmann::json said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#record"}, {"pattern", "Stop recording"}});
    ASSERT_TRUE(said.value("ok", false)) << said.dump();
    sleep_ms(1500);
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#record"}}).value("ok", false));
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#result"}, {"pattern", "^recording saved "}, {"timeout", 20000}});
    ASSERT_TRUE(said.value("ok", false)) << said.dump();
    std::string osd = said["text"].get<std::string>().substr(16);
    EXPECT_EQ(osd.compare(0, out.size() + 1, out + "/"), 0) << osd;
    test_process check;
    ASSERT_TRUE(process_start(&check, {VARNEL_OSD_TOOL, "check", osd}, dir + "/osd-check.log"));
    int status = 0;
    waitpid(check.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "varnel-osd check refused " << osd << " (log in " << dir << ")";

    // FakeHD on: the page says the chain restarts, then the mode follows.
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#fakehd"}}).value("ok", false));
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#notice"}, {"pattern", "Restart(ing|ed) the chain with FakeHD on"}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#mode"}, {"pattern", "^FakeHD"}, {"timeout", 20000}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
    nlohmann::json now = wait_status(port, 20000, [](const nlohmann::json &s) { return s["state"] == "running"; });
    EXPECT_EQ(now["state"], "running") << now.dump();
    EXPECT_TRUE(now["settings"]["fakehd"].get<bool>());
    // FakeHD spreads the SD layout over the HD grid: no longer the SD cells.
    sleep_ms(500);
    cell_map spread = shot("fakehd.png");
    EXPECT_GT(text_cells(spread), 0) << "nothing drawn with FakeHD";
    std::string closest;
    EXPECT_LT(drawn_index(spread, &closest), 0) << "the picture still shows the SD layout";

    // compress_osd on: the relay now sends compressed frames only.
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#compress_osd"}}).value("ok", false));
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#grid"}, {"pattern", "^compressed frames$"}, {"timeout", 20000}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
    now = wait_status(port, 20000, [](const nlohmann::json &s) { return s["state"] == "running"; });
    EXPECT_TRUE(now["settings"]["compress_osd"].get<bool>()) << now.dump();
    EXPECT_TRUE(now["settings"]["fakehd"].get<bool>()) << "the earlier toggle stays";
}

}  // namespace
