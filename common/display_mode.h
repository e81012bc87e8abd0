// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry of an OSD grid on the goggles' 1440 x 810 plane, and the built-in
// modes. Shared by the overlay, which draws in them, and by the tools, which
// read recordings made in them.
#pragma once

#include <cstdint>

#include "character_map.h"
#include "msp.h"

// Geometry of one OSD grid and the fonts it is drawn with. The leading six
// fields are what recordings store (8 bytes, offsets little-endian).
struct display_mode {
    uint8_t columns;
    uint8_t rows;
    uint8_t glyph_width;
    uint8_t glyph_height;
    uint16_t x_offset;
    uint16_t y_offset;
    uint8_t *font_page_0;  // 256 glyphs of glyph_width x glyph_height x 4 bytes, or null
    uint8_t *font_page_1;  // glyphs for codes 256 and above, or null
};

// Glyph sizes of the two kinds of font file.
constexpr int SD_GLYPH_WIDTH = 36, SD_GLYPH_HEIGHT = 54;
constexpr int HD_GLYPH_WIDTH = 24, HD_GLYPH_HEIGHT = 36;

// The built-in grids, without fonts. The SD mode shows 15 of the SD layout's
// 16 rows: 15 rows of 54 lines fill the plane. The HD mode is the whole map.
constexpr display_mode SD_MODE_GEOMETRY{MSP_DP_SD_COLUMNS, 15, SD_GLYPH_WIDTH, SD_GLYPH_HEIGHT, 180, 0, nullptr, nullptr};
constexpr display_mode MODE_50X18_GEOMETRY{50, 18, HD_GLYPH_WIDTH, HD_GLYPH_HEIGHT, 120, 80, nullptr, nullptr};
constexpr display_mode HD_MODE_GEOMETRY{CHARACTER_MAP_COLUMNS, CHARACTER_MAP_ROWS, HD_GLYPH_WIDTH, HD_GLYPH_HEIGHT,
                                        0, 0, nullptr, nullptr};

// The built-in grid a DisplayPort resolution value is drawn in: 1 and 2 the
// 50 x 18 grid, 3 the HD grid, any other value the SD grid. INAV alone sends
// 2, and means its 60 x 22 canvas by it: from a flight controller that
// reports the variant "INAV", 2 is drawn in the HD grid. fc_variant is the
// four variant bytes the air unit reports (zeros while none is known).
enum class resolution_grid : uint8_t { sd, grid_50x18, hd };
constexpr resolution_grid grid_for_resolution(uint32_t resolution, const char fc_variant[4]) {
    if (resolution == MSP_DP_RESOLUTION_HD) return resolution_grid::hd;
    if (resolution == MSP_DP_RESOLUTION_50X18_ALT && fc_variant != nullptr && fc_variant[0] == 'I' &&
        fc_variant[1] == 'N' && fc_variant[2] == 'A' && fc_variant[3] == 'V')
        return resolution_grid::hd;
    if (resolution == MSP_DP_RESOLUTION_50X18 || resolution == MSP_DP_RESOLUTION_50X18_ALT)
        return resolution_grid::grid_50x18;
    return resolution_grid::sd;
}

struct named_display_mode {
    const char *name;
    const display_mode *geometry;
};
constexpr named_display_mode BUILT_IN_DISPLAY_MODES[] = {
    {"SD mode", &SD_MODE_GEOMETRY},
    {"50 x 18 mode", &MODE_50X18_GEOMETRY},
    {"HD mode", &HD_MODE_GEOMETRY},
};

// True when both grids have the same six geometry fields (fonts aside).
constexpr bool display_mode_same_geometry(const display_mode &a, const display_mode &b) {
    return a.columns == b.columns && a.rows == b.rows && a.glyph_width == b.glyph_width &&
           a.glyph_height == b.glyph_height && a.x_offset == b.x_offset && a.y_offset == b.y_offset;
}

// The name of the built-in mode with this geometry, or null.
constexpr const char *display_mode_name(const display_mode &mode) {
    for (const named_display_mode &m : BUILT_IN_DISPLAY_MODES)
        if (display_mode_same_geometry(mode, *m.geometry)) return m.name;
    return nullptr;
}
