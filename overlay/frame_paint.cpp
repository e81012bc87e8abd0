// SPDX-License-Identifier: GPL-3.0-or-later
// Write-once painting of the OSD layer and the overlay layer into a framebuffer.
#include "overlay/frame_paint.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/glyph_row.h"

namespace {

constexpr uint8_t TRANSPARENT = 0xFF;

// A page made by the font loader carries the glyph size of its file; a mode
// that reads it with another size would run past it or draw garbage.
bool page_matches_mode(const uint8_t *page, const display_mode *mode) {
    int width = 0, height = 0;
    if (!font_page_glyph_size(page, &width, &height)) return true;
    return width == mode->glyph_width && height == mode->glyph_height;
}

// Pixels [x, x + pixels) of a band: the glyph row at the band's top line
// (src, advancing by stride per line) or, with src null, transparent.
struct segment {
    int x, pixels;
    const uint8_t *src;
    size_t stride;
    int cell;  // layer cell shown: map index, + CHARACTER_MAP_CELLS for the overlay; -1 when transparent
};

// Transparent runs are gathered while they touch, so that the end of one line
// and the start of the next (or whole empty bands) go out as one fill.
struct fill_run {
    uint8_t *start;
    size_t bytes;
};

void fill(fill_run *run, uint8_t *at, size_t bytes) {
    if (run->start + run->bytes == at) {
        run->bytes += bytes;
        return;
    }
    if (run->bytes != 0) memset(run->start, TRANSPARENT, run->bytes);
    run->start = at;
    run->bytes = bytes;
}

void fill_flush(fill_run *run) {
    if (run->bytes != 0) memset(run->start, TRANSPARENT, run->bytes);
    run->bytes = 0;
}

// First column boundary of layer after x (the frame's width when none).
int next_boundary(const paint_layer &layer, bool in_grid, int x) {
    if (!in_grid) return FRAMEBUFFER_WIDTH;
    if (x < layer.x_offset) return layer.x_offset;
    int end = layer.x_offset + layer.columns * layer.glyph_width;
    if (x >= end) return FRAMEBUFFER_WIDTH;
    return layer.x_offset + ((x - layer.x_offset) / layer.glyph_width + 1) * layer.glyph_width;
}

// Grid column of layer under pixel column x (-1: none), and how many bytes
// into the column's glyph row x lies.
void column_at(const paint_layer &layer, bool in_grid, int x, int16_t *column, int16_t *glyph_x) {
    *column = -1;
    *glyph_x = 0;
    if (!in_grid || x < layer.x_offset) return;
    int c = (x - layer.x_offset) / layer.glyph_width;
    if (c >= layer.columns) return;
    *column = static_cast<int16_t>(c);
    *glyph_x = static_cast<int16_t>((x - layer.x_offset - c * layer.glyph_width) * 4);
}

// Cuts the frame's width into pieces for a band inside or outside each grid.
int cut_pieces(const paint_layer &osd, bool in_osd, const paint_layer &overlay, bool in_overlay, paint_piece *out) {
    int count = 0;
    for (int x = 0; x < FRAMEBUFFER_WIDTH;) {
        int end = std::min({next_boundary(osd, in_osd, x), next_boundary(overlay, in_overlay, x), FRAMEBUFFER_WIDTH});
        paint_piece &p = out[count++];
        p.x = static_cast<int16_t>(x);
        p.pixels = static_cast<int16_t>(end - x);
        column_at(osd, in_osd, x, &p.osd_column, &p.osd_glyph_x);
        column_at(overlay, in_overlay, x, &p.overlay_column, &p.overlay_glyph_x);
        x = end;
    }
    return count;
}

// The row of code's glyph that lies glyph_row_offset bytes into the glyph.
inline const uint8_t *glyph_row_of(const paint_layer &layer, uint16_t code, size_t glyph_row_offset) {
    const uint8_t *page = code > 255 ? layer.high_page : layer.page0;
    return page + (code & 255u) * layer.glyph_bytes + glyph_row_offset;
}

// The segments of pieces [first, last) of a band, left to right; neighbours
// that continue each other (the same cell cut by an empty cell boundary of
// the other layer, or two transparent runs) are joined.
int band_segments(const paint_plan *plan, const paint_band &band, int first, int last, segment *out) {
    const paint_layer &osd = plan->osd;
    const paint_layer &overlay = plan->overlay;
    const paint_piece *pieces = plan->pieces[band.pieces];
    const size_t osd_row_offset = static_cast<size_t>(band.osd_glyph_row) * osd.row_bytes;
    const size_t overlay_row_offset = static_cast<size_t>(band.overlay_glyph_row) * overlay.row_bytes;
    int count = 0;
    for (int i = first; i < last; ++i) {
        const paint_piece &p = pieces[i];
        segment s{p.x, p.pixels, nullptr, 0, -1};
        if (p.overlay_column >= 0) {
            int index = character_map_index(p.overlay_column, band.overlay_row);
            uint16_t code = overlay.cells[index];
            if (code != 0) {
                s.src = glyph_row_of(overlay, code, overlay_row_offset) + p.overlay_glyph_x;
                s.stride = overlay.row_bytes;
                s.cell = CHARACTER_MAP_CELLS + index;
            }
        }
        if (s.cell < 0 && p.osd_column >= 0) {
            int index = character_map_index(p.osd_column, band.osd_row);
            uint16_t code = osd.cells[index];
            if (code != 0) {
                s.src = glyph_row_of(osd, code, osd_row_offset) + p.osd_glyph_x;
                s.stride = osd.row_bytes;
                s.cell = index;
            }
        }
        if (count > 0 && out[count - 1].cell == s.cell)  // pieces touch: only the cell decides
            out[count - 1].pixels += s.pixels;
        else
            out[count++] = s;
    }
    return count;
}

// The first piece of a band that starts at or after pixel column x.
int piece_from(const paint_plan *plan, const paint_band &band, int x) {
    const paint_piece *pieces = plan->pieces[band.pieces];
    const int count = plan->piece_count[band.pieces];
    return static_cast<int>(
        std::lower_bound(pieces, pieces + count, x, [](const paint_piece &p, int at) { return p.x < at; }) - pieces);
}

// Pixel columns of the boxes of the changed cells (bit c of `columns`: grid
// column c) in one row of a layer, in order, appended to starts/ends from n
// on; returns the new count.
int changed_boxes(const paint_layer &layer, uint64_t columns, int *starts, int *ends, int n) {
    for (; columns != 0; columns &= columns - 1) {
        starts[n] = layer.x_offset + std::countr_zero(columns) * layer.glyph_width;
        ends[n] = starts[n] + layer.glyph_width;
        ++n;
    }
    return n;
}

// A whole band, line by line and left to right: the framebuffer is written
// in address order, the glyph rows of a line go through one kernel call, and
// the transparent runs that touch (the end of one line and the start of the
// next, whole empty bands) join up into one fill.
void paint_band_lines(uint8_t *framebuffer, const paint_band &band, const segment *segments, int count,
                      glyph_line_fn line_copy, fill_run *run) {
    glyph_span spans[PAINT_MAX_PIECES];
    int gaps[PAINT_MAX_PIECES];  // the transparent segments
    int glyphs = 0, transparent = 0;
    for (int i = 0; i < count; ++i) {
        const segment &s = segments[i];
        if (s.src != nullptr)
            spans[glyphs++] = {s.src, s.stride, static_cast<size_t>(s.x) * 4, s.pixels};
        else
            gaps[transparent++] = i;
    }
    uint8_t *row = framebuffer + static_cast<size_t>(band.top) * FRAMEBUFFER_STRIDE;
    for (int line = band.top; line < band.bottom; ++line, row += FRAMEBUFFER_STRIDE) {
        if (glyphs > 0) line_copy(row, spans, glyphs, static_cast<size_t>(line - band.top));
        for (int k = 0; k < transparent; ++k) {
            const segment &s = segments[gaps[k]];
            fill(run, row + static_cast<size_t>(s.x) * 4, static_cast<size_t>(s.pixels) * 4);
        }
    }
}

// Some boxes of a band, one after the other: few bytes, all in the cache.
long paint_band_boxes(uint8_t *framebuffer, const paint_band &band, const segment *segments, int count,
                      glyph_box_fn box_copy, fill_run *run) {
    uint8_t *top = framebuffer + static_cast<size_t>(band.top) * FRAMEBUFFER_STRIDE;
    const int lines = band.bottom - band.top;
    long written = 0;
    for (int i = 0; i < count; ++i) {
        const segment &s = segments[i];
        uint8_t *target = top + static_cast<size_t>(s.x) * 4;
        written += static_cast<long>(s.pixels) * 4 * lines;
        if (s.src != nullptr) {
            box_copy(target, FRAMEBUFFER_STRIDE, s.src, s.stride, s.pixels, lines);
            continue;
        }
        for (int line = 0; line < lines; ++line)
            fill(run, target + static_cast<size_t>(line) * FRAMEBUFFER_STRIDE, static_cast<size_t>(s.pixels) * 4);
    }
    return written;
}

// Row of layer that line lies in and the glyph row it shows, or -1.
void row_at(const paint_layer &layer, int line, int *row, int *glyph_row) {
    *row = -1;
    *glyph_row = 0;
    if (layer.rows == 0 || line < layer.y_offset) return;
    int r = (line - layer.y_offset) / layer.glyph_height;
    if (r >= layer.rows) return;
    *row = r;
    *glyph_row = (line - layer.y_offset) % layer.glyph_height;
}

int add_row_boundaries(const paint_layer &layer, int *lines, int count) {
    if (layer.rows == 0) return count;
    for (int k = 0; k <= layer.rows; ++k) lines[count++] = layer.y_offset + k * layer.glyph_height;
    return count;
}

}  // namespace

