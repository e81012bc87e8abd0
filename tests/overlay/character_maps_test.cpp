// SPDX-License-Identifier: GPL-3.0-or-later
// The DisplayPort handlers that write the main map, and the display mode rule.
#include <gtest/gtest.h>

#include <cstring>

#include "overlay/character_maps.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"

namespace {

// Drives the handlers that write cells, clear the maps and choose the display mode by direct
// calls, then reads the results from global state: the three character maps and osd_service.
// Because that state outlives a test, SetUp forgets FakeHD, clears the maps and selects the SD
// grid before each one. The flight controller's variant is not reset there, so a test that sets it
// puts back four zero bytes itself. Modes are compared by address, not by their contents.
class CharacterMaps : public ::testing::Test {
protected:
    void SetUp() override {
        fakehd_forget_for_testing();
        clear_all_character_maps();
        osd_service.current_mode = &sd_mode;
    }
    void TearDown() override { fakehd_forget_for_testing(); }
    static uint16_t main_cell(int x, int y) { return main_character_map.cells[character_map_index(x, y)]; }
};

TEST_F(CharacterMaps, WritesOutsideTheCurrentGridAreDropped) {
    // For each grid, the first row is its last valid cell, and the other two are one column and
    // one row too far. On the 30 x 15 grid those are (29, 14), (30, 0) and (0, 15).
    struct write_case {
        display_mode *mode;
        int column, row;
        bool stored;
    } cases[] = {
        {&sd_mode, 29, 14, true},   {&sd_mode, 30, 0, false},   {&sd_mode, 0, 15, false},
        {&hd_mode, 59, 21, true},   {&hd_mode, 60, 0, false},   {&hd_mode, 0, 22, false},
        {&mode_50x18, 49, 17, true}, {&mode_50x18, 50, 0, false}, {&mode_50x18, 0, 18, false},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode->columns + 0 << "x" << c.mode->rows + 0 << " at " << c.column
                                        << "," << c.row);
        clear_all_character_maps();
        osd_service.current_mode = c.mode;
        write_character(static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row), 0x141);
        // Counting over the whole map also catches a bad write that lands in some other cell, such
        // as column 30 spilling into a neighbouring row.
        int stored = 0;
        for (uint16_t v : main_character_map.cells) stored += v == 0x141;
        EXPECT_EQ(stored, c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(main_cell(c.column, c.row), 0x141);
        }
    }
}

TEST_F(CharacterMaps, ResolutionSelectsTheModeByTheFlightControllersVariant) {
    // INAV alone sends 2, for its 60 x 22 canvas.
    const struct {
        const char *variant;
        uint8_t resolution;
        display_mode *mode;
    } cases[] = {
        {"\0\0\0\0", 0, &sd_mode}, {"\0\0\0\0", 1, &mode_50x18}, {"\0\0\0\0", 2, &mode_50x18},
        {"\0\0\0\0", 3, &hd_mode}, {"\0\0\0\0", 4, &sd_mode},    {"\0\0\0\0", 255, &sd_mode},
        {"BTFL", 2, &mode_50x18},    {"ULTR", 2, &mode_50x18},       {"INA\0", 2, &mode_50x18},
        {"INAV", 0, &sd_mode},       {"INAV", 1, &mode_50x18},       {"INAV", 2, &hd_mode},
        {"INAV", 3, &hd_mode},       {"INAV", 9, &sd_mode},
    };
    for (const auto &c : cases) {
        // Adding 0 turns the uint8_t into an int, which the message prints as a number and not as
        // a character.
        SCOPED_TRACE(testing::Message() << c.variant << " " << c.resolution + 0);
        // The variant is four raw bytes. A string copy would stop at the first zero and leave part
        // of the previous row's variant behind.
        memcpy(osd_service.fc_variant, c.variant, 4);
        // Starting from HD means that the rows expecting another mode pass only if the call really
        // changes it.
        osd_service.current_mode = &hd_mode;
        select_mode_for_resolution(c.resolution);
        EXPECT_EQ(osd_service.current_mode, c.mode);
    }
    memset(osd_service.fc_variant, 0, 4);
}

TEST_F(CharacterMaps, AVariantChangeRevisitsOnlyTheRulesOwnChoice) {
    select_mode_for_resolution(2);
    ASSERT_EQ(osd_service.current_mode, &mode_50x18);
    memcpy(osd_service.fc_variant, "INAV", 4);
    // No resolution is passed here: the 2 received earlier is judged again, and under INAV it
    // means HD, not 50 x 18.
    select_mode_for_variant_change();
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
    // A playback's mode is not the rule's to change.
    display_mode playback = hd_mode;
    // The copy has the same contents as hd_mode but another address, which is how a mode set from
    // elsewhere is told apart.
    osd_service.current_mode = &playback;
    memset(osd_service.fc_variant, 0, 4);
    select_mode_for_variant_change();
    EXPECT_EQ(osd_service.current_mode, &playback);
}

TEST_F(CharacterMaps, FakeHdKeepsTheHdModeUntilARealHdResolution) {
    fakehd_enable();
    // Without FakeHD a 0 would select the SD grid.
    select_mode_for_resolution(0);
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
    EXPECT_TRUE(fakehd_is_enabled());
    select_mode_for_resolution(7);
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
    select_mode_for_resolution(2);
    EXPECT_EQ(osd_service.current_mode, &mode_50x18);
    EXPECT_FALSE(fakehd_is_enabled());
}

TEST_F(CharacterMaps, ClearAndOptionsEmptyTheOsdMapsButNotTheOverlay) {
    using action = void (*)();
    const action actions[] = {[] { clear_screen(); }, [] { set_options(0, 3); }};
    for (action act : actions) {
        main_character_map.cells[5] = 1;
        fakehd_map.cells[6] = 2;
        overlay_character_map.cells[7] = 3;
        act();
        EXPECT_EQ(main_character_map.cells[5], 0);
        EXPECT_EQ(fakehd_map.cells[6], 0);
        EXPECT_EQ(overlay_character_map.cells[7], 3);
    }
    // SetUp selected SD, so HD can only come from the 3 given to set_options.
    EXPECT_EQ(osd_service.current_mode, &hd_mode);  // set_options also chose the mode
}

}  // namespace
