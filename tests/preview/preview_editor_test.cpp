// SPDX-License-Identifier: GPL-3.0-or-later
// The layout editor in a real headless Chromium against fc_sim playing
// Betaflight 2025.12 (HD canvas, switched by the relay) and INAV 9.0 (SD
// canvas), at 1366 x 768 and 1440 x 900: an element dragged on the page
// moves in the goggles' picture, undo puts it back, a save keeps it across a
// restart of the flight controller; armed, CLI open and the relay's reply
// cache refuse writes with a message and send none; "Restore original"
// gives back every raw position of the backup; an element on the 16th SD
// row is marked. Skipped, saying why, when node, puppeteer-core or Chromium
// cannot run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/common/cell_readback.h"
#include "tests/preview/browser_run.h"
#include "tests/preview/preview_run.h"

namespace {

// One flight controller for fc_sim to play. start_fc passes variant, version and api_minor on as
// command-line options; element and the drop cell are for the tests that move something on the
// page.
struct firmware_case {
    const char *name;
    const char *variant, *version, *api_minor;
    int element;              // a static text element of fc_sim's layout
    int to_column, to_row;    // an empty place on its canvas
};
// The places are clear of the start-up toasts, which would change the picture too.
const firmware_case BETAFLIGHT = {"Betaflight", "BTFL", "2025.12.5", "47", 8 /* OSD_CRAFT_NAME */, 40, 16};
// Column 18, row 12 lies within the 30 x 15 cells the SD grid shows, so a drop there can be seen
// in the picture. Betaflight's column 40 exists on the 60-column canvas alone.
const firmware_case INAV = {"INAV", "INAV", "9.0.1", "45", 7 /* OSD_FLYMODE */, 18, 12};

// Runs the chain fc_sim, preview, browser. The order is fixed: start_fc fills pty, open_editor
// hands pty to the preview and loads the page, and the page helpers work after that. A test that
// needs a second flight controller calls stop_all before the next start_fc; the browser stays up
// throughout.
class PreviewEditor : public preview_fixture {
protected:
    // browser_start gives back the reason it cannot run, or an empty string. GTEST_SKIP returns at
    // once, so after a skip there is no fifo and fifo_fd is still -1.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(preview_fixture::SetUp());
        // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with an error
        // instead of killing the whole test program.
        signal(SIGPIPE, SIG_IGN);
        std::string why = browser_start(&chromium, dir + "/browser.log");
        if (!why.empty()) GTEST_SKIP() << "browser tests skipped: " << why;
        fifo = dir + "/fc-input";
        // The fifo must exist before start_fc names it as the input. O_RDWR lets this side open it
        // without waiting for a peer, and O_CLOEXEC keeps the descriptor out of the programs
        // started later.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Held open so that writes never block while fc_sim restarts.
        fifo_fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo_fd, 0);
    }
    // GoogleTest calls this after a skipped or failed SetUp too, hence the test of fifo_fd;
    // browser_stop has to cope with a browser that did not start.
    void TearDown() override {
        browser_stop(&chromium);
        if (fifo_fd >= 0) close(fifo_fd);
        preview_fixture::TearDown();
    }

    // Each start names the same layout file and stats file under dir. The shared layout file is
    // what lets a saved position be found again after a restart. The options in more go last.
    void start_fc(const firmware_case &c, const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {"--variant", c.variant, "-F", c.version, "--api-minor", c.api_minor,
                                         "--layout-file", dir + "/fc-layout.txt", "--input", fifo, "-s", dir + "/fc-stats"};
        args.insert(args.end(), more.begin(), more.end());
        // Sets pty to the line of this fc_sim, so an open_editor call made before it would hand
        // the preview an empty or stale path.
        ASSERT_TRUE(start_fc_sim(&fc, dir, args, &pty));
    }
    // Sends one command line to fc_sim's input. The descriptor does not block, so a full fifo
    // shows up as a short or failed write, which the assertion catches.
    void tell_fc(const std::string &line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(fifo_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The preview on fc_sim, the page open at size, the layout read.
    void open_editor(const window_size &size, const std::vector<std::string> &more = {}, bool expect_read = true) {
        // The preview's own symbol fonts, made from DejaVu as for a pilot.
        std::vector<std::string> args = {VARNEL_PREVIEW, pty, "--port", std::to_string(port), "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(process_start(&preview, args, dir + "/preview.log"));
        // The page is opened only once the preview reports that it runs. The state is checked
        // again afterwards because the wait can end at its 40 s limit with another state.
        nlohmann::json now = wait_status(port, 40000, [](const nlohmann::json &s) { return s["state"] == "running"; });
        ASSERT_EQ(now["state"], "running") << now.dump();
        // The window size is set before the page loads, so the page is laid out at that size from
        // the start.
        nlohmann::json reply = browser_do(&chromium, {{"op", "viewport"}, {"width", size.width}, {"height", size.height}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        reply = browser_do(&chromium, {{"op", "open"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        // With the relay's reply cache on, the editor does not read the layout, and waiting for
        // the element count would end in a failure after 30 s.
        if (!expect_read) return;
        nlohmann::json said = wait_text("#editor-status", "elements, canvas", 30000);
        ASSERT_TRUE(said.value("ok", false)) << said.dump() << "\n" << http_get(port, "/api/editor");
    }
    // Stops the preview before the flight controller whose line it uses. The browser, the fifo and
    // the files under dir remain for the next start.
    void stop_all() {
        process_stop(&preview);
        process_stop(&fc);
    }
    // The pattern is a regular expression, so literal brackets in a message need escaping. The
    // driver gets 10 s more than the page wait, 25 s for the default 15 s, so that its own timeout
    // reply arrives before browser_do gives up.
    nlohmann::json wait_text(const std::string &selector, const std::string &pattern, int timeout_ms = 15000) {
        return browser_do(&chromium, {{"op", "waitText"}, {"selector", selector}, {"pattern", pattern}, {"timeout", timeout_ms}},
                          timeout_ms + 10000);
    }
    // A script that fails is recorded as a test failure and yields null. Callers that go on to
    // get<bool>() would then throw, so a caller that polls has to check the type first.
    nlohmann::json eval(const std::string &expression) {
        nlohmann::json reply = browser_do(&chromium, {{"op", "eval"}, {"expression", expression}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("value", nlohmann::json());
    }
    // Clicks a button once the page has enabled it (it follows the editor's state).
    void click_when_enabled(const std::string &selector) {
        // Polls for up to 10 s. The selector is pasted into a single-quoted script string and so
        // must not contain a single quote. If the button stays disabled, the click is tried all
        // the same.
        for (int waited = 0; waited < 10000; waited += 100) {
            nlohmann::json on = eval("!document.querySelector('" + selector + "').disabled");
            if (on.is_boolean() && on.get<bool>()) break;
            sleep_ms(100);
        }
        ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", selector}}).value("ok", false));
    }
    // Parsed with exceptions off: a reply that is not JSON comes back as a discarded value, which
    // element() tests for before it looks inside.
    nlohmann::json editor() { return nlohmann::json::parse(http_get(port, "/api/editor"), nullptr, false); }
    // The element as the editor holds it (visible ones only), null when absent.
    nlohmann::json element(int index) {
        // Fetches the state afresh on each call, so a caller that polls sees the editor's
        // progress.
        nlohmann::json state = editor();
        if (state.is_discarded() || !state.contains("elements")) return nullptr;
        for (const nlohmann::json &e : state["elements"])
            if (e["index"] == index) return e;
        return nullptr;
    }
    // Asks the editor's state over HTTP, not the page. An element that is absent counts as not
    // there yet, and the last look comes when the timeout is reached.
    bool element_at(int index, int column, int row, int timeout_ms = 10000) {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            nlohmann::json e = element(index);
            if (!e.is_null() && e["column"] == column && e["row"] == row) return true;
            sleep_ms(100);
        }
        return false;
    }
    // Where the page draws cell (column, row): client pixels of its centre
    // and its box in the frame's pixels.
    nlohmann::json cell_on_page(int column, int row) {
        // cellBox answers in pixels of the 1440 x 810 frame, while the mouse needs window pixels.
        // With the picture drawn 720 wide, a box at x 480 and 24 wide has its centre at 492, which
        // lands 246 pixels right of the picture's left edge.
        return eval("(() => { const b = cellBox(" + std::to_string(column) + ", " + std::to_string(row) +
                    "); const s = document.getElementById('screen').getBoundingClientRect();"
                    " return {x: s.left + (b.x + b.w / 2) * s.width / 1440, y: s.top + (b.y + b.h / 2) * s.height / 810,"
                    " box: [b.x, b.y, b.w, b.h]}; })()");
    }
    // The goggles' picture as the page holds it.
    rgb_picture shot(const std::string &name) {
        // A failed shot is recorded but a picture is still returned; box_change turns one of the
        // wrong width into -1.
        rgb_picture png;
        std::string path = dir + "/" + name, error;
        nlohmann::json reply = browser_do(&chromium, {{"op", "shot"}, {"path", path}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_TRUE(read_png(path, &png, &error)) << error;
        return png;
    }
    // Share of the pixels of a frame box that differ between two pictures.
    static double box_change(const rgb_picture &a, const rgb_picture &b, const nlohmann::json &box) {
        int x0 = box[0], y0 = box[1], w = box[2], h = box[3], differ = 0;
        // The -1 is neither above 0.05 nor equal to 0, so picture_box takes it for "not yet" in
        // both directions and tries again.
        if (a.width != FRAME_WIDTH || b.width != FRAME_WIDTH) return -1;
        for (int y = y0; y < y0 + h && y < FRAME_HEIGHT; y++)
            for (int x = x0; x < x0 + w && x < FRAME_WIDTH; x++) {
                // Three bytes a pixel, row after row: at a width of 1440, pixel (10, 2) starts at
                // byte (2 * 1440 + 10) * 3 = 8670.
                size_t at = (static_cast<size_t>(y) * FRAME_WIDTH + x) * 3;
                // Adds 1 for a pixel however many of its three colours differ.
                differ += a.rgb[at] != b.rgb[at] || a.rgb[at + 1] != b.rgb[at + 1] || a.rgb[at + 2] != b.rgb[at + 2];
            }
        // Divides by the whole box, so a part of it beyond the right or lower edge of the frame
        // counts as unchanged.
        return static_cast<double>(differ) / (w * h);
    }
    // Waits until the picture's box differs from (or matches) reference.
    bool picture_box(const rgb_picture &reference, const nlohmann::json &box, bool changed, rgb_picture *last) {
        // Up to 40 pictures with 150 ms after each, so at least 6 s before it gives up. On return
        // last holds the final picture taken, matched or not.
        for (int attempt = 0; attempt < 40; attempt++) {
            *last = shot("poll.png");
            double change = box_change(reference, *last, box);
            // The two directions are not opposites. A change needs more than 5 % of the box, over
            // 43 pixels of a 24 x 36 box, while a match needs each pixel to be equal; a box
            // between the two satisfies neither.
            if (changed ? change > 0.05 : change == 0.0) return true;
            sleep_ms(150);
        }
        return false;
    }
    // Reads the stats file as pairs of key and number, the keys being command numbers as text. A
    // missing file and a missing key both give 0, so a 0 alone does not show that fc_sim has
    // written its counts.
    int fc_count(const std::string &what) {
        std::ifstream in(dir + "/fc-stats");
        std::string key;
        long value;
        while (in >> key >> value)
            if (key == what) return static_cast<int>(value);
        return 0;
    }

    // The window as a pilot sees it, for the README, when asked for.
    void keep_page(const window_size &size, const std::string &what) {
        // The variable is the front part of a file name, not a folder: "/tmp/shot" gives
        // "/tmp/shot-editor-INAV-1366x768.png".
        const char *keep = getenv("VARNEL_PREVIEW_SCREENSHOT");
        if (keep == nullptr) return;
        sleep_ms(800);  // the boxes after the move's refresh
        std::string path = std::string(keep) + "-editor-" + what + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
        nlohmann::json page = browser_do(&chromium, {{"op", "page"}, {"path", path}});
        EXPECT_TRUE(page.value("ok", false)) << page.dump();
    }

    // Started once per test and kept across stop_all, so the same browser opens the page of each
    // new preview.
    browser chromium;
    std::string pty, fifo;
    // -1 until SetUp has opened the fifo, which tells TearDown whether there is something to
    // close.
    int fifo_fd = -1;
};

// Points at the firmware constants above, which live as long as the program, so copies of a case
// stay valid.
struct drag_case {
    const firmware_case *firmware;
    window_size size;
};

// GoogleTest finds this by its name and argument type and prints "INAV at 1366 x 768" in place of
// the raw bytes.
void PrintTo(const drag_case &c, std::ostream *os) { *os << c.firmware->name << " at " << c.size.width << " x " << c.size.height; }

class PreviewEditorDrag : public PreviewEditor, public ::testing::WithParamInterface<drag_case> {};

// One chain of steps in which each builds on the last: drag, undo, redo, save, restart. The redo
// matters, because without it the save would store the position from before the drag.
TEST_P(PreviewEditorDrag, DragShowsInThePictureUndoesSavesAndSurvivesARestart) {
    const firmware_case &c = *GetParam().firmware;
    const window_size size = GetParam().size;
    ASSERT_NO_FATAL_FAILURE(start_fc(c));
    ASSERT_NO_FATAL_FAILURE(open_editor(size));
    nlohmann::json fits = eval(LAYOUT_CHECK);
    EXPECT_FALSE(fits["scrolls"].get<bool>()) << "the page scrolls with the editor";
    EXPECT_TRUE(fits["cut"].empty()) << fits["cut"].dump();

    // Must be fatal on null, since the starting cell is read from it next and is what the undo is
    // checked against.
    nlohmann::json start = element(c.element);
    ASSERT_FALSE(start.is_null()) << http_get(port, "/api/editor");
    const int from_column = start["column"], from_row = start["row"];
    // Each result serves twice: x and y steer the mouse, and box tells where to compare pictures.
    nlohmann::json from = cell_on_page(from_column, from_row), to = cell_on_page(c.to_column, c.to_row);
    // The reference for the later picture checks, even the one after the restart, so it has to be
    // taken before the drag.
    rgb_picture before = shot("before.png");

    nlohmann::json dragged = browser_do(&chromium, {{"op", "drag"}, {"from", {from["x"], from["y"]}}, {"to", {to["x"], to["y"]}}});
    ASSERT_TRUE(dragged.value("ok", false)) << dragged.dump();
    // Waiting for "read back" and not just for the new position means the write has been confirmed
    // by the flight controller before the picture is looked at.
    nlohmann::json said = wait_text("#editor-message", "at column " + std::to_string(c.to_column) + ", row " + std::to_string(c.to_row) + " .*read back");
    ASSERT_TRUE(said.value("ok", false)) << said.dump() << " " << http_get(port, "/api/editor").substr(0, 400);
    EXPECT_TRUE(wait_text("#editor-unsaved", "^1 unsaved change").value("ok", false));
    rgb_picture moved;
    ASSERT_TRUE(picture_box(before, to["box"], true, &moved)) << "the goggles' picture shows nothing at the drop";
    // Compares the one cell the element started in. The drop check alone would also pass if the
    // element were drawn in both places.
    EXPECT_GT(box_change(before, moved, from["box"]), 0.05) << "the element still shows where it was";
    std::string backup = editor()["backup"];
    // The slash is part of the compared prefix, so a folder whose name merely begins like out does
    // not pass.
    EXPECT_EQ(backup.compare(0, out.size() + 1, out + "/"), 0) << backup << " is not beside the downloads";

    ASSERT_NO_FATAL_FAILURE(click_when_enabled("#editor-undo"));
    ASSERT_TRUE(wait_text("#editor-message", "^Undone").value("ok", false));
    EXPECT_TRUE(element_at(c.element, from_column, from_row));
    rgb_picture undone;
    // Asks for an exact match with the picture from before the drag, so a leftover of the symbol
    // at the drop place fails here.
    EXPECT_TRUE(picture_box(before, to["box"], false, &undone)) << "the drop place still shows the element after undo";

    ASSERT_NO_FATAL_FAILURE(click_when_enabled("#editor-redo"));
    ASSERT_TRUE(wait_text("#editor-message", "^Redone").value("ok", false));
    ASSERT_NO_FATAL_FAILURE(click_when_enabled("#editor-save"));
    said = wait_text("#editor-message", "^Saved to the flight controller and read back");
    ASSERT_TRUE(said.value("ok", false)) << said.dump();
    EXPECT_TRUE(wait_text("#editor-unsaved", "^no unsaved changes").value("ok", false));
    keep_page(size, c.name);
    // variant is a plain C string; the std::string on the right makes this compare the text and
    // not two addresses.
    if (c.variant == std::string("BTFL"))
        EXPECT_TRUE(wait_text("#save-note", "clamps every position into its canvas").value("ok", false));
    else
        EXPECT_TRUE(wait_text("#save-note", "INAV shows layout 0").value("ok", false));

    // A restart of the flight controller (a new line, so a new preview on it).
    stop_all();
    // Fills pty anew. The earlier line ended with the stopped fc_sim, and open_editor must get the
    // new one.
    ASSERT_NO_FATAL_FAILURE(start_fc(c));
    ASSERT_NO_FATAL_FAILURE(open_editor(size));
    EXPECT_TRUE(element_at(c.element, c.to_column, c.to_row)) << "the saved position did not survive the restart";
    rgb_picture again;
    EXPECT_TRUE(picture_box(before, to["box"], true, &again)) << "after the restart the element is not drawn at its saved place";
}

INSTANTIATE_TEST_SUITE_P(Windows, PreviewEditorDrag,
                         ::testing::Values(drag_case{&BETAFLIGHT, WINDOW_SIZES[0]}, drag_case{&INAV, WINDOW_SIZES[0]},
                                           drag_case{&BETAFLIGHT, WINDOW_SIZES[1]}, drag_case{&INAV, WINDOW_SIZES[1]}),
                         [](const ::testing::TestParamInfo<drag_case> &param) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // and they must differ: "Betaflight_1366" does so as long as no two
                             // window sizes share a width.
                             return std::string(param.param.firmware->name) + "_" + std::to_string(param.param.size.width);
                         });

// Each case brings the flight controller or relay into a state that forbids writing, tries a move
// on the page where the layout could be read, and checks both the message and the request counts.
TEST_F(PreviewEditor, WritesAreRefusedWhileArmedInTheCliOrWithTheReplyCache) {
    struct refusal_case {
        const char *what;
        const firmware_case *firmware;
        std::vector<std::string> fc_options, preview_options;
        const char *fc_input;  // sent once the layout is read; null for none
        const char *message;
        const char *write_command;  // the fc_sim request count that must stay 0
    };
    std::string cache_config = dir + "/cache.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the preview reads it.
    std::ofstream(cache_config) << "{\"cache_serial\": true}\n";
    // Betaflight's layout writes are counted under 85, INAV's under 255. The cache case watches 84
    // instead, because there even reading the layout is ruled out.
    const refusal_case cases[] = {
        {"Betaflight started armed", &BETAFLIGHT, {"--armed"}, {}, nullptr, "the flight controller is armed", "85"},
        {"INAV armed from its input", &INAV, {}, {}, "arm", "the flight controller is armed", "255"},
        {"Betaflight with its CLI open", &BETAFLIGHT, {}, {}, "cli on", "CLI is open", "85"},
        {"INAV with its OSD menu open", &INAV, {}, {}, "menu on", "an OSD menu is open", "255"},
        {"the relay's reply cache on", &BETAFLIGHT, {}, {"--config", cache_config}, nullptr, "reply cache \\(cache_serial\\) is on", "84"},
    };
    for (const refusal_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        ASSERT_NO_FATAL_FAILURE(start_fc(*rc.firmware, rc.fc_options));
        // Preview options mark the cache case. A new case that needs preview options for another
        // purpose would wrongly take this branch.
        const bool cache = !rc.preview_options.empty();
        ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[0], rc.preview_options, !cache));
        if (rc.fc_input != nullptr) tell_fc(rc.fc_input);
        sleep_ms(300);
        // Counted after the layout has been read and the input sent, so requests made up to here
        // are not taken for the refused move.
        const int before = fc_count(rc.write_command);
        if (!cache) {
            // A click on the element's box, then the arrow key.
            nlohmann::json e = element(rc.firmware->element);
            ASSERT_FALSE(e.is_null());
            nlohmann::json at = cell_on_page(e["column"], e["row"]);
            // A drag that ends where it began, in one step, selects the element without moving it;
            // the arrow key below then asks for the actual move.
            ASSERT_TRUE(browser_do(&chromium, {{"op", "drag"}, {"from", {at["x"], at["y"]}}, {"to", {at["x"], at["y"]}}, {"steps", 1}}).value("ok", false));
            ASSERT_TRUE(browser_do(&chromium, {{"op", "key"}, {"key", "ArrowDown"}}).value("ok", false));
        }
        nlohmann::json said = wait_text("#editor-message", rc.message, 20000);
        EXPECT_TRUE(said.value("ok", false)) << said.dump();
        // Gives a write that slipped through time to reach fc_sim and its stats file before the
        // count is read.
        sleep_ms(300);
        if (cache) {
            // Compared with 0 and not with a count from before. This relies on the stats being
            // those of this fc_sim, not of the cases that ran earlier in the same folder.
            EXPECT_EQ(fc_count(rc.write_command), 0) << "the editor read through the cache";
            EXPECT_TRUE(browser_do(&chromium, {{"op", "eval"}, {"expression", "document.getElementById('editor-read').disabled"}})["value"].get<bool>());
        } else {
            // INAV's status requests travel in 255 as well: one for the flags, no write.
            EXPECT_LE(fc_count(rc.write_command), before + (rc.firmware == &INAV ? 1 : 0)) << "a write reached the flight controller";
            nlohmann::json e = element(rc.firmware->element);
            EXPECT_TRUE(!e.is_null() && e["unsaved"] == false) << "the page marks a refused move as made";
        }
        // Frees the line and the port for the next case, which starts its own fc_sim and preview.
        stop_all();
    }
}

TEST_F(PreviewEditor, RestoreOriginalGivesBackEveryRawPosition) {
    ASSERT_NO_FATAL_FAILURE(start_fc(INAV));
    ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[1]));
    // Layout 0 before the first change, kept to check the backup itself at the end.
    nlohmann::json original = nlohmann::json::parse(http_get(port, "/api/editor/elements"));
    // Moves on layout 0, a hidden element shown, and a write to layout 2.
    for (const char *body : {R"({"index": 7, "column": 3, "row": 5})", R"({"index": 1, "column": 2, "row": 9})"})
        ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/move", body))["ok"], true);
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/visible", R"({"index": 40, "visible": true})"))["ok"], true);
    // The move that follows has no layout of its own in its request; it acts on the layout chosen
    // here.
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/layout", R"({"layout": 2})"))["ok"], true);
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 9, "column": 10, "row": 10})"))["ok"], true);
    // Read after the moves, yet it has to hold the positions from before them.
    nlohmann::json backup = nlohmann::json::parse(file_text(editor()["backup"].get<std::string>()), nullptr, false);
    ASSERT_TRUE(backup.is_object());
    EXPECT_EQ(backup["firmware"], "INAV");
    EXPECT_EQ(backup["version"], "9.0.1");
    EXPECT_EQ(backup["canvas"]["columns"], 30);
    // Fatal, because the loop below indexes layouts 0 to 3.
    ASSERT_EQ(backup["layouts"].size(), 4u);

    ASSERT_NO_FATAL_FAILURE(click_when_enabled("#editor-restore"));
    nlohmann::json said = wait_text("#editor-message", "^Restored every position", 30000);
    ASSERT_TRUE(said.value("ok", false)) << said.dump() << " " << editor()["message"];
    // Every raw word of every layout, read from the flight controller itself.
    for (int layout = 0; layout < 4; layout++) {
        // Makes this layout the current one, so that the next request for the elements returns its
        // words.
        http_post(port, "/api/editor/layout", "{\"layout\": " + std::to_string(layout) + "}");
        nlohmann::json now = nlohmann::json::parse(http_get(port, "/api/editor/elements"));
        for (size_t i = 0; i < now["elements"].size(); i++)
            ASSERT_EQ(now["elements"][i]["raw"], backup["layouts"][layout][i]) << "layout " << layout << " element " << i;
        if (layout == 0) {
            // Guards against a backup taken too late. If it held the moved positions, the
            // comparison of raw words above would still pass, but this one with the elements read
            // before the moves would fail.
            EXPECT_EQ(now["elements"], original["elements"]);
        }
    }
    http_post(port, "/api/editor/layout", R"({"layout": 0})");
    // Nothing was saved in this test, so the count can be 0 only if the restored positions equal
    // the stored ones.
    EXPECT_EQ(editor()["unsaved"], 0) << "restored positions are what the flight controller stores";
}

TEST_F(PreviewEditor, AnElementOnTheSixteenthSdRowIsMarked) {
    ASSERT_NO_FATAL_FAILURE(start_fc(INAV));
    ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[0]));
    // To row 13, away from the timer INAV's layout has on row 15.
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 7, "column": 2, "row": 13})"))["ok"], true);
    ASSERT_TRUE(element_at(INAV.element, 2, 13));
    // The move went over HTTP and not through the page, so the page needs a moment to draw the box
    // at its new place before it is clicked.
    sleep_ms(600);
    nlohmann::json at = cell_on_page(2, 13);
    ASSERT_TRUE(browser_do(&chromium, {{"op", "drag"}, {"from", {at["x"], at["y"]}}, {"to", {at["x"], at["y"]}}, {"steps", 1}}).value("ok", false));
    // Down, one cell a key, to row 15: below the 15 rows the SD grid shows.
    for (int row = 13; row < 15; row++) {
        ASSERT_TRUE(browser_do(&chromium, {{"op", "key"}, {"key", "ArrowDown"}}).value("ok", false));
        // Waits after each key, so the next one starts from row 14 and not from a position still
        // on its way.
        ASSERT_TRUE(element_at(INAV.element, 2, row + 1)) << editor()["message"];
    }
    nlohmann::json said = wait_text("#editor-warnings", "OSD_FLYMODE \"ANGL\" is on row 15 \\(the 16th\\), which the SD grid does not show");
    EXPECT_TRUE(said.value("ok", false)) << said.dump();
    nlohmann::json marked = eval("document.querySelector('.part.outside[data-index=\"7\"]') !== null");
    EXPECT_TRUE(marked.get<bool>()) << "the box is not marked";
    // Rows count from 0, so row 16 is the first beyond the 16-row canvas. Row 15 was accepted with
    // a warning, while this one is refused.
    nlohmann::json refused = nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 7, "column": 3, "row": 16})"));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["message"].get<std::string>().find("outside the flight controller's 30 x 16 canvas"), std::string::npos)
        << refused.dump();
}

}  // namespace

