// SPDX-License-Identifier: GPL-3.0-or-later
// Rendering recorded frames with the overlay's renderer.
#include "tools/osd/osd_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fc_symbols.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/glyph_row.h"
#include "overlay/render.h"
#include "tools/osd/osd_plus_code.h"

// Reads four decimal numbers with strtol, moving p past each comma: "2,3,10,1" gives x 2, y 3, w
// 10, h 1. The text must end right after the fourth number, so "2,3,10,1," and "2,3,10" both fail.
// A value above 255 is refused before the cast to int, which also keeps the sums x + w and y + h
// far from overflow.
bool osd_parse_blank(const std::string &text, osd_blank *blank, std::string *error) {
    int values[4];
    const char *p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p || v < 0 || v > 255 || (i < 3 ? *end != ',' : *end != '\0')) {
            *error = "blank rectangle \"" + text + "\" is not x,y,w,h in cells";
            return false;
        }
        values[i] = static_cast<int>(v);
        // After the fourth number this points past the terminator, which is harmless only because
        // the loop ends there and p is not read again.
        p = end + 1;
    }
    *blank = {values[0], values[1], values[2], values[3]};
    // x + w may equal the column count, as the last column covered is x + w - 1: with 60 columns,
    // x 50 and w 10 pass, x 51 and w 10 do not. *blank has already been written when this check
    // fails, so callers must go by the return value.
    if (blank->w < 1 || blank->h < 1 || blank->x + blank->w > CHARACTER_MAP_COLUMNS ||
        blank->y + blank->h > CHARACTER_MAP_ROWS) {
        *error = "blank rectangle \"" + text + "\" must have a size and lie inside the 60 x 22 cells";
        return false;
    }
    return true;
}

osd_gps_symbols osd_gps_symbols_for(int variant) {
    switch (variant) {
    case FONT_VARIANT_INAV: return {inav_sym::LAT, inav_sym::LON};
    case FONT_VARIANT_ARDU: return {ardu_sym::LAT, ardu_sym::LON};
    default: return {bf_sym::LAT, bf_sym::LON};
    }
}

namespace {

constexpr uint16_t SPACE = 0x20;

bool is_digit(uint16_t code) { return code >= '0' && code <= '9'; }

// The length of the coordinate-shaped number that starts at column x of row
// y, or 0: sign, 1-3 digits, a point and 5 or more decimals, with no digit
// or point right before or after it.
int coordinate_length(const uint16_t *cells, int x, int y) {
    // Reading past the right edge gives 0, which is neither digit, sign nor point, so every scan
    // below stops there without a bounds check of its own.
    auto at = [&](int k) -> uint16_t { return k < CHARACTER_MAP_COLUMNS ? cells[character_map_index(k, y)] : 0; };
    // A sign before the start also rules it out: "-13.40634" is matched from its "-", not a second
    // time from the "1".
    if (x > 0) {
        uint16_t before = cells[character_map_index(x - 1, y)];
        if (is_digit(before) || before == '.' || before == '-' || before == '+') return 0;
    }
    int k = x;
    if (at(k) == '-' || at(k) == '+') ++k;
    int whole = 0;
    while (is_digit(at(k))) ++k, ++whole;
    // A longer run such as "1234.56789" fails here from its first digit, and from its later digits
    // by the check of the cell before.
    if (whole < 1 || whole > 3 || at(k) != '.') return 0;
    ++k;
    int decimals = 0;
    while (is_digit(at(k))) ++k, ++decimals;
    // The loop has consumed all digits, so only a point can still make this part of something
    // longer, as in "1.23456.7".
    if (decimals < 5 || at(k) == '.') return 0;
    // The sign and the point count too: "-13.40634" gives 9.
    return k - x;
}

}  // namespace

