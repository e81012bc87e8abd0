// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD remap: where SD cells land in the HD map for each row and column
// letter, the menu switch and its blanking, layout debug, and the settings.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/config.h"
#include "overlay/character_maps.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"
#include "overlay/toast.h"
#include "tests/common/scratch_root.h"

namespace {

constexpr const char *CONFIG_PATH = "/opt/etc/package-config/varnel/config.json";
// The code taken for the menu switch when the settings name no other.
constexpr uint16_t MENU_SWITCH = 4;

struct cell {
    int x, y;
};

// Returns the texts in list order and leaves the list empty. They are copied into strings in a
// first pass, before the pops take the nodes away.
std::vector<std::string> drain_toasts() {
    std::vector<std::string> texts;
    for (toast_node *node = bottomStackPointer; node != nullptr; node = node->next) texts.emplace_back(node->text);
    while (toast_pop()) {
    }
    return texts;
}

class FakehdTest : public ::testing::Test {
protected:
    // The settings, the FakeHD state and the toasts are globals, so they are cleared before and
    // after each test. Tests that loop over several configurations call TearDown() and SetUp() by
    // hand to get the same fresh start for each case.
    void SetUp() override {
        scratch_root_create(&root);
        config_forget_for_testing();
        fakehd_forget_for_testing();
        drain_toasts();
        memset(&sd, 0, sizeof sd);
        memset(&hd, 0, sizeof hd);
    }
    void TearDown() override {
        config_forget_for_testing();
        fakehd_forget_for_testing();
        drain_toasts();
        scratch_root_remove(&root);
    }
    // The file has to be in place before the load. Settings left out of json get their defaults,
    // so "{}" gives the default layout.
    void configure(const std::string &json) {
        scratch_root_write(&root, CONFIG_PATH, json);
        load_fakehd_config();
    }
    uint16_t &sd_at(int x, int y) { return sd.cells[character_map_index(x, y)]; }
    uint16_t &hd_at(int x, int y) { return hd.cells[character_map_index(x, y)]; }
    void remap() { fakehd_map_sd_character_map_to_hd(sd.cells, hd.cells); }
    // Where one code alone in the SD area lands; {-1,-1} when nowhere.
    cell landing_of(int x, int y) {
        // Clears both maps, so anything a test placed by hand is gone after a call. The remembered
        // menu switch position is not touched.
        memset(&sd, 0, sizeof sd);
        memset(&hd, 0, sizeof hd);
        sd_at(x, y) = 'A';
        remap();
        cell found{-1, -1};
        int count = 0;
        for (int cx = 0; cx < CHARACTER_MAP_COLUMNS; ++cx)
            for (int cy = 0; cy < CHARACTER_MAP_ROWS; ++cy)
                if (hd_at(cx, cy) != 0) {
                    // EXPECT and not ASSERT, because the ASSERT macros return without a value and
                    // so do not compile in a function that returns a cell.
                    EXPECT_EQ(hd_at(cx, cy), 'A');
                    found = {cx, cy};
                    ++count;
                }
        EXPECT_LE(count, 1);
        return found;
    }

