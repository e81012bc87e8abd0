// SPDX-License-Identifier: GPL-3.0-or-later
// Rendering the character maps into the display plane's framebuffers.
//
// Each of the two framebuffers remembers what it shows: the cells of both
// maps as last painted there, the modes and font pages they were painted
// with, FakeHD and the disabled state. A frame repaints only the glyph boxes
// whose cells changed since that framebuffer was last painted; when anything
// else changed, and every few seconds in any case, it repaints the whole
// framebuffer, each byte once. Either way the pushed frame is exactly the one
// a clear-and-draw render gives.
#include "render.h"

#include <bit>
#include <cstring>

#include "../common/monotonic.h"
#include "character_maps.h"
#include "display_output.h"
#include "fakehd.h"
#include "fonts.h"
#include "frame_paint.h"
#include "glyph_row.h"
#include "goggles_model.h"
#include "osd_service.h"
#include "push_report.h"
#include "recording.h"

timespec last_render = {};

namespace {

constexpr int64_t REFRESH_NS = 500000000LL;
// Nothing else writes the framebuffers, but should something damage one, the
// damage lasts no longer than this.
constexpr int64_t FULL_REPAINT_NS = 2000000000LL;

// What one framebuffer shows, as it was last painted there.
struct buffer_memory {
    bool valid;
    bool blank;  // painted while the OSD was disabled: all transparent
    bool fakehd;
    const void *framebuffer;
    const vendor_display_state *display;
    const display_mode *osd_mode_in_use;
    display_mode osd_mode;  // geometry and pages, copied
    display_mode overlay;
    uint32_t font_generation;
    uint32_t invalidation;
    timespec full_at;
    uint16_t osd_cells[CHARACTER_MAP_CELLS];
    uint16_t overlay_cells[CHARACTER_MAP_CELLS];
};

// A layer as paint_layer_for gave it, which looks up the glyph size of each
// page: kept while the mode, the cells and the font pages stay the same.
struct layer_memo {
    bool valid;
    display_mode mode;
    const uint16_t *cells;
    uint32_t font_generation;
    paint_layer layer;
};

struct render_module {
    uint8_t is_v2;
    int64_t full_repaint_ns;  // 0: FULL_REPAINT_NS
    uint32_t invalidation;
    render_frame_stats last;
    buffer_memory buffers[2];
    uint64_t osd_changed[CHARACTER_MAP_ROWS];  // per grid row, a bit per changed column
    uint64_t overlay_changed[CHARACTER_MAP_ROWS];
    layer_memo osd_layer, overlay_layer;
    bool plan_valid;
    paint_plan plan;
};
constinit render_module render{};

bool same_mode(const display_mode &a, const display_mode *b) {
    if (b == nullptr) return a.columns == 0 && a.rows == 0 && a.font_page_0 == nullptr && a.font_page_1 == nullptr;
    return a.columns == b->columns && a.rows == b->rows && a.glyph_width == b->glyph_width &&
           a.glyph_height == b->glyph_height && a.x_offset == b->x_offset && a.y_offset == b->y_offset &&
           a.font_page_0 == b->font_page_0 && a.font_page_1 == b->font_page_1;
}

const paint_layer &layer_for(layer_memo *memo, const display_mode *mode, const uint16_t *cells) {
    const uint32_t generation = font_pages_generation();
    if (memo->valid && memo->cells == cells && memo->font_generation == generation && same_mode(memo->mode, mode))
        return memo->layer;
    paint_layer_for(mode, cells, &memo->layer);
    memo->valid = true;
    memo->mode = mode != nullptr ? *mode : display_mode{};
    memo->cells = cells;
    memo->font_generation = generation;
    return memo->layer;
}

// Everything but the cells: when any of it differs, the framebuffer is
// repainted whole.
struct frame_setting {
    const void *framebuffer;
    const vendor_display_state *display;
    const display_mode *osd_mode;
    bool fakehd;
};

bool repaint_due(const buffer_memory &m, const timespec &now) {
    const int64_t interval = render.full_repaint_ns != 0 ? render.full_repaint_ns : FULL_REPAINT_NS;
    return timespec_diff_ns(now, m.full_at) > interval;
}

bool shows_setting(const buffer_memory &m, const frame_setting &s, const timespec &now) {
    return m.valid && !m.blank && m.framebuffer == s.framebuffer && m.display == s.display &&
           m.osd_mode_in_use == s.osd_mode && same_mode(m.osd_mode, s.osd_mode) &&
           same_mode(m.overlay, &overlay_mode) && m.fakehd == s.fakehd &&
           m.font_generation == font_pages_generation() && m.invalidation == render.invalidation &&
           !repaint_due(m, now);
}

void remember_setting(buffer_memory *m, const frame_setting &s, const timespec &now, bool blank) {
    m->valid = true;
    m->blank = blank;
    m->fakehd = s.fakehd;
    m->framebuffer = s.framebuffer;
    m->display = s.display;
    m->osd_mode_in_use = s.osd_mode;
    m->osd_mode = s.osd_mode != nullptr ? *s.osd_mode : display_mode{};
    m->overlay = overlay_mode;
    m->font_generation = font_pages_generation();
    m->invalidation = render.invalidation;
    m->full_at = now;
}

// Flags the cells of layer's grid whose codes differ from drawn, per row
// (bit c of rows[r]: column c), and takes the new codes into drawn; true if
// a cell of the grid changed.
static_assert(std::endian::native == std::endian::little, "a word's first cell is its low bits");

bool take_changes(const paint_layer &layer, uint16_t *__restrict drawn, uint64_t *__restrict rows) {
    memset(rows, 0, CHARACTER_MAP_ROWS * sizeof *rows);
    const uint16_t *__restrict cells = layer.cells;
    if (memcmp(cells, drawn, CHARACTER_MAP_BYTES) == 0) return false;
    const int columns = layer.columns, grid_rows = layer.rows;
    bool any = false;
    // Four cells at a time; only the words that differ are looked into.
    constexpr int CELLS_PER_WORD = sizeof(uint64_t) / sizeof(uint16_t);
    static_assert(CHARACTER_MAP_CELLS % CELLS_PER_WORD == 0);
    for (int i = 0; i < CHARACTER_MAP_CELLS; i += CELLS_PER_WORD) {
        uint64_t now_word, drawn_word;
        memcpy(&now_word, cells + i, sizeof now_word);
        memcpy(&drawn_word, drawn + i, sizeof drawn_word);
        if (now_word == drawn_word) continue;
        memcpy(drawn + i, &now_word, sizeof now_word);
        for (uint64_t differ = now_word ^ drawn_word; differ != 0;) {
            const int cell = std::countr_zero(differ) / 16;  // little-endian: the first cell is the low bits
            differ &= ~(uint64_t{0xFFFF} << (16 * cell));
            const int k = i + cell;
            const int column = k / CHARACTER_MAP_ROWS, row = k % CHARACTER_MAP_ROWS;
            if (column >= columns || row >= grid_rows) continue;
            rows[row] |= uint64_t{1} << column;
            any = true;
        }
    }
    return any;
}

bool same_layer(const paint_layer &a, const paint_layer &b) {
    return a.cells == b.cells && a.page0 == b.page0 && a.high_page == b.high_page && a.columns == b.columns &&
           a.rows == b.rows && a.glyph_width == b.glyph_width && a.glyph_height == b.glyph_height &&
           a.x_offset == b.x_offset && a.y_offset == b.y_offset;
}

// The plan is kept while the layers stay the same, which is nearly always.
void plan_for(const paint_layer &osd, const paint_layer &overlay) {
    if (render.plan_valid && same_layer(render.plan.osd, osd) && same_layer(render.plan.overlay, overlay)) return;
    paint_plan_build(&osd, &overlay, &render.plan);
    render.plan_valid = true;
}

// Paints fb for the current maps, repainting whole or only what changed.
void paint(uint8_t *fb, buffer_memory *m, const frame_setting &setting, const uint16_t *osd_cells,
           const timespec &now) {
    const paint_layer &osd = layer_for(&render.osd_layer, setting.osd_mode, osd_cells);
    const paint_layer &overlay = layer_for(&render.overlay_layer, &overlay_mode, overlay_character_map.cells);
    if (!shows_setting(*m, setting, now)) {
        plan_for(osd, overlay);
        paint_frame(fb, &render.plan);
        remember_setting(m, setting, now, false);
        render.last = {true, FRAMEBUFFER_BYTES};
        memcpy(m->osd_cells, osd_cells, CHARACTER_MAP_BYTES);
        memcpy(m->overlay_cells, overlay_character_map.cells, CHARACTER_MAP_BYTES);
        return;
    }
    const bool osd_changed = take_changes(osd, m->osd_cells, render.osd_changed);
    const bool overlay_changed = take_changes(overlay, m->overlay_cells, render.overlay_changed);
    render.last = {false, 0};
    if (!osd_changed && !overlay_changed) return;
    plan_for(osd, overlay);
    const paint_changes changes{render.osd_changed, render.overlay_changed};
    render.last.bytes_written = paint_changed_cells(fb, &render.plan, &changes);
}

}  // namespace