void paint_layer_for(const display_mode *mode, const uint16_t *cells, paint_layer *layer) {
    *layer = paint_layer{};
    layer->cells = cells;
    if (mode == nullptr || mode->font_page_0 == nullptr) return;
    const uint8_t *page0 = mode->font_page_0;
    const uint8_t *high_page = mode->font_page_1 != nullptr ? mode->font_page_1 : page0;
    const int glyph_width = mode->glyph_width;
    const int glyph_height = mode->glyph_height;
    if (mode->rows == 0 || mode->columns == 0 || glyph_width == 0 || glyph_height == 0) return;
    if (!page_matches_mode(page0, mode) || !page_matches_mode(high_page, mode)) return;

    // Clip to the map and to whole glyph boxes inside the framebuffer. The
    // built-in modes fit exactly; only a mode taken from a recording may not.
    const int x_offset = mode->x_offset;
    const int y_offset = mode->y_offset;
    int columns = std::min<int>(mode->columns, CHARACTER_MAP_COLUMNS);
    int rows = std::min<int>(mode->rows, CHARACTER_MAP_ROWS);
    columns = std::min(columns, x_offset >= FRAMEBUFFER_WIDTH ? 0 : (FRAMEBUFFER_WIDTH - x_offset) / glyph_width);
    rows = std::min(rows, y_offset >= FRAMEBUFFER_HEIGHT ? 0 : (FRAMEBUFFER_HEIGHT - y_offset) / glyph_height);
    if (columns == 0 || rows == 0) return;
    const size_t row_bytes = static_cast<size_t>(glyph_width) * 4;
    *layer = paint_layer{cells,    page0,    high_page, columns,   rows, glyph_width, glyph_height, x_offset,
                         y_offset, row_bytes, row_bytes * static_cast<size_t>(glyph_height)};
}