// Three passes mark cells in one shared array: numbers behind symbols, numbers by shape, then plus
// codes. Only marked cells of out are written, so when out is not cells itself it must already
// hold a copy of the map, as draw_frame arranges.
osd_gps_found osd_hide_gps(const uint16_t *cells, osd_gps_symbols symbols, uint16_t *out) {
    constexpr int MOST_CELLS = 12;  // the symbol and the longest number, "-180.1234567"
    osd_gps_found found;
    // Which cells to empty is decided on the map as given, before any is emptied.
    bool hide[CHARACTER_MAP_CELLS] = {};
    for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
        for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x) {
            uint16_t code = cells[character_map_index(x, y)];
            if (code != symbols.latitude && code != symbols.longitude) continue;
            ++found.symbols;
            hide[character_map_index(x, y)] = true;
            bool number_started = false;
            for (int k = x + 1; k < x + MOST_CELLS && k < CHARACTER_MAP_COLUMNS; ++k) {
                uint16_t c = cells[character_map_index(k, y)];
                // Spaces between the symbol and the number are hidden and passed over; the first
                // space after a character has been seen ends the number. An empty cell ends it at
                // once, even before any character.
                if (c == 0 || (c == SPACE && number_started)) break;
                number_started = number_started || c != SPACE;
                hide[character_map_index(k, y)] = true;
            }
        }
    for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
        for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x) {
            int length = coordinate_length(cells, x, y);
            if (length == 0) continue;
            // Already emptied as the number behind a known symbol.
            if (!hide[character_map_index(x, y)]) ++found.shaped_alone;
            for (int k = x; k < x + length; ++k) hide[character_map_index(k, y)] = true;
            // The loop's own ++x then lands on the cell right after the number: 9 cells from
            // column 4 set x to 12, and the scan goes on at 13.
            x += length - 1;
        }
    found.plus_codes = osd_mark_plus_codes(cells, hide);
    // A cell marked by several passes is emptied and counted once.
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i)
        if (hide[i]) {
            out[i] = 0;
            ++found.cells_emptied;
        }
    return found;
}

// The two pages are searched separately, so one may come from the variant and the other from the
// plain font. The page pointers are reset to null without being released, so a renderer that
// already holds pages must go through osd_renderer_release first.
bool osd_renderer_prepare(osd_renderer *renderer, const display_mode &g, int variant,
                          const std::vector<std::string> &prefixes, std::string *note, std::string *error) {
    renderer->mode = {g.columns, g.rows, g.glyph_width, g.glyph_height, g.x_offset, g.y_offset, nullptr, nullptr};
    const int hd = g.glyph_width != SD_GLYPH_WIDTH ? 1 : 0;
    note->clear();
    for (int page = 0; page < 2; ++page) {
        uint8_t **slot = page == 0 ? &renderer->mode.font_page_0 : &renderer->mode.font_page_1;
        for (const std::string &prefix : prefixes)
            if (load_font_page(prefix.c_str(), slot, page, hd, variant) == 0 && *slot != nullptr) break;
        // With FONT_VARIANT_NONE the loop above has already tried the plain files, so there is
        // nothing to fall back to.
        if (*slot == nullptr && variant != FONT_VARIANT_NONE) {
            for (const std::string &prefix : prefixes)
                if (load_font_page(prefix.c_str(), slot, page, hd, FONT_VARIANT_NONE) == 0 && *slot != nullptr) break;
            if (*slot != nullptr) *note += "page " + std::to_string(page) + ": no file of the variant, plain font used\n";
        }
    }
    // Only page 0 is required; a missing page 1 leaves its pointer null and still counts as
    // success.
    if (renderer->mode.font_page_0 == nullptr) {
        char example[255];
        font_file_path(example, prefixes.empty() ? "font" : prefixes[0].c_str(), hd, variant, 0);
        *error = std::string("no ") + (hd ? "HD" : "SD") + " font file found (looked for " + example +
                 " and the other prefixes; SD files are 1990656 bytes, HD 884736)";
        // Page 1 may have been loaded although page 0 was not.
        osd_renderer_release(renderer);
        return false;
    }
    return true;
}

