// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing recorded frames as the goggles draw them: the overlay's own
// renderer into a 1440 x 810 framebuffer, then turned into an RGBA picture
// of the plane's size, or resampled to another (osd_scale.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/osd/osd_file.h"
#include "overlay/character_maps.h"
#include "tools/files/png_io.h"
#include "tools/osd/osd_scale.h"

// Cells (x, y) to (x + w - 1, y + h - 1) of the map left empty, e.g. to hide
// GPS coordinates or the home distance.
struct osd_blank {
    int x, y, w, h;
};

// The symbols that flight controllers draw before the GPS coordinates, by
// the font variant their font is made for.
struct osd_gps_symbols {
    uint16_t latitude;
    uint16_t longitude;
};

struct osd_renderer {
    display_mode mode{};
    std::vector<osd_blank> blanks;
    bool hide_gps = false;
    osd_gps_symbols gps{};
    bool transparent = true;
    uint8_t background[3] = {0, 0, 0};
    // The picture size; null: the plane's own 1440 x 810, pixel for pixel.
    const osd_scaler *scaler = nullptr;
};

// The size of the pictures the renderer makes.
int osd_render_width(const osd_renderer *renderer);
int osd_render_height(const osd_renderer *renderer);

// Parses "x,y,w,h" (cells); the rectangle must lie inside the 60 x 22 map.
bool osd_parse_blank(const std::string &text, osd_blank *blank, std::string *error);

// The codes of each firmware's own headers: Betaflight's SYM_LAT 0x89 and
// SYM_LON 0x98, INAV's 0x03 and 0x04, ArduPilot's own font's 0xA6 and 0xA7;
// any other variant (none included) gets Betaflight's, which other firmware
// draws with too.
osd_gps_symbols osd_gps_symbols_for(int variant);

// What osd_hide_gps found in one map.
struct osd_gps_found {
    int symbols = 0;        // latitude and longitude symbols of the variant
    int shaped_alone = 0;   // coordinate-shaped numbers not behind such a symbol
    int plus_codes = 0;     // plus codes (osd_plus_code.h), wherever they stand
    int cells_emptied = 0;
};
// Empties in out each coordinate found in cells, two ways, so that a layout
// drawn with symbols the tool does not know still loses its coordinates:
// - a symbol of the variant's table: its cell and the number to its right,
//   up to the first empty cell (code 0, or a space after the number: the
//   padding before it is part of it), 12 cells at most, never past the row;
// - wherever it stands, a number shaped like a coordinate: an optional "-"
//   or "+", 1 to 3 digits, "." and 5 or more decimals (52.5219100,
//   -13.40634, 152.1234567), not part of a longer run of digits;
// - wherever it stands, a plus code ("9F4MGCC7+Q79", osd_plus_code.h).
// cells and out are 60 x 22 maps; they may be the same.
osd_gps_found osd_hide_gps(const uint16_t *cells, osd_gps_symbols symbols, uint16_t *out);

// Sets the mode from the geometry and loads its two pages with the goggles'
// loader: for each page the variant's file under the first prefix that has
// one, else (noted in *note) the plain file. HD files when the glyph width
// is not the SD one. False when no page 0 was found.
bool osd_renderer_prepare(osd_renderer *renderer, const display_mode &geometry, int variant,
                          const std::vector<std::string> &prefixes, std::string *note, std::string *error);
void osd_renderer_release(osd_renderer *renderer);

// Renders one map, less its blank rectangles and, with hide_gps, its GPS
// coordinates (what was found in *gps when not null). framebuffer is scratch
// of FRAMEBUFFER_BYTES; out becomes RGBA of the renderer's size, transparent
// where nothing is drawn, or over the background.
void osd_render_cells(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer, rgba_image *out,
                      osd_gps_found *gps = nullptr);
// The same frame as a PNG file's bytes in *png; scanlines is working space
// kept between calls. The pixels go from the framebuffer straight into the
// rows the PNG encoder reads.
void osd_render_cells_png(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer,
                          std::vector<uint8_t> *scanlines, std::vector<uint8_t> *png, osd_gps_found *gps = nullptr);
// The same frame as a sparse premultiplied picture at the scaler's size
// (which the renderer must have), for blending into video.
void osd_render_sparse(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer,
                       osd_sparse_picture *out, osd_gps_found *gps = nullptr);
