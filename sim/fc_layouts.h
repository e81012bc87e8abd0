// SPDX-License-Identifier: GPL-3.0-or-later
// Realistic flight-controller OSD screens: Betaflight-like, INAV-like and
// ArduPilot-like layouts, each in its own firmware's symbol codes
// (common/fc_symbols.h) and with its elements where that firmware puts them,
// whose values (battery, altitude, timer, RSSI, GPS) change over time.
// The flight-controller simulator draws them as DisplayPort write strings; a
// tool can turn them into character maps, e.g. to train the LZ4 dictionary.
#pragma once

#include <cstdint>

#include "common/character_map.h"
#include "common/msp.h"

enum class fc_layout_style : uint8_t {
    betaflight = 0,
    inav = 1,
    ardupilot = 2,
    // Betaflight's elements arranged for FakeHD with its built-in letters on
    // the 30 x 16 canvas: each inside one column block of its row, the
    // coordinates on the last row, which FakeHD keeps whole.
    betaflight_fakehd = 3,
};

constexpr int FC_LAYOUT_MAX_TEXT = 32;
constexpr int FC_LAYOUT_MAX_STRINGS = 48;

// One DisplayPort write string: text bytes are character codes of the page
// chosen by the low two attribute bits; bit 7 is the blink flag.
struct fc_osd_string {
    uint8_t row;
    uint8_t column;
    uint8_t attribute;
    uint8_t length;
    uint8_t text[FC_LAYOUT_MAX_TEXT];
};

struct fc_osd_screen {
    int count;
    fc_osd_string strings[FC_LAYOUT_MAX_STRINGS];
};

// Builds the strings of the screen shown seconds after arming, for a canvas of
// columns x rows (30 x 16 or 60 x 22; others are laid out the same way from
// the edges). Strings never reach past the canvas and never contain code 0.
void fc_layout_build(fc_osd_screen *screen, fc_layout_style style, double seconds, int columns, int rows);

// Where the elements of the firmware's table sit, by element index: an
// element not placed sits where the built-in layout puts it for the canvas.
constexpr int FC_LAYOUT_MAX_ELEMENTS = 256;
struct fc_layout_places {
    bool placed[FC_LAYOUT_MAX_ELEMENTS];
    bool hidden[FC_LAYOUT_MAX_ELEMENTS];
    uint8_t column[FC_LAYOUT_MAX_ELEMENTS];
    uint8_t row[FC_LAYOUT_MAX_ELEMENTS];
};
// fc_layout_build with each element drawn at its place (places may be null).
// A placed element draws from its column and row as the firmware would; what
// runs past the canvas is cut.
void fc_layout_build_placed(fc_osd_screen *screen, fc_layout_style style, double seconds, int columns, int rows,
                            const fc_layout_places *places);

// One element the built-in layout draws: its index in the firmware's element
// table (Betaflight or INAV) and where it sits on a canvas.
struct fc_layout_element {
    int index;
    int column, row;
};
// The elements of style for a canvas, in drawing order, at most max; returns
// how many. ArduPilot's layout has none (it is not placed over MSP).
int fc_layout_elements(fc_layout_style style, int columns, int rows, fc_layout_element *out, int max);

// Writes a screen into map as a DisplayPort decoder would (after a clear):
// code = (attribute & 3) * 256 | text byte, cells outside the map ignored.
void fc_layout_render(character_map *map, const fc_osd_screen *screen);

// Hands a screen, string by string, to a DisplayPort handler table's
// write_character, with the code a decoder would give it.
void fc_layout_write(const displayport_handlers *handlers, const fc_osd_screen *screen);

// fc_layout_build followed by fc_layout_render on a zeroed map.
void fc_layout_fill_map(character_map *map, fc_layout_style style, double seconds, int columns, int rows);

// Parses "betaflight"/"inav"/"ardupilot" (also "BTFL"/"INAV"/"ARDU") and
// "betaflight-fakehd"; false for anything else.
bool fc_layout_style_from_name(const char *name, fc_layout_style *style);
