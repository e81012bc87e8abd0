// Write-once painting of the OSD layer and the overlay layer into a framebuffer.
#include "frame_paint.h"

#include <algorithm>
#include <cstring>

#include "character_maps.h"
#include "display_output.h"
#include "fonts.h"
#include "glyph_row.h"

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
    int stride;
    int cell;  // layer cell shown: map index, + CHARACTER_MAP_CELLS for the overlay; -1 when transparent
};
// Column boundaries of both layers plus the frame's edges.
constexpr int MAX_SEGMENTS = 2 * (CHARACTER_MAP_COLUMNS + 1) + 2;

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

// Cell of layer under pixel column x in grid row `row`, or -1.
int cell_at(const paint_layer &layer, int row, int x) {
    if (row < 0 || x < layer.x_offset) return -1;
    int column = (x - layer.x_offset) / layer.glyph_width;
    if (column >= layer.columns) return -1;
    return character_map_index(column, row);
}

// First column boundary of layer after x (the frame's width when none).
int next_boundary(const paint_layer &layer, int row, int x) {
    if (row < 0) return FRAMEBUFFER_WIDTH;
    if (x < layer.x_offset) return layer.x_offset;
    int end = layer.x_offset + layer.columns * layer.glyph_width;
    if (x >= end) return FRAMEBUFFER_WIDTH;
    return layer.x_offset + ((x - layer.x_offset) / layer.glyph_width + 1) * layer.glyph_width;
}

// The glyph row at the band's top for cell index, from pixel column x on.
const uint8_t *glyph_source(const paint_layer &layer, int index, int glyph_row, int x) {
    uint16_t code = layer.cells[index];
    const uint8_t *page = code > 255 ? layer.high_page : layer.page0;
    const size_t row_bytes = static_cast<size_t>(layer.glyph_width) * 4;
    int column_in_glyph = (x - layer.x_offset) % layer.glyph_width;
    return page + (code & 255u) * row_bytes * layer.glyph_height + static_cast<size_t>(glyph_row) * row_bytes +
           static_cast<size_t>(column_in_glyph) * 4;
}

// Cuts pixel columns [from, to) of one band into segments, left to right;
// neighbours that continue each other (the same cell cut by an empty cell
// boundary of the other layer, or two transparent runs) are joined.
int band_segments(const paint_plan *plan, const paint_band &band, int from, int to, segment *out) {
    const paint_layer &osd = plan->osd;
    const paint_layer &overlay = plan->overlay;
    int count = 0;
    for (int x = from; x < to;) {
        int end = std::min({next_boundary(osd, band.osd_row, x), next_boundary(overlay, band.overlay_row, x), to});
        int over = cell_at(overlay, band.overlay_row, x);
        int under = cell_at(osd, band.osd_row, x);
        segment s{x, end - x, nullptr, 0, -1};
        if (over >= 0 && overlay.cells[over] != 0) {
            s.src = glyph_source(overlay, over, band.overlay_glyph_row, x);
            s.stride = overlay.glyph_width * 4;
            s.cell = CHARACTER_MAP_CELLS + over;
        } else if (under >= 0 && osd.cells[under] != 0) {
            s.src = glyph_source(osd, under, band.osd_glyph_row, x);
            s.stride = osd.glyph_width * 4;
            s.cell = under;
        }
        segment *last = count > 0 ? &out[count - 1] : nullptr;
        if (last != nullptr && last->x + last->pixels == x && last->cell == s.cell)
            last->pixels += s.pixels;
        else
            out[count++] = s;
        x = end;
    }
    return count;
}

