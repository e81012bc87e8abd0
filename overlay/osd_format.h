// SPDX-License-Identifier: GPL-3.0-or-later
// The recorded-OSD (".osd") file: an 18-byte header (magic "VARNEL\0",
// version 1, the 9-byte rec_config) and records of 2648 bytes (frame counter,
// cell count 1320, the 1320 cells of a character map), all little-endian.
// Recording writes it, playback and the varnel-osd tool read it; all three
// count, select and check through this module, so that they agree on every
// file, cut or whole.
#pragma once

#include <cstdint>

#include "common/character_map.h"
#include "common/display_mode.h"
#include "common/vendor_hal.h"

// The 9 bytes that describe how the OSD was drawn: the leading six
// display_mode fields (8 bytes) and the font variant code.
struct rec_config {
    uint8_t bytes[9];
};
constexpr int REC_CONFIG_FONT_VARIANT = 8;  // byte of the font variant code

constexpr char OSD_FILE_MAGIC[7] = {'V', 'A', 'R', 'N', 'E', 'L', 0};
constexpr uint16_t OSD_FILE_VERSION = 1;

// Header fields.
constexpr int OSD_HEADER_MAGIC_OFFSET = 0;
constexpr int OSD_HEADER_VERSION_OFFSET = 7;
constexpr int OSD_HEADER_CONFIG_OFFSET = 9;
constexpr int OSD_FILE_HEADER_SIZE = 18;

// Record fields.
constexpr int OSD_RECORD_COUNTER_OFFSET = 0;
constexpr int OSD_RECORD_COUNT_OFFSET = 4;
constexpr int OSD_RECORD_CELLS_OFFSET = 8;
constexpr int OSD_RECORD_HEAD_SIZE = OSD_RECORD_CELLS_OFFSET;
constexpr int OSD_RECORD_SIZE = OSD_RECORD_HEAD_SIZE + CHARACTER_MAP_BYTES;  // 2648

static_assert(sizeof(rec_config) == 9);
static_assert(OSD_HEADER_VERSION_OFFSET == OSD_HEADER_MAGIC_OFFSET + sizeof OSD_FILE_MAGIC);
static_assert(OSD_FILE_HEADER_SIZE == OSD_HEADER_CONFIG_OFFSET + sizeof(rec_config));
static_assert(OSD_RECORD_SIZE == 2648);

// The rec_config of a mode (its six geometry fields) and a font variant code.
rec_config rec_config_encode(const display_mode *mode, uint8_t font_variant);
// The grid and offsets of config into mode; the font pages are left null.
void rec_config_decode(const rec_config *config, display_mode *mode);

// The 18 header bytes of a file started with config.
void osd_header_encode(const rec_config *config, uint8_t *out);
// What the 18 header bytes say.
struct osd_header {
    bool magic_ok;
    uint16_t version;
    rec_config config;
};
osd_header osd_header_decode(const uint8_t *bytes);
// The 8-byte head of a record.
void osd_record_head_encode(uint8_t *out, uint32_t counter, uint32_t cell_count);

// Whole records in a file of file_size bytes: (size - 18) / 2648, none when
// even the header is cut. A cut last record is never counted, so never shown.
uint64_t osd_record_count(uint64_t file_size);
// Bytes of a cut last record after the whole ones, 0 when there is none.
uint64_t osd_cut_bytes(uint64_t file_size);
// Byte offset of record k.
constexpr uint64_t osd_record_offset(uint64_t k) { return OSD_FILE_HEADER_SIZE + OSD_RECORD_SIZE * k; }

// The playback target for a decoder position in milliseconds, in sixtieths
// of a second and 0.75 s early: p * 60 / 1000 - 45, with p * 60 held at the
// int64 range instead of overflowing.
int64_t osd_playback_target(int64_t position_ms);
// The record shown at playback target t: record 0 when there are none or t is
// before the first counter, else the one before the first counter greater
// than t, else the last.
uint64_t osd_select_record(const uint32_t *counters, uint64_t count, int64_t target);

// Why a recorded geometry cannot be drawn with the goggles' fonts.
enum osd_geometry_fault {
    OSD_GEOMETRY_DRAWABLE = 0,
    OSD_GEOMETRY_NO_CELLS,       // no columns or no rows
    OSD_GEOMETRY_LARGER_THAN_MAP,  // more than 60 x 22 cells
    OSD_GEOMETRY_NO_FONT,        // glyphs neither 36 x 54 (SD) nor 24 x 36 (HD)
    OSD_GEOMETRY_OUTSIDE_FRAMEBUFFER,  // the grid reaches past 1440 x 810
};
// Only a geometry that the built-in fonts draw inside the character map and
// the framebuffer is played; anything else is a damaged or foreign file.
constexpr osd_geometry_fault osd_geometry_check(const display_mode *mode) {
    const int columns = mode->columns, rows = mode->rows;
    const int glyph_width = mode->glyph_width, glyph_height = mode->glyph_height;
    if (columns == 0 || rows == 0) return OSD_GEOMETRY_NO_CELLS;
    if (columns > CHARACTER_MAP_COLUMNS || rows > CHARACTER_MAP_ROWS) return OSD_GEOMETRY_LARGER_THAN_MAP;
    const bool sd_glyph = glyph_width == SD_GLYPH_WIDTH && glyph_height == SD_GLYPH_HEIGHT;
    const bool hd_glyph = glyph_width == HD_GLYPH_WIDTH && glyph_height == HD_GLYPH_HEIGHT;
    if (!sd_glyph && !hd_glyph) return OSD_GEOMETRY_NO_FONT;
    if (mode->x_offset + columns * glyph_width > FRAMEBUFFER_WIDTH ||
        mode->y_offset + rows * glyph_height > FRAMEBUFFER_HEIGHT)
        return OSD_GEOMETRY_OUTSIDE_FRAMEBUFFER;
    return OSD_GEOMETRY_DRAWABLE;
}

// Recordings are made in the built-in modes, so each of them must pass.
constexpr bool built_in_modes_play_back() {
    for (const named_display_mode &m : BUILT_IN_DISPLAY_MODES)
        if (osd_geometry_check(m.geometry) != OSD_GEOMETRY_DRAWABLE) return false;
    return true;
}
static_assert(built_in_modes_play_back());