void osd_renderer_release(osd_renderer *renderer) {
    font_page_release(&renderer->mode.font_page_0);
    font_page_release(&renderer->mode.font_page_1);
}

namespace {

// Draws the map, less its blank rectangles and hidden coordinates, into the
// cleared framebuffer; the glyph boxes of the cells drawn into *boxes when
// not null.
void draw_frame(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer, osd_gps_found *gps,
                std::vector<osd_box> *boxes = nullptr) {
    // Works on a copy, so the recorded cells stay as they are for the caller.
    character_map map;
    memcpy(map.cells, cells, sizeof map.cells);
    if (renderer->hide_gps) {
        // Runs before the blanks are applied, so the counts include coordinates that a blank
        // rectangle would cover anyway. With hide_gps off, *gps is left untouched.
        osd_gps_found found = osd_hide_gps(cells, renderer->gps, map.cells);
        if (gps != nullptr) *gps = found;
    }
    // There is no bounds check here: the rectangles must already keep the limits that
    // osd_parse_blank enforces.
    for (const osd_blank &b : renderer->blanks)
        for (int x = b.x; x < b.x + b.w; ++x)
            for (int y = b.y; y < b.y + b.h; ++y) map.cells[character_map_index(x, y)] = 0;
    // The fourth byte of a pixel holds the complement of the opacity, so 0xFF everywhere means
    // fully transparent.
    memset(framebuffer, 0xFF, FRAMEBUFFER_BYTES);
    draw_character_map(&renderer->mode, framebuffer, map.cells);
    if (boxes == nullptr) return;
    // Every cell the renderer may have drawn: a code inside the grid whose
    // box lies inside the plane (it draws no others).
    boxes->clear();
    const display_mode &m = renderer->mode;
    // A mode may have more columns or rows than the map; without the limit the index would run
    // outside it.
    const int columns = std::min<int>(m.columns, CHARACTER_MAP_COLUMNS), rows = std::min<int>(m.rows, CHARACTER_MAP_ROWS);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            if (map.cells[character_map_index(x, y)] == 0) continue;
            // x1 and y1 are exclusive: with no offset and glyphs 24 pixels wide, column 2 covers
            // 48 up to, not including, 72.
            const osd_box b{m.x_offset + x * m.glyph_width, m.y_offset + y * m.glyph_height,
                            m.x_offset + (x + 1) * m.glyph_width, m.y_offset + (y + 1) * m.glyph_height};
            if (b.x1 <= FRAMEBUFFER_WIDTH && b.y1 <= FRAMEBUFFER_HEIGHT && b.x0 < b.x1 && b.y0 < b.y1) boxes->push_back(b);
        }
}

// The frame resampled to the renderer's size, with per-thread scratch.
const osd_sparse_picture &scaled_frame(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer,
                                       osd_gps_found *gps) {
    // The result lives in thread-local storage: the reference holds good until the same thread
    // calls this again, so callers use it up before returning. The renderer must have a scaler.
    thread_local std::vector<osd_box> boxes;
    thread_local osd_sparse_picture picture;
    draw_frame(renderer, cells, framebuffer, gps, &boxes);
    osd_scale_boxes(*renderer->scaler, framebuffer, boxes, &picture);
    return picture;
}

// Framebuffer pixels (B, G, R, the complement of the opacity) as RGBA: the
// glyph copy's own swap and complement give them back, with the renderer's
// SIMD kernel; over the background when there is one.
void to_rgba(const osd_renderer *renderer, uint8_t *dst, const uint8_t *src, int pixels) {
    glyph_row_copy(dst, src, pixels);
    if (renderer->transparent) return;
    for (size_t i = 0; i < static_cast<size_t>(pixels) * 4; i += 4) {
        const unsigned alpha = dst[i + 3];
        if (alpha == 255) continue;
        // Adding 127 rounds to nearest: colour 200 at alpha 127 over 100 gives (25400 + 12700 +
        // 100 + 127) / 255 = 150, where plain division would give 149.
        for (int k = 0; k < 3; ++k)
            dst[i + k] = static_cast<uint8_t>((dst[i + k] * alpha + renderer->background[k] * (255 - alpha) + 127) / 255);
        dst[i + 3] = 255;
    }
}

}  // namespace