void paint_plan_build(const paint_layer *osd, const paint_layer *overlay, paint_plan *plan) {
    plan->osd = *osd;
    plan->overlay = *overlay;
    int lines[PAINT_MAX_BANDS + 1];
    int count = 0;
    lines[count++] = 0;
    lines[count++] = FRAMEBUFFER_HEIGHT;
    count = add_row_boundaries(*osd, lines, count);
    count = add_row_boundaries(*overlay, lines, count);
    std::sort(lines, lines + count);
    count = static_cast<int>(std::unique(lines, lines + count) - lines);
    plan->band_count = 0;
    for (int i = 0; i + 1 < count; ++i) {
        paint_band &band = plan->bands[plan->band_count++];
        band.top = lines[i];
        band.bottom = lines[i + 1];
        row_at(*osd, band.top, &band.osd_row, &band.osd_glyph_row);
        row_at(*overlay, band.top, &band.overlay_row, &band.overlay_glyph_row);
        band.pieces = (band.osd_row >= 0 ? 1 : 0) | (band.overlay_row >= 0 ? 2 : 0);
    }
    for (int list = 0; list < PAINT_PIECE_LISTS; ++list)  // a layer without a grid has no band inside it
        plan->piece_count[list] = cut_pieces(*osd, (list & 1) != 0 && osd->rows > 0, *overlay,
                                             (list & 2) != 0 && overlay->rows > 0, plan->pieces[list]);
}

