// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD: an OSD laid out for the 30 x 16 SD screen spread over the 60 x 22
// HD grid by per-row horizontal tables and one vertical table, with a menu
// switch element that falls back to a centred block and a layout-debug view.
#pragma once

#include <cstdint>

#include "common/export.h"

VARNEL_EXPORT int fakehd_enabled;        // 1 while FakeHD is active
VARNEL_EXPORT int fakehd_menu_switch_x;  // SD cell where the menu switch was first seen; 99 until then
VARNEL_EXPORT int fakehd_menu_switch_y;

// Start-up: reads the seven fakehd_* settings. Settings only switch things on;
// raises "FAKEHD ENABLED" and "FHD MENU SWITCH %c" as they apply.
VARNEL_EXPORT void load_fakehd_config();
VARNEL_EXPORT void fakehd_enable();
VARNEL_EXPORT void fakehd_disable();
VARNEL_EXPORT int fakehd_is_enabled();
// Does nothing; the menu switch position is kept for the life of the process.
VARNEL_EXPORT void fakehd_reset();
// Copies the SD area (columns 0-29, rows 0-15) of sd_map to its HD places in
// hd_map; both are the 1320 cells of a character_map. Cells no SD cell reaches
// keep their content. In layout-debug mode also fills empty SD cells of sd_map
// with the last digit of their column.
VARNEL_EXPORT void fakehd_map_sd_character_map_to_hd(uint16_t *sd_map, uint16_t *hd_map);

// Test support only: back to the built-in settings, FakeHD off, menu switch not seen.
void fakehd_forget_for_testing();
