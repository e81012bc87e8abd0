// SPDX-License-Identifier: GPL-3.0-or-later
// The preview page in a real headless Chromium, driven by puppeteer-core
// (browser/browser_driver.js), while fc_sim draws its OSD: the picture on the
// page, read back cell by cell, is a screen that fc_sim drew; it follows when
// the screen changes; "Save PNG" writes the frame; recording makes an .osd
// file that varnel-osd accepts; toggles restart the chain quietly, say so,
// and change what the chain does. At 1366 x 768 and 1440 x 900 nothing needs
// scrolling; the grid and the read-out under the pointer show the cells
// fc_sim wrote; the layout export is fc_sim's screen cell for cell; a
// flight controller that answers without OSD and a line that answers
// nothing get their own messages.
// Skipped, saying why, when node, puppeteer-core or Chromium cannot run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <cstdlib>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/common/cell_readback.h"
#include "tests/common/scratch_root.h"
#include "tests/preview/browser_run.h"
#include "tests/preview/preview_run.h"

namespace {

class PreviewBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_root_create(&scratch);
        dir = scratch.path;
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        signal(SIGPIPE, SIG_IGN);  // a driver that ended is told so by write's result
        std::string why = browser_start(&chromium, dir + "/browser.log");
        if (!why.empty()) GTEST_SKIP() << "browser tests skipped: " << why;

        // Fonts as a pilot would make them, with each firmware's symbols
        // (fc_sim plays INAV), so that the picture reads as on the goggles.
        fonts = dir + "/fonts";
        ASSERT_EQ(mkdir(fonts.c_str(), 0755), 0);
        test_process maker;
        ASSERT_TRUE(process_start(&maker, {VARNEL_FONT_MAKER, "ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
                                           "--variant", "all", "-o", fonts}, dir + "/fontmaker.log"));
        int status = 0;
        waitpid(maker.pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "font maker failed, see " << dir;
        ASSERT_TRUE(load_sd_font(fonts, &font, "font_inav"));
        port = free_port();
        ASSERT_NE(port, 0);
        out = dir + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    }
    void TearDown() override {
        browser_stop(&chromium);
        process_stop(&preview);
        process_stop(&fc);
        if (silent_master >= 0) close(silent_master);
        if (HasFailure()) return;  // kept for a look
        scratch_root_remove(&scratch);
    }