void paint_frame(uint8_t *framebuffer, const paint_plan *plan) {
    segment segments[PAINT_MAX_PIECES];
    const glyph_line_fn line_copy = glyph_row_chosen()->line;
    fill_run run{nullptr, 0};
    for (int b = 0; b < plan->band_count; ++b) {
        const paint_band &band = plan->bands[b];
        int count = band_segments(plan, band, 0, plan->piece_count[band.pieces], segments);
        paint_band_lines(framebuffer, band, segments, count, line_copy, &run);
    }
    fill_flush(&run);
}

long paint_changed_cells(uint8_t *framebuffer, const paint_plan *plan, const paint_changes *changes) {
    segment segments[PAINT_MAX_PIECES];
    constexpr int MAX_BOXES = 2 * CHARACTER_MAP_COLUMNS;
    int starts[MAX_BOXES], ends[MAX_BOXES];
    const glyph_box_fn box_copy = glyph_row_chosen()->box;
    fill_run run{nullptr, 0};
    long written = 0;
    for (int b = 0; b < plan->band_count; ++b) {
        const paint_band &band = plan->bands[b];
        const uint64_t osd_columns = band.osd_row >= 0 ? changes->osd_rows[band.osd_row] : 0;
        const uint64_t overlay_columns = band.overlay_row >= 0 ? changes->overlay_rows[band.overlay_row] : 0;
        if (osd_columns == 0 && overlay_columns == 0) continue;
        // The changed boxes of both layers in this band, sorted, and joined
        // where they overlap or touch: each byte is painted once.
        int n = changed_boxes(plan->osd, osd_columns, starts, ends, 0);
        n = changed_boxes(plan->overlay, overlay_columns, starts, ends, n);
        for (int i = 1; i < n; ++i)  // two sorted runs: an insertion sort is quick
            for (int j = i; j > 0 && starts[j] < starts[j - 1]; --j) {
                std::swap(starts[j], starts[j - 1]);
                std::swap(ends[j], ends[j - 1]);
            }
        int count = 0;
        for (int i = 0; i < n;) {
            int from = starts[i], to = ends[i];
            for (++i; i < n && starts[i] <= to; ++i) to = std::max(to, ends[i]);
            count += band_segments(plan, band, piece_from(plan, band, from), piece_from(plan, band, to),
                                   segments + count);
        }
        written += paint_band_boxes(framebuffer, band, segments, count, box_copy, &run);
    }
    fill_flush(&run);
    return written;
}