int osd_render_width(const osd_renderer *renderer) {
    // The whole picture, including any bars beside the placed plane.
    return renderer->scaler != nullptr ? renderer->scaler->place.width : FRAMEBUFFER_WIDTH;
}

int osd_render_height(const osd_renderer *renderer) {
    return renderer->scaler != nullptr ? renderer->scaler->place.height : FRAMEBUFFER_HEIGHT;
}

void osd_render_cells(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer, rgba_image *out,
                      osd_gps_found *gps) {
    if (renderer->scaler != nullptr) {
        const osd_sparse_picture &picture = scaled_frame(renderer, cells, framebuffer, gps);
        out->width = picture.width;
        out->height = picture.height;
        out->pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4);
        // Each row is filled before the spans are drawn, so pixels left in out from an earlier
        // frame don't show through.
        osd_sparse_to_rgba(picture, 0, picture.height, out->pixels.data(), static_cast<size_t>(picture.width) * 4,
                           renderer->transparent ? nullptr : renderer->background);
        return;
    }
    draw_frame(renderer, cells, framebuffer, gps);
    out->width = FRAMEBUFFER_WIDTH;
    out->height = FRAMEBUFFER_HEIGHT;
    out->pixels.resize(FRAMEBUFFER_BYTES);
    to_rgba(renderer, out->pixels.data(), framebuffer, FRAMEBUFFER_WIDTH * FRAMEBUFFER_HEIGHT);
}

void osd_render_cells_png(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer,
                          std::vector<uint8_t> *scanlines, std::vector<uint8_t> *png, osd_gps_found *gps) {
    if (renderer->scaler != nullptr) {
        const osd_sparse_picture &picture = scaled_frame(renderer, cells, framebuffer, gps);
        const size_t line = static_cast<size_t>(picture.width) * 4;
        // One filter byte goes before the pixels of each row: a picture 1440 wide takes 5761 bytes
        // a row, so row 2 starts at byte 11522.
        scanlines->resize((line + 1) * static_cast<size_t>(picture.height));
        for (int y = 0; y < picture.height; ++y) {
            uint8_t *row = scanlines->data() + (line + 1) * static_cast<size_t>(y);
            row[0] = 0;  // PNG filter: none
            osd_sparse_to_rgba(picture, y, 1, row + 1, line, renderer->transparent ? nullptr : renderer->background);
        }
        png_encode_rgba_scanlines(scanlines->data(), picture.width, picture.height, png);
        return;
    }
    draw_frame(renderer, cells, framebuffer, gps);
    constexpr size_t LINE = FRAMEBUFFER_WIDTH * 4;
    scanlines->resize((LINE + 1) * FRAMEBUFFER_HEIGHT);
    for (size_t y = 0; y < FRAMEBUFFER_HEIGHT; ++y) {
        uint8_t *row = scanlines->data() + (LINE + 1) * y;
        row[0] = 0;  // PNG filter: none
        // Converts one row at a time, because the filter bytes keep the output rows from being
        // contiguous as they are in the framebuffer.
        to_rgba(renderer, row + 1, framebuffer + LINE * y, FRAMEBUFFER_WIDTH);
    }
    png_encode_rgba_scanlines(scanlines->data(), FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, png);
}

// Writes into the caller's picture rather than the thread-local one of scaled_frame, so the result
// outlasts later renders on the same thread.
void osd_render_sparse(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer,
                       osd_sparse_picture *out, osd_gps_found *gps) {
    std::vector<osd_box> boxes;
    draw_frame(renderer, cells, framebuffer, gps, &boxes);
    osd_scale_boxes(*renderer->scaler, framebuffer, boxes, out);
}