    scratch_root root;
    character_map sd;
    character_map hd;
};

// A macro and not a function, so that a failure is reported at the line of the check that asked
// for it.
#define EXPECT_LANDS(sx, sy, hx, hy)            \
    do {                                        \
        cell got = landing_of(sx, sy);          \
        EXPECT_EQ(got.x, hx) << "SD x " << sx << " y " << sy; \
        EXPECT_EQ(got.y, hy) << "SD x " << sx << " y " << sy; \
    } while (0)

// Traced for (29, 15): row letter D adds 12 to the column, giving 41, and the default vertical
// table "S" moves row 15 to 21. For (12, 3), letter W adds 15 to the middle third, giving 27, and
// row 3 stays.
TEST_F(FakehdTest, DefaultLayoutPlacesCornersAndMiddleRows) {
    configure("{}");
    EXPECT_LANDS(0, 0, 0, 0);
    EXPECT_LANDS(29, 15, 41, 21);  // row letter D
    EXPECT_LANDS(15, 6, 30, 9);    // row letter C
    EXPECT_LANDS(12, 3, 27, 3);    // row letter W
}

// The lock moves the SD area as one block by 15 columns and 3 rows, so (29, 15) lands on (44, 18).
// The letters set here would have put (0, 0) on (30, 6) instead.
TEST_F(FakehdTest, LockCentrePlacesOneBlockWhateverTheLetters) {
    configure(R"({"fakehd_lock_center": true, "fakehd_rows": "RRRRRRRRRRRRRRRR", "fakehd_columns": "B"})");
    EXPECT_LANDS(0, 0, 15, 3);
    EXPECT_LANDS(29, 15, 44, 18);
}

// HD columns for SD columns 0, 9, 10, 14, 15, 19, 20, 29 under each row letter.
struct row_letter_case {
    char letter;
    int hd_columns[8];
} const row_letter_cases[] = {
    {'L', {0, 9, 10, 14, 15, 19, 20, 29}},  {'C', {15, 24, 25, 29, 30, 34, 35, 44}},
    {'R', {30, 39, 40, 44, 45, 49, 50, 59}}, {'D', {12, 21, 22, 26, 27, 31, 32, 41}},
    {'F', {10, 19, 20, 24, 35, 39, 40, 49}}, {'T', {0, 9, 10, 14, 45, 49, 50, 59}},
    {'W', {0, 9, 25, 29, 30, 34, 50, 59}},   {'l', {0, 9, 25, 29, 30, 34, 50, 59}},  // unknown: W
};

class FakehdRowLetter : public FakehdTest, public ::testing::WithParamInterface<row_letter_case> {};

TEST_P(FakehdRowLetter, ChoosesHorizontalTable) {
    const int sd_columns[8] = {0, 9, 10, 14, 15, 19, 20, 29};
    const row_letter_case &c = GetParam();
    configure(std::string(R"({"fakehd_columns": "T", "fakehd_rows": ")") + std::string(16, c.letter) + "\"}");
    for (int k = 0; k < 8; ++k) EXPECT_LANDS(sd_columns[k], 2, c.hd_columns[k], 2);
}

INSTANTIATE_TEST_SUITE_P(Letters, FakehdRowLetter, ::testing::ValuesIn(row_letter_cases),
                         [](const ::testing::TestParamInfo<row_letter_case> &param_info) {
                             const char letter = param_info.param.letter;
                             return std::string(1, letter) + (islower(letter) ? "_lower" : "");
                         });

// HD rows for SD rows 0, 4, 5, 9, 10, 15 under each column setting.
struct column_case {
    const char *name;
    const char *columns;
    int hd_rows[6];
} const column_cases[] = {
    {"T", "T", {0, 4, 5, 9, 10, 15}},
    {"M", "M", {3, 7, 8, 12, 13, 18}},
    {"B", "B", {6, 10, 11, 15, 16, 21}},
    {"S", "S", {0, 4, 8, 12, 16, 21}},
    {"lower_b_is_not_B", "bottom", {0, 4, 8, 12, 16, 21}},
    {"empty", "", {0, 4, 8, 12, 16, 21}},
    {"only_the_first_letter_counts", "Mxyz", {3, 7, 8, 12, 13, 18}},
};

class FakehdColumnLetter : public FakehdTest, public ::testing::WithParamInterface<column_case> {};

TEST_P(FakehdColumnLetter, ChoosesVerticalTable) {
    const int sd_rows[6] = {0, 4, 5, 9, 10, 15};
    const column_case &c = GetParam();
    configure(std::string(R"({"fakehd_rows": "LLLLLLLLLLLLLLLL", "fakehd_columns": ")") + c.columns + "\"}");
    for (int k = 0; k < 6; ++k) EXPECT_LANDS(3, sd_rows[k], 3, c.hd_rows[k]);
}

INSTANTIATE_TEST_SUITE_P(Letters, FakehdColumnLetter, ::testing::ValuesIn(column_cases),
                         [](const ::testing::TestParamInfo<column_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

TEST_F(FakehdTest, RowsBeyondSixteenLettersAreIgnored) {
    configure(R"({"fakehd_rows": "LLLLLLLLLLLLLLLLRRRR"})");
    EXPECT_LANDS(29, 15, 29, 21);  // row 15 still L
}

TEST_F(FakehdTest, ShortRowsUseWideTableForEveryMissingRow) {
    configure(R"({"fakehd_rows": "RC"})");
    EXPECT_LANDS(0, 0, 30, 0);      // R
    EXPECT_LANDS(0, 1, 15, 1);      // C
    EXPECT_LANDS(12, 2, 27, 2);     // first row past the end: W
    EXPECT_LANDS(29, 15, 59, 21);   // W, not the default D (41)
    EXPECT_LANDS(0, 7, 0, 10);      // W, not the default C (15)
}

TEST_F(FakehdTest, EmptySdAreaLeavesHdMapUntouched) {
    configure("{}");
    // No cell starts at 0, so even writing an empty code would show. The remap copies non-empty SD
    // cells and clears nothing, which leaves emptying the HD map between frames to its caller.
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) hd.cells[i] = static_cast<uint16_t>(i + 1);
    character_map before = hd;
    remap();
    EXPECT_EQ(memcmp(&before, &hd, sizeof hd), 0);
    // Cells outside the SD area are not read either.
    sd_at(30, 0) = 'X';
    sd_at(0, 16) = 'X';
    remap();
    EXPECT_EQ(memcmp(&before, &hd, sizeof hd), 0);
}

// The digit is the SD column modulo 10, so column 23 shows '3'. It is written into the SD map too,
// not just the HD map, and a cell that already holds a code keeps it.
TEST_F(FakehdTest, LayoutDebugFillsEmptySdCellsWithColumnDigits) {
    configure(R"({"fakehd_layout_debug": true, "fakehd_rows": "LLLLLLLLLLLLLLLL", "fakehd_columns": "T"})");
    sd_at(7, 3) = 'Q';
    remap();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x) {
            uint16_t expected = (x == 7 && y == 3) ? 'Q' : static_cast<uint16_t>('0' + x % 10);
            ASSERT_EQ(sd_at(x, y), expected) << x << "," << y;
            ASSERT_EQ(hd_at(x, y), expected) << x << "," << y;  // L and T: same place
        }
    EXPECT_EQ(hd_at(30, 0), 0);
    EXPECT_EQ(sd_at(30, 0), 0);  // outside the SD area
}

// The position of the switch is remembered across frames and survives fakehd_reset(). A frame
// without the code at that position is taken for a menu and centred by 15 columns and 3 rows; once
// the code is back there, the row and column tables apply again.
TEST_F(FakehdTest, MenuSwitchFoundLowestRightmostAndCentresWhileMissing) {
    configure("{}");
    sd_at(5, 2) = MENU_SWITCH;
    sd_at(20, 10) = MENU_SWITCH;
    sd_at(0, 0) = 'A';
    remap();
    EXPECT_EQ(fakehd_menu_switch_x, 20);
    EXPECT_EQ(fakehd_menu_switch_y, 10);
    EXPECT_EQ(hd_at(0, 0), 'A');  // tables in the frame that found it
    fakehd_reset();
    EXPECT_EQ(fakehd_menu_switch_x, 20);

    // The flight controller shows its menu: the switch is gone from (20, 10).
    sd_at(20, 10) = 0;
    // The remap does not clear old codes, so without this the 'A' of the earlier frame would still
    // stand at (0, 0).
    memset(&hd, 0, sizeof hd);
    remap();
    EXPECT_EQ(hd_at(15, 3), 'A');                  // centred
    EXPECT_EQ(hd_at(5 + 15, 2 + 3), MENU_SWITCH);  // the other occurrence, centred too
    EXPECT_EQ(hd_at(0, 0), 0);

    sd_at(20, 10) = MENU_SWITCH;
    memset(&hd, 0, sizeof hd);
    remap();
    EXPECT_EQ(hd_at(0, 0), 'A');  // tables again
    // By the tables, column 20 goes to 50 and row 10 to 16.
    EXPECT_EQ(hd_at(50, 16), MENU_SWITCH);
    EXPECT_EQ(fakehd_menu_switch_x, 20);
}

struct hide_case {
    int sd_column;  // row letter W: SD 20-29 -> HD 50-59
    int first_blank, last_blank;
};

class FakehdHideSwitch : public FakehdTest, public ::testing::WithParamInterface<hide_case> {};

TEST_P(FakehdHideSwitch, BlanksSwitchAndCellsRightOfItUpToColumn58) {
    const hide_case &c = GetParam();
    configure(R"({"fakehd_hide_menu_switch": true, "fakehd_columns": "T"})");
    for (int x = 44; x < 60; ++x) hd_at(x, 1) = 'Z';
    sd_at(c.sd_column, 1) = MENU_SWITCH;
    remap();
    for (int x = 44; x < 60; ++x) {
        uint16_t expected = (x >= c.first_blank && x <= c.last_blank) ? 0 : 'Z';
        EXPECT_EQ(hd_at(x, 1), expected) << "HD column " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(SdColumns, FakehdHideSwitch,
                         ::testing::Values(hide_case{27, 57, 58}, hide_case{29, 59, 59}, hide_case{20, 50, 55}),
                         [](const ::testing::TestParamInfo<hide_case> &param_info) {
                             return "sd_column_" + std::to_string(param_info.param.sd_column);
                         });

TEST_F(FakehdTest, WithoutHideTheSwitchIsDrawn) {
    configure("{}");
    sd_at(29, 1) = MENU_SWITCH;
    remap();
    EXPECT_EQ(hd_at(59, 1), MENU_SWITCH);
}

// The toasts come in a fixed order, enabling first. Code 65 is shown as the letter 'A', and the
// remap then looks for 65 in place of the default code.
TEST_F(FakehdTest, SettingsSwitchOnAndRaiseTheirToasts) {
    configure(R"({"fakehd_enable": true, "fakehd_menu_switch": 65})");
    EXPECT_EQ(fakehd_is_enabled(), 1);
    EXPECT_EQ(drain_toasts(), (std::vector<std::string>{"FAKEHD ENABLED", "FHD MENU SWITCH A"}));
    sd_at(3, 3) = 65;
    remap();
    EXPECT_EQ(fakehd_menu_switch_x, 3);
    EXPECT_EQ(fakehd_menu_switch_y, 3);
}

// A code is shown as a character if it is printable, as 126 is with '~'. The control code 7 and
// values outside the character range, such as 600 and -1, are shown as numbers.
TEST_F(FakehdTest, AMenuSwitchCodeThatIsNoLetterIsToastedAsItsNumber) {
    struct {
        const char *config;
        const char *toast;
    } cases[] = {
        {R"({"fakehd_menu_switch": 600})", "FHD MENU SWITCH 600"},
        {R"({"fakehd_menu_switch": -1})", "FHD MENU SWITCH -1"},
        {R"({"fakehd_menu_switch": 7})", "FHD MENU SWITCH 7"},
        {R"({"fakehd_menu_switch": 126})", "FHD MENU SWITCH ~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        config_forget_for_testing();
        fakehd_forget_for_testing();
        configure(c.config);
        EXPECT_EQ(drain_toasts(), (std::vector<std::string>{c.toast}));
    }
}

// A value of the wrong type counts as missing: the string "true" does not enable FakeHD and the
// number 1 does not lock the centre. A menu switch of 0 keeps the default too; 0 is the code of an
// empty cell. Settings that are not taken raise no toast.
TEST_F(FakehdTest, MissingOrMistypedSettingsKeepDefaults) {
    configure(R"({"fakehd_enable": "true", "fakehd_menu_switch": 0, "fakehd_lock_center": 1,
                  "fakehd_rows": 5, "fakehd_columns": null})");
    EXPECT_EQ(fakehd_is_enabled(), 0);
    EXPECT_TRUE(drain_toasts().empty());
    EXPECT_LANDS(29, 15, 41, 21);  // default rows, "S", no lock
    sd_at(9, 9) = 4;               // code 4 still the switch
    remap();
    EXPECT_EQ(fakehd_menu_switch_x, 9);
}

TEST_F(FakehdTest, EnableDisableQuery) {
    fakehd_enable();
    EXPECT_EQ(fakehd_is_enabled(), 1);
    EXPECT_EQ(fakehd_enabled, 1);
    fakehd_disable();
    EXPECT_EQ(fakehd_is_enabled(), 0);
}

// The options message follows the same rule as compressed frames: 1 to 3 switch FakeHD off, other
// values leave it as it is. Resolution 3 gives the HD mode in either state, so the second call
// with 0 shows the difference: HD while FakeHD is on, SD once it is off.
TEST_F(FakehdTest, OptionsResolutionsOneToThreeSwitchFakehdOffUntilRestart) {
    struct case_t {
        uint8_t resolution;
        const display_mode *mode;
        int still_on;
    } cases[] = {{0, &hd_mode, 1}, {4, &hd_mode, 1}, {255, &hd_mode, 1},
                 {1, &mode_50x18, 0}, {2, &mode_50x18, 0}, {3, &hd_mode, 0}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.resolution));
        // Needed for each case, since a case with resolution 1 to 3 leaves FakeHD off for the next
        // one.
        fakehd_enable();
        set_options(0, c.resolution);
        EXPECT_EQ(fakehd_is_enabled(), c.still_on);
        EXPECT_EQ(osd_service.current_mode, c.mode);
        // Off stays off: the default resolution then means the SD mode.
        set_options(0, 0);
        EXPECT_EQ(fakehd_is_enabled(), c.still_on);
        EXPECT_EQ(osd_service.current_mode, c.still_on ? &hd_mode : &sd_mode);
    }
}

}  // namespace
