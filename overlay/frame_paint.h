// SPDX-License-Identifier: GPL-3.0-or-later
// Painting a framebuffer from two layers of glyph cells, the OSD map in its
// display mode and the overlay map over it, so that every byte painted is
// written once: as a pixel of a glyph row, or as transparent (0xFF) where no
// cell is drawn. Nothing is cleared first and drawn over afterwards.
//
// The frame is cut into bands of lines in which neither layer crosses a row
// of its grid, and each band into segments in which neither crosses a column,
// so that one segment shows one glyph (the overlay's wins) or nothing. The
// cuts depend on the layers' geometry alone and are made once per plan. A
// band is painted whole, or only in the segments whose cells changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/character_map.h"

struct display_mode;

// One character map as a display mode draws it, clipped to the map and to
// whole glyph boxes inside the framebuffer. columns and rows are 0 when the
// mode draws nothing (no page 0, an empty grid or glyph, or pages of another
// glyph size than the mode's).
struct paint_layer {
    const uint16_t *cells;
    const uint8_t *page0;
    const uint8_t *high_page;  // page 1, or page 0 when the mode has no page 1
    int columns, rows;
    int glyph_width, glyph_height;
    int x_offset, y_offset;
    size_t row_bytes, glyph_bytes;  // of one glyph row, of one glyph
};

void paint_layer_for(const display_mode *mode, const uint16_t *cells, paint_layer *layer);

// Lines [top, bottom), in row `row` of each layer (-1: outside its grid),
// `glyph_row` being the glyph row that the band's top line shows.
// `pieces` says which of the plan's piece lists cuts the band's lines.
struct paint_band {
    int top, bottom;
    int osd_row, osd_glyph_row;
    int overlay_row, overlay_glyph_row;
    int pieces;
};

// Row boundaries of both layers plus the frame's first and last line.
constexpr int PAINT_MAX_BANDS = 2 * (CHARACTER_MAP_ROWS + 1) + 2;

// Pixel columns [x, x + pixels) of a band in which neither layer crosses a
// column of its grid: the grid column of each layer there (-1: none) and how
// many bytes into that column's glyph row the piece starts. The pieces only
// depend on the layers' geometry, so the plan cuts them once; a frame looks
// up the codes of the band's cells in them.
struct paint_piece {
    int16_t x, pixels;
    int16_t osd_column, overlay_column;
    int16_t osd_glyph_x, overlay_glyph_x;
};

// Column boundaries of both layers plus the frame's edges.
constexpr int PAINT_MAX_PIECES = 2 * (CHARACTER_MAP_COLUMNS + 1) + 1;

// Piece lists by the grids a band lies in: bit 0 the OSD layer's, bit 1 the
// overlay's.
constexpr int PAINT_PIECE_LISTS = 4;

struct paint_plan {
    paint_layer osd;
    paint_layer overlay;
    int band_count;
    paint_band bands[PAINT_MAX_BANDS];
    int piece_count[PAINT_PIECE_LISTS];
    paint_piece pieces[PAINT_PIECE_LISTS][PAINT_MAX_PIECES];
};

// Cuts the frame into bands for the two layers (copied into the plan).
void paint_plan_build(const paint_layer *osd, const paint_layer *overlay, paint_plan *plan);

// Which cells of each layer differ from what a framebuffer shows: per grid
// row, bit c set when the cell in column c is to be repainted.
struct paint_changes {
    const uint64_t *osd_rows;
    const uint64_t *overlay_rows;
};
static_assert(CHARACTER_MAP_COLUMNS <= 64, "a row of changes is one 64-bit word");

// Paints every byte of the framebuffer (1440 x 810 pixels of 4 bytes), once.
void paint_frame(uint8_t *framebuffer, const paint_plan *plan);
// Paints the boxes of the changed cells, each byte of them once: where a
// changed cell lies under or over a cell of the other layer, the shared part
// shows what both layers give together. Returns the number of bytes written.
long paint_changed_cells(uint8_t *framebuffer, const paint_plan *plan, const paint_changes *changes);
