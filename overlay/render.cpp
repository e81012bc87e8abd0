// Rendering the character maps into the display plane's framebuffers.
#include "render.h"

#include <algorithm>
#include <cstring>

#include "../common/monotonic.h"
#include "character_maps.h"
#include "display_output.h"
#include "fakehd.h"
#include "fonts.h"
#include "glyph_row.h"
#include "goggles_model.h"
#include "osd_service.h"
#include "recording.h"

timespec last_render = {};

namespace {

constexpr int64_t REFRESH_NS = 500000000LL;

struct render_module {
    uint8_t is_v2;
};
constinit render_module render{0};

// A page made by the font loader carries the glyph size of its file; a mode
// that reads it with another size would run past it or draw garbage.
bool page_matches_mode(const uint8_t *page, const display_mode *mode) {
    int width = 0, height = 0;
    if (!font_page_glyph_size(page, &width, &height)) return true;
    return width == mode->glyph_width && height == mode->glyph_height;
}

}  // namespace

void draw_character_map(const display_mode *mode, uint8_t *framebuffer, const uint16_t *cells) {
    const uint8_t *page0 = mode->font_page_0;
    if (page0 == nullptr) return;
    const uint8_t *high_page = mode->font_page_1 != nullptr ? mode->font_page_1 : page0;
    if (mode->rows == 0 || mode->columns == 0) return;
    const int glyph_width = mode->glyph_width;
    const int glyph_height = mode->glyph_height;
    if (glyph_width == 0 || glyph_height == 0) return;
    if (!page_matches_mode(page0, mode) || !page_matches_mode(high_page, mode)) return;

    // Clip to the map and to whole glyph boxes inside the framebuffer. The
    // built-in modes fit exactly; only a mode taken from a recording may not.
    const int x_offset = mode->x_offset;
    const int y_offset = mode->y_offset;
    int columns = std::min<int>(mode->columns, CHARACTER_MAP_COLUMNS);
    int rows = std::min<int>(mode->rows, CHARACTER_MAP_ROWS);
    columns = std::min(columns, x_offset >= FRAMEBUFFER_WIDTH ? 0 : (FRAMEBUFFER_WIDTH - x_offset) / glyph_width);
    rows = std::min(rows, y_offset >= FRAMEBUFFER_HEIGHT ? 0 : (FRAMEBUFFER_HEIGHT - y_offset) / glyph_height);

    const size_t glyph_row_bytes = static_cast<size_t>(glyph_width) * 4;
    const size_t glyph_bytes = glyph_row_bytes * static_cast<size_t>(glyph_height);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            uint16_t code = cells[character_map_index(x, y)];
            if (code == 0) continue;
            const uint8_t *glyph = (code > 255 ? high_page : page0) + (code & 255u) * glyph_bytes;
            uint8_t *target = framebuffer + (static_cast<size_t>(y_offset + y * glyph_height) * FRAMEBUFFER_WIDTH +
                                             static_cast<size_t>(x_offset + x * glyph_width)) *
                                                4;
            for (int r = 0; r < glyph_height; ++r)
                glyph_row_copy(target + static_cast<size_t>(r) * FRAMEBUFFER_STRIDE, glyph + r * glyph_row_bytes,
                               glyph_width);
        }
    }
}

void render_frame() {
    vendor_display_state *display = osd_service.display;
    if (display == nullptr) return;
    auto *framebuffer = static_cast<uint8_t *>(vendor_display_get_fb_address(display, osd_service.back_buffer));
    if (framebuffer == nullptr) return;
    memset(framebuffer, 0xFF, FRAMEBUFFER_BYTES);
    if (osd_service.current_mode != nullptr) {
        if (fakehd_is_enabled()) {
            fakehd_map_sd_character_map_to_hd(main_character_map.cells, fakehd_map.cells);
            draw_character_map(osd_service.current_mode, framebuffer, fakehd_map.cells);
        } else {
            draw_character_map(osd_service.current_mode, framebuffer, main_character_map.cells);
        }
    }
    draw_character_map(&overlay_mode, framebuffer, overlay_character_map.cells);
    if (osd_service.osd_disabled) memset(framebuffer, 0xFF, FRAMEBUFFER_BYTES);
    vendor_display_push_frame(display, osd_service.back_buffer);
    osd_service.back_buffer = osd_service.back_buffer == 0 ? 1 : 0;
    last_render = monotonic_now();
}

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
    if (timespec_diff_ns(now, last_render) > REFRESH_NS) render_frame();
}
