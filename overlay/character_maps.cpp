// SPDX-License-Identifier: GPL-3.0-or-later
// The three character maps, the four built-in display modes and the
// DisplayPort handlers that write the main map.
//
// A screen is built in the main map from a clear, its writes and a
// draw-screen; renders are paced and may fall between a clear and its draw.
// So the main map as it stood at the last draw is kept aside, and a paced
// render or record, or the idle refresh, runs on that copy while the next
// screen is half built: no frame shows a mixture of two screens.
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

namespace {

// Touched by the OSD loop's thread only.
struct drawn_state {
    bool building;          // the handlers changed the main map since the last draw
    character_map main;     // the main map at the last draw
    character_map fakehd;   // the FakeHD map that goes with it, as the last step left it
    character_map held_main;  // the screen being built, while a step runs on `main`
    character_map held_fakehd;
};
constinit drawn_state drawn{};

// The last resolution the rule was asked for and the mode it chose: a
// variant that becomes known later (the air status comes every half second,
// the options message once at the flight controller's start) may change the
// choice.
struct resolution_choice {
    bool seen;
    uint8_t resolution;
    display_mode *chosen;
};
constinit resolution_choice last_choice{};

}  // namespace

void write_character(uint8_t column, uint8_t row, uint16_t code) {
    const display_mode *mode = osd_service.current_mode;
    if (mode == nullptr) return;
    // A temporary mode may claim more than the map holds; the map bounds win.
    if (column >= mode->columns || row >= mode->rows) return;
    if (column >= CHARACTER_MAP_COLUMNS || row >= CHARACTER_MAP_ROWS) return;
    main_character_map.cells[character_map_index(column, row)] = code;
    drawn.building = true;
}

void clear_screen() {
    memset(&main_character_map, 0, sizeof main_character_map);
    memset(&fakehd_map, 0, sizeof fakehd_map);
    drawn.building = true;
}

void set_options(uint8_t, uint8_t resolution) {
    const display_mode *shown = osd_service.current_mode;
    const int fakehd_shown = fakehd_is_enabled();
    clear_screen();
    select_mode_for_resolution(resolution);
    // A new grid shows at once, so its empty map does too: the last screen
    // must not be drawn in a grid it was not made for. In the grid already
    // shown, the last screen stays until the next draw-screen.
    if (osd_service.current_mode != shown || fakehd_is_enabled() != fakehd_shown) main_map_note_drawn();
}

void main_map_note_drawn() {
    memcpy(&drawn.main, &main_character_map, sizeof drawn.main);
    memcpy(&drawn.fakehd, &fakehd_map, sizeof drawn.fakehd);
    drawn.building = false;
}

void with_drawn_main_map(void (*step)()) {
    if (!drawn.building) {
        step();
        // A record that comes due later, on this screen, takes the remap this render made.
        memcpy(&drawn.fakehd, &fakehd_map, sizeof drawn.fakehd);
        return;
    }
    // The FakeHD remap adds to the FakeHD map, so the drawn screen is
    // remapped onto its own FakeHD map, and the screen being built later onto
    // what its clear left.
    memcpy(&drawn.held_main, &main_character_map, sizeof drawn.held_main);
    memcpy(&drawn.held_fakehd, &fakehd_map, sizeof drawn.held_fakehd);
    memcpy(&main_character_map, &drawn.main, sizeof main_character_map);
    memcpy(&fakehd_map, &drawn.fakehd, sizeof fakehd_map);
    step();
    memcpy(&drawn.fakehd, &fakehd_map, sizeof drawn.fakehd);
    memcpy(&main_character_map, &drawn.held_main, sizeof main_character_map);
    memcpy(&fakehd_map, &drawn.held_fakehd, sizeof fakehd_map);
}

void select_mode_for_resolution(uint8_t resolution) {
    switch (grid_for_resolution(resolution, osd_service.fc_variant)) {
    case resolution_grid::grid_50x18:
        fakehd_disable();
        osd_service.current_mode = &mode_50x18;
        break;
    case resolution_grid::hd:
        fakehd_disable();
        osd_service.current_mode = &hd_mode;
        break;
    case resolution_grid::sd:
        // FakeHD spreads an SD layout over the HD grid, so it keeps the HD mode.
        osd_service.current_mode = fakehd_is_enabled() ? &hd_mode : &sd_mode;
        break;
    }
    last_choice = {true, resolution, osd_service.current_mode};
}

void select_mode_for_variant_change() {
    // Only the rule's own choice is revisited: a playback's mode stays.
    if (!last_choice.seen || osd_service.current_mode != last_choice.chosen) return;
    select_mode_for_resolution(last_choice.resolution);
}

void clear_all_character_maps() {
    last_choice = {};
    memset(&main_character_map, 0, sizeof main_character_map);
    memset(&fakehd_map, 0, sizeof fakehd_map);
    memset(&overlay_character_map, 0, sizeof overlay_character_map);
    main_map_note_drawn();
}
