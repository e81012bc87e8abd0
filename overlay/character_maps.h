// SPDX-License-Identifier: GPL-3.0-or-later
// The goggles' character maps and display modes, and three of the four
// DisplayPort handlers that write the main map (the fourth, the draw-screen
// handler, is frame_pacing_request). Everything here runs on the OSD loop's
// thread.
#pragma once

#include <cstdint>

#include "../common/character_map.h"
#include "../common/display_mode.h"
#include "../common/export.h"

extern character_map main_character_map;
extern character_map fakehd_map;
extern character_map overlay_character_map;

extern display_mode sd_mode;       // 30 x 15 of 36 x 54 at (180, 0), SD fonts
extern display_mode mode_50x18;    // 50 x 18 of 24 x 36 at (120, 80), HD fonts
extern display_mode hd_mode;       // 60 x 22 of 24 x 36 at (0, 0), HD fonts
extern display_mode overlay_mode;  // as hd_mode, fonts of its own

// Stores code at (column, row) of the main map if it lies inside current_mode.
VARNEL_EXPORT void write_character(uint8_t column, uint8_t row, uint16_t code);
// Zeroes the main map and the FakeHD map; the overlay map keeps its content.
VARNEL_EXPORT void clear_screen();
// Zeroes the main map and the FakeHD map, then select_mode_for_resolution.
// When that changes the grid (the mode or FakeHD), the cleared map counts as
// drawn (main_map_note_drawn): the new grid and its empty map show together.
// In the grid already shown, the last drawn screen stays until the next draw.
VARNEL_EXPORT void set_options(uint8_t font, uint8_t resolution);
// 1 and 2: 50 x 18 mode, 3: HD mode, else SD mode; from an INAV flight
// controller (osd_service.fc_variant) 2 is the HD mode, INAV's 60 x 22 canvas
// (grid_for_resolution). FakeHD amends this (1-3 switch FakeHD off; any other
// value selects the HD mode while it is on).
VARNEL_EXPORT void select_mode_for_resolution(uint8_t resolution);
// After osd_service.fc_variant changed: the last resolution's mode chosen
// again by the rule, unless something else (a playback) chose the mode since.
// The map is kept: the flight controller laid it out for its own canvas.
void select_mode_for_variant_change();

// Zeroes all three maps (start-up) and the copy of the last drawn screen.
void clear_all_character_maps();

// At a draw-screen or a whole compressed frame: the main map as it stands,
// with the FakeHD map, is the screen to show until the next one (copies of
// 2640 bytes each).
void main_map_note_drawn();
// Runs step (a render or recording step) on the maps of the last
// main_map_note_drawn when write_character or clear_screen changed the main
// map since: the main map as it stood then and its FakeHD map, which keeps
// the remap a render makes for a later record. The screen being built and
// its FakeHD map are back afterwards. Otherwise step runs on the maps as they
// are (also on what a playback writes).
void with_drawn_main_map(void (*step)());