// Pixel columns of the boxes of the changed cells in one row of a layer, in
// order, appended to starts/ends from n on; returns the new count.
int changed_boxes(const paint_layer &layer, const uint8_t *changed, int row, int *starts, int *ends, int n) {
    if (row < 0) return n;
    for (int column = 0; column < layer.columns; ++column)
        if (changed[character_map_index(column, row)]) {
            starts[n] = layer.x_offset + column * layer.glyph_width;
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
                      fill_run *run) {
    glyph_span spans[MAX_SEGMENTS];
    int glyphs = 0;
    for (int i = 0; i < count; ++i)
        if (segments[i].src != nullptr)
            spans[glyphs++] = {segments[i].src, static_cast<size_t>(segments[i].stride),
                               static_cast<size_t>(segments[i].x) * 4, segments[i].pixels};
    const glyph_line_fn line_copy = glyph_row_chosen()->line;
    for (int line = band.top; line < band.bottom; ++line) {
        uint8_t *row = framebuffer + static_cast<size_t>(line) * FRAMEBUFFER_STRIDE;
        if (glyphs > 0) line_copy(row, spans, glyphs, static_cast<size_t>(line - band.top));
        for (int i = 0; i < count; ++i)
            if (segments[i].src == nullptr)
                fill(run, row + static_cast<size_t>(segments[i].x) * 4, static_cast<size_t>(segments[i].pixels) * 4);
    }
}

// Some boxes of a band, one after the other: few bytes, all in the cache.
long paint_band_boxes(uint8_t *framebuffer, const paint_band &band, const segment *segments, int count,
                      fill_run *run) {
    const glyph_box_fn box_copy = glyph_row_chosen()->box;
    uint8_t *top = framebuffer + static_cast<size_t>(band.top) * FRAMEBUFFER_STRIDE;
    const int lines = band.bottom - band.top;
    long written = 0;
    for (int i = 0; i < count; ++i) {
        const segment &s = segments[i];
        uint8_t *target = top + static_cast<size_t>(s.x) * 4;
        written += static_cast<long>(s.pixels) * 4 * lines;
        if (s.src != nullptr) {
            box_copy(target, FRAMEBUFFER_STRIDE, s.src, static_cast<size_t>(s.stride), s.pixels, lines);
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
    *layer = paint_layer{cells, page0, high_page, columns, rows, glyph_width, glyph_height, x_offset, y_offset};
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
    }
}

void paint_frame(uint8_t *framebuffer, const paint_plan *plan) {
    segment segments[MAX_SEGMENTS];
    fill_run run{nullptr, 0};
    for (int b = 0; b < plan->band_count; ++b) {
        const paint_band &band = plan->bands[b];
        int count = band_segments(plan, band, 0, FRAMEBUFFER_WIDTH, segments);
        paint_band_lines(framebuffer, band, segments, count, &run);
    }
    fill_flush(&run);
}

long paint_changed_cells(uint8_t *framebuffer, const paint_plan *plan, const paint_changes *changes) {
    segment segments[MAX_SEGMENTS];
    constexpr int MAX_BOXES = 2 * CHARACTER_MAP_COLUMNS;
    int starts[MAX_BOXES], ends[MAX_BOXES];
    fill_run run{nullptr, 0};
    long written = 0;
    for (int b = 0; b < plan->band_count; ++b) {
        const paint_band &band = plan->bands[b];
        bool osd_row = band.osd_row >= 0 && changes->osd_rows[band.osd_row];
        bool overlay_row = band.overlay_row >= 0 && changes->overlay_rows[band.overlay_row];
        if (!osd_row && !overlay_row) continue;
        // The changed boxes of both layers in this band, sorted, and joined
        // where they overlap or touch: each byte is painted once.
        int n = 0;
        if (osd_row) n = changed_boxes(plan->osd, changes->osd, band.osd_row, starts, ends, n);
        if (overlay_row) n = changed_boxes(plan->overlay, changes->overlay, band.overlay_row, starts, ends, n);
        for (int i = 1; i < n; ++i)  // two sorted runs: an insertion sort is quick
            for (int j = i; j > 0 && starts[j] < starts[j - 1]; --j) {
                std::swap(starts[j], starts[j - 1]);
                std::swap(ends[j], ends[j - 1]);
            }
        int count = 0;
        for (int i = 0; i < n;) {
            int from = starts[i], to = ends[i];
            for (++i; i < n && starts[i] <= to; ++i) to = std::max(to, ends[i]);
            count += band_segments(plan, band, from, to, segments + count);
        }
        written += paint_band_boxes(framebuffer, band, segments, count, &run);
    }
    fill_flush(&run);
    return written;
}