namespace {

TEST_F(PreviewEditor, ArduPilotIsShownReadOnlyAndNothingIsWritten) {
    // The last three values only fill the struct; this test drags nothing.
    const firmware_case ardupilot = {"ArduPilot", "ARDU", "4.5.1", "45", 0, 1, 1};
    ASSERT_NO_FATAL_FAILURE(start_fc(ardupilot));
    ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[0]));
    EXPECT_TRUE(wait_text("#editor-status", "Read-only: ArduPilot acknowledges OSD layout writes over MSP without applying them")
                    .value("ok", false));
    // Sent straight to the server, so the refusal is shown to come from there and not just from
    // the page.
    nlohmann::json refused = nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 0, "column": 2, "row": 2})"));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["message"].get<std::string>().find("read-only"), std::string::npos) << refused.dump();
    EXPECT_EQ(fc_count("85"), 0) << "a layout write went to ArduPilot";
}

TEST_F(PreviewEditor, ImportShowsTheChangesByNameBeforeWritingThem) {
    ASSERT_NO_FATAL_FAILURE(start_fc(INAV));
    ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[1]));
    // Downloaded before the two moves, so importing the file later asks for exactly those two to
    // be taken back.
    nlohmann::json saved = browser_do(&chromium, {{"op", "download"}, {"selector", "#download-layout"}, {"dir", dir + "/downloads"}});
    ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
    nlohmann::json file = nlohmann::json::parse(file_text(saved["path"]), nullptr, false);
    ASSERT_TRUE(file.is_object() && file.contains("positions")) << file_text(saved["path"]).substr(0, 300);
    EXPECT_EQ(file["positions"]["elements"][7]["name"], "OSD_FLYMODE");
    // The positions the import must bring back, noted before the moves overwrite them.
    nlohmann::json flymode = element(7), speed = element(13);
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 7, "column": 18, "row": 12})"))["ok"], true);
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 13, "column": 5, "row": 4})"))["ok"], true);
    const int sets_before = fc_count("255");

    ASSERT_TRUE(browser_do(&chromium, {{"op", "upload"}, {"selector", "#import-file"}, {"path", saved["path"]}}).value("ok", false));
    nlohmann::json listed = wait_text("#plan-list", "OSD_FLYMODE: column 18, row 12 \u2192 column 13, row 2");
    ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
    EXPECT_NE(listed["text"].get<std::string>().find("OSD_GPS_SPEED: column 5, row 4"), std::string::npos) << listed.dump();
    // One more request is allowed because INAV's status request is counted under 255 too; writing
    // both listed changes would exceed it.
    EXPECT_LE(fc_count("255"), sets_before + 1) << "the list was written before it was confirmed";
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#plan-apply"}}).value("ok", false));
    // Two and not the whole layout: elements that already stand where the file has them are left
    // out of the plan.
    EXPECT_TRUE(wait_text("#editor-message", "^2 of 2 changes written", 20000).value("ok", false));
    EXPECT_TRUE(element_at(7, flymode["column"], flymode["row"]));
    EXPECT_TRUE(element_at(13, speed["column"], speed["row"]));
}

}  // namespace

