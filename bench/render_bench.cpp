// render_frame for a full 60 x 22 HD screen (every cell a glyph) plus an
// overlay, beside the machine's bound for the same work measured in the same
// run: one memset of the framebuffer and a memcpy of the same glyph rows.
// Then each glyph row kernel of this build against the scalar one.
//
//   build/<dir>/bench/render_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/vendor_hal.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/glyph_row.h"
#include "overlay/osd_service.h"
#include "overlay/render.h"

// The push hands the buffer over by descriptor on the goggles, with no copy;
// the HAL stand-in would snapshot it. Here a push costs nothing.
extern "C" duss_result_t duss_hal_display_push_frame(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *) { return 0; }
extern "C" duss_result_t duss_hal_mem_sync(duss_hal_obj_handle_t, uint32_t) { return 0; }

namespace {

struct bench_screen {
    std::vector<uint8_t> page0, page1;
    uint8_t *fb[2];
    vendor_display_state *display;
};

uint8_t *aligned_framebuffer() {
    void *p = nullptr;
    if (posix_memalign(&p, 64, FRAMEBUFFER_BYTES) != 0) abort();
    memset(p, 0, FRAMEBUFFER_BYTES);
    return static_cast<uint8_t *>(p);
}

bench_screen &screen() {
    static bench_screen *s = [] {
        auto *b = new bench_screen;
        b->page0.resize(HD_FONT_FILE_SIZE);
        b->page1.resize(HD_FONT_FILE_SIZE);
        for (size_t i = 0; i < b->page0.size(); ++i) {
            b->page0[i] = static_cast<uint8_t>(i * 31 + 7);
            b->page1[i] = static_cast<uint8_t>(i * 17 + 3);
        }
        for (display_mode *m : {&hd_mode, &overlay_mode}) {
            m->font_page_0 = b->page0.data();
            m->font_page_1 = b->page1.data();
        }
        b->fb[0] = aligned_framebuffer();
        b->fb[1] = aligned_framebuffer();
        b->display = vendor_display_state_alloc(0);
        b->display->fb0_virt = b->fb[0];
        b->display->fb1_virt = b->fb[1];
        osd_service.display = b->display;
        osd_service.current_mode = &hd_mode;
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i)
            main_character_map.cells[i] = static_cast<uint16_t>(1 + (i * 7) % 511);
        // A status line and four toast rows on the overlay.
        for (int x = 0; x < 20; ++x)
            for (int y : {5, 6, 7, 8, 21}) overlay_character_map.cells[character_map_index(x, y)] = 'A' + x;
        return b;
    }();
    return *s;
}

void BM_RenderFrame(benchmark::State &state) {
    screen();
    for (auto _ : state) {
        render_frame();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * FRAMEBUFFER_BYTES);
}

// The same bytes moved without conversion: the fastest this frame can be.
void copy_map_rows(uint8_t *fb, const character_map &map, const display_mode &mode) {
    const size_t row_bytes = mode.glyph_width * 4u, glyph_bytes = row_bytes * mode.glyph_height;
    for (int y = 0; y < mode.rows; ++y)
        for (int x = 0; x < mode.columns; ++x) {
            uint16_t code = map.cells[character_map_index(x, y)];
            if (code == 0) continue;
            const uint8_t *glyph = (code > 255 ? mode.font_page_1 : mode.font_page_0) + (code & 255u) * glyph_bytes;
            uint8_t *target = fb + (static_cast<size_t>(mode.y_offset + y * mode.glyph_height) * FRAMEBUFFER_WIDTH +
                                    mode.x_offset + x * mode.glyph_width) * 4;
            for (int r = 0; r < mode.glyph_height; ++r)
                memcpy(target + static_cast<size_t>(r) * FRAMEBUFFER_STRIDE, glyph + r * row_bytes, row_bytes);
        }
}

void BM_Bound(benchmark::State &state) {
    bench_screen &s = screen();
    int which = 0;
    for (auto _ : state) {
        uint8_t *fb = s.fb[which];
        which ^= 1;
        memset(fb, 0xFF, FRAMEBUFFER_BYTES);
        copy_map_rows(fb, main_character_map, hd_mode);
        copy_map_rows(fb, overlay_character_map, overlay_mode);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * FRAMEBUFFER_BYTES);
}

BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bound)->Unit(benchmark::kMicrosecond);

// Glyph rows (24 pixels each) through a kernel: state.range(0) glyphs, 8 to
// stay in the first-level cache (the kernel's own speed), 256 for a whole page.
void BM_GlyphRows(benchmark::State &state, glyph_row_fn copy) {
    const int glyphs = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(glyphs) * HD_GLYPH_WIDTH * HD_GLYPH_HEIGHT * 4;
    std::vector<uint8_t> src(bytes), dst(bytes);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    const int rows = glyphs * HD_GLYPH_HEIGHT, row_bytes = HD_GLYPH_WIDTH * 4;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) copy(dst.data() + r * row_bytes, src.data() + r * row_bytes, HD_GLYPH_WIDTH);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}

const int registered = [] {
    static glyph_row_kernel kernels[8];
    int n = glyph_row_kernels(kernels, 8);
    for (int i = 0; i < n; ++i)
        benchmark::RegisterBenchmark((std::string("BM_GlyphRows/") + kernels[i].name).c_str(), BM_GlyphRows,
                                     kernels[i].copy)
            ->Arg(8)
            ->Arg(256)
            ->Unit(benchmark::kMicrosecond);
    return n;
}();

}  // namespace

BENCHMARK_MAIN();