void draw_character_map(const display_mode *mode, uint8_t *framebuffer, const uint16_t *cells) {
    paint_layer layer;
    paint_layer_for(mode, cells, &layer);
    const size_t row_bytes = static_cast<size_t>(layer.glyph_width) * 4;
    const size_t glyph_bytes = row_bytes * static_cast<size_t>(layer.glyph_height);
    const glyph_box_fn box_copy = glyph_row_chosen()->box;
    for (int y = 0; y < layer.rows; ++y) {
        for (int x = 0; x < layer.columns; ++x) {
            uint16_t code = cells[character_map_index(x, y)];
            if (code == 0) continue;
            const uint8_t *glyph = (code > 255 ? layer.high_page : layer.page0) + (code & 255u) * glyph_bytes;
            uint8_t *target =
                framebuffer + (static_cast<size_t>(layer.y_offset + y * layer.glyph_height) * FRAMEBUFFER_WIDTH +
                               static_cast<size_t>(layer.x_offset + x * layer.glyph_width)) *
                                  4;
            box_copy(target, FRAMEBUFFER_STRIDE, glyph, row_bytes, layer.glyph_width, layer.glyph_height);
        }
    }
}

void render_frame() {
    vendor_display_state *display = osd_service.display;
    if (display == nullptr) return;
    const uint8_t which = osd_service.back_buffer;
    auto *framebuffer = static_cast<uint8_t *>(vendor_display_get_fb_address(display, which));
    if (framebuffer == nullptr) return;
    const timespec now = monotonic_now();

    const display_mode *mode = osd_service.current_mode;
    const bool fakehd = fakehd_is_enabled() != 0;
    const uint16_t *osd_cells = main_character_map.cells;
    if (mode != nullptr && fakehd) {
        fakehd_map_sd_character_map_to_hd(main_character_map.cells, fakehd_map.cells);
        osd_cells = fakehd_map.cells;
    }
    const frame_setting setting{framebuffer, display, mode, fakehd};
    buffer_memory *memory = &render.buffers[which];
    if (osd_service.osd_disabled) {
        // A blank frame: painted once, then left as it is while the OSD stays off.
        bool already_blank = memory->valid && memory->blank && memory->framebuffer == framebuffer &&
                             memory->display == display && !repaint_due(*memory, now);
        render.last = {false, 0};
        if (!already_blank) {
            memset(framebuffer, 0xFF, FRAMEBUFFER_BYTES);
            remember_setting(memory, setting, now, true);
            render.last = {true, FRAMEBUFFER_BYTES};
        }
    } else {
        paint(framebuffer, memory, setting, osd_cells, now);
    }

    push_report_note(vendor_display_push_frame(display, which), now);
    osd_service.back_buffer = which == 0 ? 1 : 0;
    last_render = monotonic_now();
}

void render_invalidate() { ++render.invalidation; }

render_frame_stats render_last_frame_stats() { return render.last; }

void render_set_repaint_interval_for_testing(int64_t nanoseconds) { render.full_repaint_ns = nanoseconds; }

void draw_complete() {
    render_frame();
    rec_after_draw();
}

void render_note_goggles_model() { render.is_v2 = static_cast<uint8_t>(vendor_goggles_are_v2()); }

void render_start(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device) {
    osd_service.display = vendor_display_state_alloc(render.is_v2);
    vendor_display_open_framebuffer_injected(osd_service.display, display_instance, ion_device, OSD_PLANE);
}

void render_refresh_if_idle(const timespec &now) {
    // The screen last drawn, not one the flight controller is half way through.
    if (timespec_diff_ns(now, last_render) > REFRESH_NS) with_drawn_main_map(render_frame);
}