namespace {

TEST_F(PreviewEditor, ALayoutKeptForTheHdGridFitsIntoSd) {
    ASSERT_NO_FATAL_FAILURE(start_fc(BETAFLIGHT));
    ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[0]));
    ASSERT_EQ(editor()["fc"]["columns"], 60);
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/move", R"({"index": 8, "column": 40, "row": 16})"))["ok"], true);
    ASSERT_EQ(nlohmann::json::parse(http_post(port, "/api/editor/keep"))["ok"], true);
    // The kept layout is filed under the size of its grid, in the out folder that the second
    // preview is also given.
    EXPECT_NE(file_text(out + "/osd-grid-layouts.json").find("\"60 x 22\""), std::string::npos);
    // The same flight controller, started again without the relay's HD switch: SD.
    stop_all();
    std::string config = dir + "/sd.json";
    std::ofstream(config) << "{\"disable_betaflight_hd\": true}\n";
    ASSERT_NO_FATAL_FAILURE(start_fc(BETAFLIGHT));
    ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[0], {"--config", config}));
    ASSERT_EQ(editor()["fc"]["columns"], 30);
    // The position before fitting, which the list shows to the left of the arrow.
    nlohmann::json start = element(8);
    ASSERT_NO_FATAL_FAILURE(click_when_enabled("#editor-fit"));
    // 7 cells wide, 40 of 53 columns of room -> 17 of 23; row 16 of 21 -> 11 of 15.
    nlohmann::json listed = wait_text("#plan-list", "OSD_CRAFT_NAME: column " + std::to_string(start["column"].get<int>()) + ", row " +
                                                        std::to_string(start["row"].get<int>()) + " \u2192 column 17, row 11");
    ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
    // The plan may list only elements that change, so this one must not appear in it.
    EXPECT_EQ(listed["text"].get<std::string>().find("OSD_RSSI_VALUE"), std::string::npos)
        << "an element at its edge distance was moved: " << listed.dump();
    ASSERT_TRUE(browser_do(&chromium, {{"op", "click"}, {"selector", "#plan-apply"}}).value("ok", false));
    // The room is the canvas less the element's size. Across, 60 - 7 = 53 becomes 30 - 7 = 23, and
    // 40 * 23 / 53 is about 17.4; down, 22 - 1 = 21 becomes 16 - 1 = 15, and 16 * 15 / 21 is about
    // 11.4.
    EXPECT_TRUE(element_at(8, 17, 11));
}

}  // namespace

