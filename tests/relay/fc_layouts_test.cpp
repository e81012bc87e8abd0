// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated flight controller's layouts: what it draws must be valid
// DisplayPort text on its canvas, and must change as the flight goes on.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/fc_layouts.h"

namespace {

TEST(FcLayoutsTest, StringsStayOnTheCanvasAndCarryNoZeroCode) {
    struct {
        fc_layout_style style;
        int columns;
        int rows;
    } cases[] = {
        {fc_layout_style::betaflight, 30, 16},
        {fc_layout_style::betaflight, 60, 22},
        {fc_layout_style::inav, 30, 16},
        {fc_layout_style::inav, 60, 22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.style) << " " << c.columns << "x" << c.rows);
        for (double t = 0; t < 1200; t += 7.3) {
            fc_osd_screen screen;
            fc_layout_build(&screen, c.style, t, c.columns, c.rows);
            ASSERT_GE(screen.count, 12);
            bool page_one = false;
            for (int i = 0; i < screen.count; i++) {
                const fc_osd_string &s = screen.strings[i];
                ASSERT_LT(s.row, c.rows);
                ASSERT_GE(s.length, 1);
                ASSERT_LE(s.column + s.length, c.columns);
                ASSERT_EQ(memchr(s.text, 0, s.length), nullptr) << "a zero would end the text early";
                page_one |= (s.attribute & 3) == 1;
            }
            EXPECT_TRUE(page_one) << "the horizon draws from font page 1";
        }
    }
}

TEST(FcLayoutsTest, MapsFollowTheFlightAndTheStyle) {
    character_map early, late, inav;
    fc_layout_fill_map(&early, fc_layout_style::betaflight, 10.0, 60, 22);
    fc_layout_fill_map(&late, fc_layout_style::betaflight, 200.0, 60, 22);
    fc_layout_fill_map(&inav, fc_layout_style::inav, 10.0, 60, 22);
    EXPECT_NE(memcmp(&early, &late, sizeof early), 0) << "voltage, timer and altitude move";
    EXPECT_NE(memcmp(&early, &inav, sizeof early), 0);
    // The crosshair sits in the middle of the canvas, page 0.
    EXPECT_EQ(early.cells[character_map_index(30, 11)], 0x73);
    character_map sd;
    fc_layout_fill_map(&sd, fc_layout_style::betaflight, 10.0, 30, 16);
    for (int column = 30; column < CHARACTER_MAP_COLUMNS; column++) {
        for (int row = 0; row < CHARACTER_MAP_ROWS; row++) ASSERT_EQ(sd.cells[character_map_index(column, row)], 0);
    }
}

}  // namespace
