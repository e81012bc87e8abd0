// SPDX-License-Identifier: GPL-3.0-or-later
// Toasts: text, queue, rows 8 to 5 and the 3-second and 1-second rules, on a
// clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "common/config_report.h"
#include "overlay/character_maps.h"
#include "overlay/toast.h"
#include "tests/common/scratch_root.h"

namespace {

// Drives the toast queue and its drawing on the overlay map with a clock that stands still until a
// test moves it. set_time fills the global time, the toast code reads it through test_clock, and
// tick_at runs one do_toast pass at a given second; row and queued then read back the cells and
// the list. The ToastConfig tests go without the fixture: they put a config.json in a scratch root
// and reset the shared config and toast state themselves.
timespec test_clock_now{};
timespec test_clock() { return test_clock_now; }
// Adds 0.5 before the cast so that a fraction with no exact double still gives the intended
// nanoseconds: 1000.4 leaves 399999999.99998, which would otherwise be cut to 399999999 instead of
// 400000000.
void set_time(double seconds) {
    test_clock_now.tv_sec = static_cast<time_t>(seconds);
    test_clock_now.tv_nsec = static_cast<long>((seconds - static_cast<double>(test_clock_now.tv_sec)) * 1e9 + 0.5);
}

class Toasts : public ::testing::Test {
protected:
    void SetUp() override {
        toast_forget_for_testing();
        toast_set_clock_for_testing(test_clock);
        clear_all_character_maps();
        // Starts away from zero because a shown_at of 0 seconds marks a toast not drawn yet.
        set_time(1000);
    }
    void TearDown() override {
        toast_forget_for_testing();
        toast_set_clock_for_testing(nullptr);
    }
    // Reads 20 columns, one more than the longest text, so a missed cut would show. Trailing empty
    // cells are dropped, which makes a blank row equal to "".
    static std::string row(int r) {
        std::string s;
        for (int x = 0; x < 20; ++x) s += static_cast<char>(overlay_character_map.cells[character_map_index(x, r)]);
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    // Calls do_toast directly, past the half-second limit that toast_tick applies, so each call
    // draws.
    static void tick_at(double seconds) {
        set_time(seconds);
        do_toast(overlay_write_text);
    }
    static int queued() {
        int n = 0;
        for (toast_node *t = bottomStackPointer; t != nullptr; t = t->next) ++n;
        return n;
    }
};

TEST_F(Toasts, TextIsUpperCasedAndCutAt19) {
    // There is no terminating zero: the precision in %.4s is what stops the read, and the x must
    // not appear.
    const char lower[5] = {'b', 't', 'f', 'l', 'x'};
    ASSERT_EQ(toast("FC %.4s", lower), 1);
    ASSERT_EQ(toast("FHD MENU SWITCH %c", 4), 1);
    ASSERT_EQ(toast("%s", "abcdefghijklmnopqrstuvwxyz"), 1);
    // The characters next to a-z and A-Z in ASCII, to catch an upper-casing range that is one too
    // wide.
    ASSERT_EQ(toast("{z}~`a@[%d", 5), 1);
    EXPECT_STREQ(bottomStackPointer->text, "FC BTFL");
    EXPECT_STREQ(bottomStackPointer->next->text, "FHD MENU SWITCH \x04");
    EXPECT_STREQ(bottomStackPointer->next->next->text, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_STREQ(topStackPointer->text, "{Z}~`A@[5");
    EXPECT_EQ(topStackPointer->shown_at.tv_sec, 0);
    EXPECT_EQ(topStackPointer->next, nullptr);
}

TEST_F(Toasts, PopEmptiesHeadAndTail) {
    EXPECT_EQ(toast_pop(), 0);
    toast("ONE");
    toast("TWO");
    EXPECT_EQ(toast_pop(), 1);
    EXPECT_STREQ(bottomStackPointer->text, "TWO");
    EXPECT_EQ(toast_pop(), 1);
    // Both ends must be cleared with the last toast, or the tail would still point at one that has
    // left the queue.
    EXPECT_EQ(bottomStackPointer, nullptr);
    EXPECT_EQ(topStackPointer, nullptr);
}

TEST_F(Toasts, FiveAtOnceShowFourThenMoveDown) {
    for (const char *t : {"T1", "T2", "T3", "T4", "T5"}) toast("%s", t);
    tick_at(1000);
    EXPECT_EQ(row(8), "T1");
    EXPECT_EQ(row(7), "T2");
    EXPECT_EQ(row(6), "T3");
    EXPECT_EQ(row(5), "T4");
    EXPECT_EQ(bottomStackPointer->next->next->next->next->shown_at.tv_sec, 0);  // T5 not drawn yet
    tick_at(1003.0);  // exactly 3 s: not yet
    EXPECT_EQ(row(8), "T1");
    // T1 to T4 were all stamped at 1000 and are all past 3 seconds, yet only T1 goes because of
    // the gap required between removals. The others move down in the same pass, which leaves room
    // for T5.
    tick_at(1003.5);
    EXPECT_EQ(row(8), "T2");
    EXPECT_EQ(row(7), "T3");
    EXPECT_EQ(row(6), "T4");
    EXPECT_EQ(row(5), "T5");
    EXPECT_EQ(queued(), 4);
}

TEST_F(Toasts, SingleToastGoesAfterThreeSecondsAndRowsStayBlank) {
    toast("HELLO");
    double t = 1000;
    tick_at(t);
    EXPECT_EQ(row(8), "HELLO");
    for (t = 1000.5; t <= 1003.0; t += 0.5) {
        tick_at(t);
        EXPECT_EQ(row(8), "HELLO") << t;
    }
    tick_at(1003.5);
    EXPECT_EQ(queued(), 0);
    for (int r = 5; r <= 8; ++r) EXPECT_EQ(row(r), "") << r;
    overlay_write_text(0, 8, "JUNK", 4);
    tick_at(1004);
    EXPECT_EQ(row(8), "");  // blank rows are written at every tick
}

TEST_F(Toasts, RemovalsAreMoreThanOneSecondApart) {
    toast("A");
    toast("B");
    std::vector<double> removed;
    int before = 2;
    // Steps of 0.25 are exact in binary, so the limits are hit precisely. A goes at 1003.25, the
    // first tick past 3 seconds; B is as old but must wait, and 1004.25 is exactly one second
    // later, so 1004.5 is the earliest tick for it.
    for (double t = 1000; t < 1010; t += 0.25) {
        tick_at(t);
        if (queued() < before) removed.push_back(t);
        before = queued();
    }
    // Had both gone in one tick, the loop would have noted a single time and this count would be
    // 1.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_DOUBLE_EQ(removed[0], 1003.25);
    EXPECT_GT(removed[1] - removed[0], 1.0);
}

TEST_F(Toasts, TickRunsEveryHalfSecondOfLoopTime) {
    toast("X");
    timespec loop_now{1000, 0};
    toast_tick(loop_now);  // the last tick starts at zero: the first pass ticks
    EXPECT_EQ(row(8), "X");
    clear_all_character_maps();
    set_time(1000.4);
    toast_tick({1000, 400000000});
    EXPECT_EQ(row(8), "");
    // One nanosecond past half a second since the first pass; the cleared row shows whether a pass
    // ran.
    toast_tick({1000, 500000001});
    EXPECT_EQ(row(8), "X");
}

TEST_F(Toasts, QueueIsBounded) {
    for (int i = 0; i < TOAST_QUEUE_LIMIT; ++i) ASSERT_EQ(toast("N%d", i), 1);
    EXPECT_EQ(toast("ONE TOO MANY"), 0);
    // The refused toast left the tail alone. N31 is the last of 32, so this text has to change
    // along with TOAST_QUEUE_LIMIT.
    EXPECT_STREQ(topStackPointer->text, "N31");
    toast_pop();
    EXPECT_EQ(toast("ROOM AGAIN"), 1);
}

TEST_F(Toasts, WriteTextStaysInsideTheOverlay) {
    overlay_write_text(57, 3, "ABCDE", 5);
    EXPECT_EQ(overlay_character_map.cells[character_map_index(57, 3)], 'A');
    EXPECT_EQ(overlay_character_map.cells[character_map_index(59, 3)], 'C');
    EXPECT_EQ(overlay_character_map.cells[character_map_index(0, 4)], 0);  // no wrap into the next column's row
    overlay_write_text(0, 22, "Z", 1);
    // The first two characters fall on columns -2 and -1 and are dropped; Z lands on column 0.
    overlay_write_text(-2, 0, "\xC8YZ", 3);
    EXPECT_EQ(overlay_character_map.cells[character_map_index(0, 0)], 'Z');
    // Where char is signed, 0xC8 is -56 and would widen to 0xFFC8 in a 16-bit cell unless it is
    // taken as unsigned first.
    overlay_write_text(1, 0, "\xC8", 1);
    EXPECT_EQ(overlay_character_map.cells[character_map_index(1, 0)], 0xC8);  // bytes are codes 0-255
}

TEST(ToastConfig, HideDiagnosticsSilencesEverything) {
    scratch_root root;
    scratch_root_create(&root);
    scratch_root_write(&root, "/opt/etc/package-config/varnel/config.json", R"({"hide_diagnostics": true})");
    config_forget_for_testing();
    toast_forget_for_testing();
    clear_all_character_maps();
    toast_load_config();
    EXPECT_EQ(toast_enabled, 0);
    EXPECT_EQ(toast("FAKEHD ENABLED"), 0);
    EXPECT_EQ(bottomStackPointer, nullptr);
    overlay_write_text(0, 8, "KEEP", 4);
    do_toast(overlay_write_text);
    EXPECT_EQ(overlay_character_map.cells[character_map_index(0, 8)], 'K');  // not even cleared
    toast_forget_for_testing();
    config_forget_for_testing();
    scratch_root_remove(&root);
}

// The start-up toasts of config.json's problems: shortened, read top to
// bottom on the screen (setting, then what is wrong), and only when
// diagnostics are shown.
TEST(ToastConfig, ProblemsOfTheFileRaiseDiagnosticToasts) {
    // Position 1:22 is the closing brace right after the extra comma, and +1 counts the problems
    // beyond the one named. The standard error check below goes by the names "clean file" and "air
    // unit...", so renaming those cases changes what it expects.
    struct {
        const char *name;
        const char *file;  // null: no file
        std::vector<std::string> expected;
    } cases[] = {
        {"clean file", R"({"fakehd_rows": "WWWWWWCCWWWWWWWD"})", {}},
        {"no file", nullptr, {}},
        {"two problems", R"({"fakehd_enabel": true, "rec_enabled": 1})", {"FAKEHD_ENABEL", "UNKNOWN SETTING +1"}},
        {"long name", R"({"show_au_data_modem_part1_raw": 1})", {"SHOW_AU_DATA_MODEM_", "WRONG TYPE"}},
        {"air unit settings are not the goggles' business", R"({"fast_serial": 1})", {}},
        {"invalid JSON", "{\"rec_enabled\": true,}", {"CONFIG JSON 1:22", "EXTRA COMMA", "ALL DEFAULTS"}},
        {"hidden", R"({"hide_diagnostics": true, "rec_enabled": "true"})", {}},
    };
    for (const auto &c : cases) {
        scratch_root root;
        scratch_root_create(&root);
        if (c.file != nullptr) scratch_root_write(&root, "/opt/etc/package-config/varnel/config.json", c.file);
        config_forget_for_testing();
        config_report_forget_for_testing();
        toast_forget_for_testing();
        ::testing::internal::CaptureStderr();
        toast_load_config();
        toast_config_problems();
        const std::string said = ::testing::internal::GetCapturedStderr();
        // As the screen shows them, from the top row down.
        clear_all_character_maps();
        // The first toast queued lands on row 8, the lowest, so a message reads downwards only if
        // its last line was queued first.
        do_toast(overlay_write_text);
        std::vector<std::string> shown;
        for (int row = 5; row <= 8; ++row) {
            std::string line;
            for (int column = 0; column < 19; ++column) {
                char code = static_cast<char>(overlay_character_map.cells[character_map_index(column, row)]);
                if (code != 0) line += code;
            }
            // Two lines fill only rows 7 and 8; the empty rows above them are left out of the
            // comparison.
            if (!line.empty()) shown.push_back(line);
        }
        EXPECT_EQ(shown, c.expected) << c.name;
        // Standard error says it whether the toast is shown or not.
        EXPECT_EQ(said.empty(), c.file == nullptr || std::string(c.name) == "clean file" ||
                                    std::string(c.name).rfind("air unit", 0) == 0)
            << c.name;
        toast_forget_for_testing();
        config_forget_for_testing();
        scratch_root_remove(&root);
    }
}

}  // namespace