namespace {

TEST_F(PreviewEditor, AWriteThatDoesNotReadBackIsUndoneAndSaidSo) {
    for (const firmware_case *c : {&BETAFLIGHT, &INAV}) {
        SCOPED_TRACE(c->name);
        // With this option a move does not hold on the flight controller, so it is the editor's
        // reading back that has to notice.
        ASSERT_NO_FATAL_FAILURE(start_fc(*c, {"--drop-layout-writes"}));
        ASSERT_NO_FATAL_FAILURE(open_editor(WINDOW_SIZES[1]));
        nlohmann::json before = element(c->element);
        ASSERT_FALSE(before.is_null());
        nlohmann::json from = cell_on_page(before["column"], before["row"]), to = cell_on_page(c->to_column, c->to_row);
        ASSERT_TRUE(browser_do(&chromium, {{"op", "drag"}, {"from", {from["x"], from["y"]}}, {"to", {to["x"], to["y"]}}}).value("ok", false));
        nlohmann::json said = wait_text("#editor-message", "but the flight controller reads back .*; the write was undone\\.");
        EXPECT_TRUE(said.value("ok", false)) << said.dump();
        EXPECT_TRUE(element_at(c->element, before["column"], before["row"])) << "the page shows a move that did not hold";
        EXPECT_EQ(editor()["unsaved"], 0);
        // The failed move must leave no undo step, or a later undo would write a position for a
        // move that did not happen.
        EXPECT_EQ(editor()["undo"], 0) << "a failed write can be undone";
        stop_all();
    }
}

}  // namespace
