// SPDX-License-Identifier: GPL-3.0-or-later
// The three character maps, the four built-in display modes and the
// DisplayPort handlers that write the main map.
#include "character_maps.h"

#include <cstring>

#include "../common/msp.h"
#include "fakehd.h"
#include "osd_service.h"

constinit character_map main_character_map{};
constinit character_map fakehd_map{};
constinit character_map overlay_character_map{};

constinit display_mode sd_mode = SD_MODE_GEOMETRY;
constinit display_mode mode_50x18 = MODE_50X18_GEOMETRY;
constinit display_mode hd_mode = HD_MODE_GEOMETRY;
constinit display_mode overlay_mode = HD_MODE_GEOMETRY;

void write_character(uint8_t column, uint8_t row, uint16_t code) {
    const display_mode *mode = osd_service.current_mode;
    if (mode == nullptr) return;
    // A temporary mode may claim more than the map holds; the map bounds win.
    if (column >= mode->columns || row >= mode->rows) return;
    if (column >= CHARACTER_MAP_COLUMNS || row >= CHARACTER_MAP_ROWS) return;
    main_character_map.cells[character_map_index(column, row)] = code;
}

void clear_screen() {
    memset(&main_character_map, 0, sizeof main_character_map);
    memset(&fakehd_map, 0, sizeof fakehd_map);
}

void set_options(uint8_t, uint8_t resolution) {
    clear_screen();
    select_mode_for_resolution(resolution);
}

void select_mode_for_resolution(uint8_t resolution) {
    switch (resolution) {
    case MSP_DP_RESOLUTION_50X18:
    case MSP_DP_RESOLUTION_50X18_ALT:
        fakehd_disable();
        osd_service.current_mode = &mode_50x18;
        break;
    case MSP_DP_RESOLUTION_HD:
        fakehd_disable();
        osd_service.current_mode = &hd_mode;
        break;
    default:
        // FakeHD spreads an SD layout over the HD grid, so it keeps the HD mode.
        osd_service.current_mode = fakehd_is_enabled() ? &hd_mode : &sd_mode;
        break;
    }
}

void clear_all_character_maps() {
    memset(&main_character_map, 0, sizeof main_character_map);
    memset(&fakehd_map, 0, sizeof fakehd_map);
    memset(&overlay_character_map, 0, sizeof overlay_character_map);
}