    // The preview on serial, and the page open; waits for the state wanted.
    void start_preview(const std::string &serial, const char *state, const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {VARNEL_PREVIEW, serial, "--port", std::to_string(port), "--out", out, "--fonts", fonts};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(process_start(&preview, args, dir + "/preview.log"));
        std::string want = state;
        nlohmann::json now = wait_status(port, 30000, [&](const nlohmann::json &s) { return s["state"] == want; });
        ASSERT_EQ(now["state"], want) << now.dump();
        nlohmann::json opened = browser_do(&chromium, {{"op", "open"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}});
        ASSERT_TRUE(opened.value("ok", false)) << opened.dump();
    }
    // fc_sim drawing INAV's OSD, the preview on it, and the font set of the
    // folder chosen on the page for INAV (the default is the symbol font).
    void start_drawing() {
        std::string pty;
        ASSERT_TRUE(start_fc_sim(&fc, dir, {"--variant", "INAV", "-l", dir + "/fc-frames.bin"}, &pty));
        ASSERT_NO_FATAL_FAILURE(start_preview(pty, "running"));
        nlohmann::json said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#font-variant"}, {"pattern", "^inav$"}, {"timeout", 20000}});
        ASSERT_TRUE(said.value("ok", false)) << said.dump();
        nlohmann::json chose = eval("(() => { const s = document.getElementById('font'); s.value = 'font_inav';"
                                    " s.dispatchEvent(new Event('change')); return s.value; })()");
        ASSERT_EQ(chose["value"], "font_inav") << chose.dump() << ": the folder's set is not offered";
        nlohmann::json now = wait_status(port, 30000, [](const nlohmann::json &s) {
            return s["state"] == "running" && s["fonts"]["chosen"]["inav"] == "font_inav" && s["fc"]["variant"] == "INAV";
        });
        ASSERT_EQ(now["state"], "running") << now.dump();
        ASSERT_EQ(now["fonts"]["chosen"]["inav"], "font_inav") << now.dump();
    }
    nlohmann::json eval(const std::string &expression) {
        nlohmann::json reply = browser_do(&chromium, {{"op", "eval"}, {"expression", expression}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply;
    }
    void resize(const window_size &size) {
        nlohmann::json reply = browser_do(&chromium, {{"op", "viewport"}, {"width", size.width}, {"height", size.height}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        sleep_ms(700);  // a refresh of the figures at the new size
    }
    // Nothing scrolls, nothing is cut off, and the picture keeps 16:9.
    void expect_fits(const window_size &size, const std::string &when) {
        nlohmann::json layout = eval(LAYOUT_CHECK)["value"];
        std::string at = std::to_string(size.width) + " x " + std::to_string(size.height) + " " + when;
        EXPECT_FALSE(layout["scrolls"].get<bool>()) << at << ": the page scrolls";
        EXPECT_TRUE(layout["cut"].empty()) << at << ": " << layout["cut"].dump();
        double width = layout["width"], height = layout["height"];
        EXPECT_NEAR(width / height, 16.0 / 9.0, 0.01) << at;
        EXPECT_GT(width, size.width * 0.6) << at << ": the picture does not use the window";
    }
    // The window as a pilot sees it, for the README, when asked for.
    void keep_page(const window_size &size, const char *state) {
        const char *keep = getenv("VARNEL_PREVIEW_SCREENSHOT");
        if (keep == nullptr) return;
        std::string path = std::string(keep) + "-" + state + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
        nlohmann::json page = browser_do(&chromium, {{"op", "page"}, {"path", path}});
        EXPECT_TRUE(page.value("ok", false)) << page.dump();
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
    int silent_master = -1;
};

TEST_F(PreviewBrowser, PageShowsTheDrawnScreenFollowsItAndSavesPng) {
    ASSERT_NO_FATAL_FAILURE(start_drawing());
    // The first frames may come before the flight controller's first screen,
    // and before the goggles know the variant, in the plain font.
    cell_map first = shot("shot-1.png");
    std::string closest;
    int first_index = -1;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (text_cells(first) >= 20 && (first_index = drawn_index(first, &closest)) >= 0) break;
        sleep_ms(250);
        first = shot("shot-1.png");
    }
    ASSERT_GE(text_cells(first), 20) << "the page shows hardly any OSD";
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

}

TEST_F(PreviewBrowser, RecordingAndTogglesFromThePage) {
    ASSERT_NO_FATAL_FAILURE(start_drawing());
    // The button tells at once that it took the click.
    nlohmann::json clicked = eval("(() => { const b = document.getElementById('record'); b.click(); return b.textContent; })()");
    EXPECT_NE(clicked["value"], "Start recording") << "the button still offers what was just clicked";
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
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#written"}, {"pattern", "^compressed frames$"}, {"timeout", 20000}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
    now = wait_status(port, 20000, [](const nlohmann::json &s) { return s["state"] == "running"; });
    EXPECT_TRUE(now["settings"]["compress_osd"].get<bool>()) << now.dump();
    EXPECT_TRUE(now["settings"]["fakehd"].get<bool>()) << "the earlier toggle stays";
}

// A cell that the last screens fc_sim drew all hold with the same code.
bool steady_cell(const std::vector<cell_map> &screens, int *column, int *row, uint16_t *code) {
    if (screens.size() < 5) return false;
    for (int y = 0; y < SD_ROWS; ++y)
        for (int x = 0; x < SD_COLUMNS; ++x) {
            uint16_t c = screens.back()[x * MAP_ROWS + y];
            if (c == 0 || under_toasts(x, y)) continue;
            bool same = true;
            for (size_t i = screens.size() - 5; i < screens.size(); ++i) same = same && screens[i][x * MAP_ROWS + y] == c;
            if (same) return *column = x, *row = y, *code = c, true;
        }
    return false;
}

// Cells where toasts go that show a glyph although no recent screen drew one there.
int toast_cells(const cell_map &read, const std::vector<cell_map> &screens) {
    int found = 0;
    for (int y = 0; y < SD_ROWS; ++y)
        for (int x = 0; x < SD_COLUMNS; ++x) {
            if (!under_toasts(x, y) || read[x * MAP_ROWS + y] == 0) continue;
            bool drawn = false;
            for (size_t i = screens.size() > 40 ? screens.size() - 40 : 0; i < screens.size(); ++i)
                drawn = drawn || screens[i][x * MAP_ROWS + y] != 0;
            if (!drawn) ++found;
        }
    return found;
}

TEST_F(PreviewBrowser, FitsBothWindowsWithGridReadOutAndQuietRestart) {
    ASSERT_NO_FATAL_FAILURE(start_drawing());
    // The grid's canvas: what is drawn on a grid line and inside a cell.
    const std::string grid_pixels =
        "(() => { const c = document.getElementById('grid').getContext('2d');"
        " const at = (x, y) => c.getImageData(x, y, 1, 1).data[3];"
        " return { line: at(180 + 36 * 4, 300), corner: at(180 + 36 * 30, 54 * 14 + 10), cell: at(180 + 36 * 4 + 18, 300) }; })()";
    EXPECT_EQ(eval(grid_pixels)["value"]["line"], 0) << "no grid before the toggle";
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#show-grid"}}).value("ok", false));
    nlohmann::json pixels = eval(grid_pixels)["value"];
    EXPECT_GT(pixels["line"].get<int>(), 0) << "the SD grid's column line 4";
    EXPECT_GT(pixels["corner"].get<int>(), 0) << "the grid's right edge, row 14";
    EXPECT_EQ(pixels["cell"], 0) << "the inside of a cell stays clear";

    for (const window_size &size : WINDOW_SIZES) {
        ASSERT_NO_FATAL_FAILURE(resize(size));
        expect_fits(size, "with fc_sim drawing");
        // The read-out under the pointer: column, row and code of a cell fc_sim keeps.
        int column = 0, row = 0;
        uint16_t code = 0;
        ASSERT_TRUE(steady_cell(screens_of_log(dir + "/fc-frames.bin"), &column, &row, &code)) << "fc_sim drew no steady cell";
        double fx = (X_OFFSET + column * GLYPH_WIDTH + GLYPH_WIDTH / 2.0) / FRAME_WIDTH;
        double fy = (Y_OFFSET + row * GLYPH_HEIGHT + GLYPH_HEIGHT / 2.0) / FRAME_HEIGHT;
        ASSERT_TRUE(browser_do(&chromium, {{"op", "hover"}, {"selector", "#screen"}, {"fx", fx}, {"fy", fy}}).value("ok", false));
        char want[64];
        snprintf(want, sizeof want, "^column %d, row %d: 0x%03X \\(%d\\)", column, row, code, code);
        nlohmann::json said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#cell"}, {"pattern", want}, {"timeout", 5000}});
        EXPECT_TRUE(said.value("ok", false)) << "wanted " << want << ": " << said.dump();
        keep_page(size, "drawing");
    }
    // fc_sim's INAV layout has elements in row 15, which SD does not show:
    // the page says so, and the map shows them under the pointer.
    nlohmann::json said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#outside"},
                                                 {"pattern", "row 16 is not shown in the SD grid: move these elements up, or use FakeHD"}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
    const cell_map last = screens_of_log(dir + "/fc-frames.bin").back();
    int hidden = -1;
    for (int x = 0; x < SD_COLUMNS && hidden < 0; ++x)
        if (last[x * MAP_ROWS + SD_ROWS] != 0) hidden = x;
    ASSERT_GE(hidden, 0) << "fc_sim drew nothing in row 15";
    ASSERT_TRUE(browser_do(&chromium, {{"op", "hover"}, {"selector", "#map"}, {"fx", (hidden * 5 + 2.5) / 300}, {"fy", (SD_ROWS * 5 + 2.5) / 110}})
                    .value("ok", false));
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#cell"},
                                  {"pattern", "^column " + std::to_string(hidden) + ", row 15: 0x.*not shown in this grid"}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();

    // A toggle restarts the chain without stacking its start-up toasts.
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#compress_osd"}}).value("ok", false));
    EXPECT_TRUE(eval("document.getElementById('compress_osd').disabled")["value"].get<bool>()) << "toggles wait for the restart";
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#written"}, {"pattern", "^compressed frames$"}, {"timeout", 20000}});
    ASSERT_TRUE(said.value("ok", false)) << said.dump();
    int toasts = 0, read_ok = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        cell_map read = shot("restart-" + std::to_string(attempt) + ".png");
        if (text_cells(read) >= 20) ++read_ok;
        toasts += toast_cells(read, screens_of_log(dir + "/fc-frames.bin"));
        sleep_ms(250);
    }
    EXPECT_GT(read_ok, 0) << "no readable picture after the restart";
    EXPECT_EQ(toasts, 0) << "start-up toasts over the picture after a restart";
    said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#log"}, {"pattern", "restarted with .*compress_osd on.*toasts hidden"}});
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
}

TEST_F(PreviewBrowser, DownloadsLayoutConfigAndPngWithGrid) {
    ASSERT_NO_FATAL_FAILURE(start_drawing());
    std::string downloads = dir + "/downloads";
    nlohmann::json got = browser_do(&chromium, {{"op", "download"}, {"selector", "#download-layout"}, {"dir", downloads}});
    ASSERT_TRUE(got.value("ok", false)) << got.dump();
    std::ifstream in(got["path"].get<std::string>());
    nlohmann::json layout = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(layout.is_discarded()) << "the layout is not JSON";
    EXPECT_EQ(layout["mode"], "SD 30 x 15");
    EXPECT_EQ(layout["variant"], "INAV");
    // Cell for cell, one of the screens fc_sim drew; each run's text is its ASCII codes.
    cell_map exported(MAP_CELLS, 0);
    for (const nlohmann::json &element : layout["elements"]) {
        int column = element["column"], row = element["row"];
        std::string text = element.value("text", "");
        std::string expected_text;
        for (const nlohmann::json &code : element["codes"]) {
            uint16_t c = code.get<uint16_t>();
            ASSERT_NE(c, 0) << "an empty cell in a run";
            ASSERT_LT(column, 60);
            exported[column * MAP_ROWS + row] = c;
            ++column;
            expected_text += c >= 0x20 && c <= 0x7E ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
        }
        if (!text.empty()) {
            EXPECT_EQ(text, expected_text) << element.dump();
        }
        EXPECT_EQ(element["shown"].get<bool>(), row < SD_ROWS && column <= SD_COLUMNS) << element.dump();
    }
    std::vector<cell_map> screens = screens_of_log(dir + "/fc-frames.bin");
    bool found = false;
    for (size_t i = screens.size(); i-- > 0 && !found;) found = screens[i] == exported;
    EXPECT_TRUE(found) << "the exported layout is none of the " << screens.size() << " screens fc_sim drew";

    got = browser_do(&chromium, {{"op", "download"}, {"selector", "#download-config"}, {"dir", downloads}});
    ASSERT_TRUE(got.value("ok", false)) << got.dump();
    std::ifstream config_in(got["path"].get<std::string>());
    nlohmann::json config = nlohmann::json::parse(config_in, nullptr, false);
    ASSERT_TRUE(config.is_object()) << "config.json is not a JSON object";
    EXPECT_EQ(config["fc_keepalive"], true);
    EXPECT_EQ(config["fakehd_enable"], false);
    EXPECT_EQ(config["hide_diagnostics"], true) << "the font choice restarted the chain quietly";

    got = browser_do(&chromium, {{"op", "download"}, {"selector", "#download-png"}, {"dir", downloads}});
    ASSERT_TRUE(got.value("ok", false)) << got.dump();
    rgb_picture png;
    std::string error;
    ASSERT_TRUE(read_png(got["path"].get<std::string>(), &png, &error)) << error;
    ASSERT_EQ(png.width, FRAME_WIDTH);
    ASSERT_EQ(png.height, FRAME_HEIGHT);
    // Column line 4 of the SD grid is drawn in cyan, over whatever is there.
    const uint8_t *on_line = &png.rgb[(static_cast<size_t>(300) * FRAME_WIDTH + X_OFFSET + 4 * GLYPH_WIDTH) * 3];
    EXPECT_GT(on_line[2], on_line[0] + 40) << "no grid line in the PNG";
    EXPECT_GT(on_line[1], on_line[0] + 40) << "no grid line in the PNG";
}

TEST_F(PreviewBrowser, NoOsdMessagesTellAnsweringFromSilentLines) {
    struct line_case {
        const char *what;
        bool answers;
        const char *message, *firmware, *api;
    } cases[] = {
        {"fc_sim answering MSP, drawing nothing", true,
         "the flight controller answers MSP but sends no DisplayPort \\(check its OSD device and serial function\\)", "^4\\.5\\.1$",
         "^1\\.45$"},
        {"a pseudo-terminal nobody answers on", false, "no answer at all \\(wrong port, baud or cable\\)", "^no answer$", "^no answer$"},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string serial;
        if (c.answers) {
            ASSERT_TRUE(start_fc_sim(&fc, dir, {"--variant", "INAV", "--rate", "0"}, &serial));
        } else {
            silent_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(silent_master, 0);
            ASSERT_EQ(grantpt(silent_master), 0);
            ASSERT_EQ(unlockpt(silent_master), 0);
            serial = ptsname(silent_master);
        }
        // A --config file's problems show on the page, beside the line's.
        const std::string config = dir + "/typo.json";
        std::ofstream(config) << "{\"fakehd_enabel\": true}";
        ASSERT_NO_FATAL_FAILURE(start_preview(serial, "silent", {"--config", config}));
        nlohmann::json said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#notice"}, {"pattern", c.message}, {"timeout", 15000}});
        EXPECT_TRUE(said.value("ok", false)) << said.dump();
        said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#config-problems"},
                                      {"pattern", "typo\\.json has a problem:\n`fakehd_enabel`: unknown setting; did you mean `fakehd_enable`\\?"},
                                      {"timeout", 15000}});
        EXPECT_TRUE(said.value("ok", false)) << said.dump();
        said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#firmware"}, {"pattern", c.firmware}, {"timeout", 15000}});
        EXPECT_TRUE(said.value("ok", false)) << said.dump();
        said = browser_do(&chromium, {{"op", "waitText"}, {"selector", "#api"}, {"pattern", c.api}, {"timeout", 15000}});
        EXPECT_TRUE(said.value("ok", false)) << said.dump();
        EXPECT_EQ(browser_do(&chromium, {{"op", "text"}, {"selector", "#osd-fps"}})["text"], "0.0  (0 drawn)")
            << "the goggles' refreshes are not OSD frames";
        for (const window_size &size : WINDOW_SIZES) {
            ASSERT_NO_FATAL_FAILURE(resize(size));
            expect_fits(size, std::string("with the message: ") + c.what);
            keep_page(size, c.answers ? "no-displayport" : "no-answer");
        }
        process_stop(&preview);
        process_stop(&fc);
        if (silent_master >= 0) close(silent_master);
        silent_master = -1;
    }
}

}  // namespace
