// SPDX-License-Identifier: GPL-3.0-or-later
// What a frame costs the renderer, against bounds measured in the same run:
//
//   Memset          one memset of the 4,665,600-byte framebuffer (C library)
//   Bound           that memset plus the C library's memcpy of every glyph row
//                   of the frame, called for real (not inlined): what clearing
//                   and drawing the frame costs at the least
//   BoundCopies     the bound's memcpy calls alone (no goal): what moving the
//                   glyphs costs, which no way of painting avoids
//   FullRepaint     render_frame of a full 60 x 22 HD screen and 100 overlay
//                   cells, repainted whole                       goal <= 0.75 Bound
//   FullRepaintSD   the same for a full 30 x 15 SD screen (no goal)
//   ChangedCells    render_frame of a 100-glyph screen whose same 20 cells
//                   change in every frame                       goal <= 0.05 Memset
//   IdleRefresh     render_frame with nothing changed           goal: close to 0
//   GlyphRows/...   each glyph row kernel of this build, and the scalar row
//                   code built at -O3 both without the compiler's vectorisation
//                   and as GCC vectorises it, for the same target
//
// The ratios are printed after the table. Run it with repetitions, on an
// otherwise quiet machine:
//
//   build/host/bench/render_bench --benchmark_repetitions=5 --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/vendor_hal.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fakehd.h"
#include "overlay/fonts.h"
#include "overlay/glyph_row.h"
#include "overlay/osd_service.h"
#include "overlay/render.h"

// The push hands the buffer over by descriptor on the goggles, with no copy;
// the HAL stand-in would snapshot it. Here a push costs nothing.
extern "C" duss_result_t duss_hal_display_push_frame(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *) { return 0; }
extern "C" duss_result_t duss_hal_mem_sync(duss_hal_obj_handle_t, uint32_t) { return 0; }

// The scalar row code built with other flags (bench/render.cmake).
void glyph_row_scalar_novec(uint8_t *dst, const uint8_t *src, int pixels);
void glyph_row_scalar_autovec(uint8_t *dst, const uint8_t *src, int pixels);
#if defined(__x86_64__)
void glyph_row_scalar_autovec_avx2(uint8_t *dst, const uint8_t *src, int pixels);
#endif

namespace {

// Called through volatile pointers, so that the compiler can neither inline
// them nor replace them by its own code: the C library does the work.
void *(*volatile libc_memset)(void *, int, size_t) = memset;
void *(*volatile libc_memcpy)(void *, const void *, size_t) = memcpy;

struct bench_screen {
    std::vector<uint8_t> page0, page1, sd0, sd1;
    uint8_t *fb[2];
    vendor_display_state *display;
};

uint8_t *aligned_framebuffer() {
    void *p = nullptr;
    if (posix_memalign(&p, 64, FRAMEBUFFER_BYTES) != 0) abort();
    memset(p, 0, FRAMEBUFFER_BYTES);
    return static_cast<uint8_t *>(p);
}

void fill_page(std::vector<uint8_t> *page, size_t size, unsigned seed) {
    page->resize(size);
    for (size_t i = 0; i < size; ++i) (*page)[i] = static_cast<uint8_t>(i * seed + 7);
}

bench_screen &screen() {
    static bench_screen *s = [] {
        auto *b = new bench_screen;
        fill_page(&b->page0, HD_FONT_FILE_SIZE, 31);
        fill_page(&b->page1, HD_FONT_FILE_SIZE, 17);
        fill_page(&b->sd0, SD_FONT_FILE_SIZE, 13);
        fill_page(&b->sd1, SD_FONT_FILE_SIZE, 11);
        for (display_mode *m : {&hd_mode, &overlay_mode}) {
            m->font_page_0 = b->page0.data();
            m->font_page_1 = b->page1.data();
        }
        sd_mode.font_page_0 = b->sd0.data();
        sd_mode.font_page_1 = b->sd1.data();
        b->fb[0] = aligned_framebuffer();
        b->fb[1] = aligned_framebuffer();
        b->display = vendor_display_state_alloc(0);
        b->display->fb0_virt = b->fb[0];
        b->display->fb1_virt = b->fb[1];
        osd_service.display = b->display;
        fakehd_disable();
        return b;
    }();
    return *s;
}

// Every cell of mode's grid a glyph, both pages in use.
void fill_every_cell(const display_mode &mode) {
    memset(main_character_map.cells, 0, sizeof main_character_map.cells);
    for (int x = 0; x < mode.columns; ++x)
        for (int y = 0; y < mode.rows; ++y)
            main_character_map.cells[character_map_index(x, y)] = static_cast<uint16_t>(1 + (x * 22 + y) * 7 % 511);
}

// A status line and four toast rows: 100 overlay cells.
void fill_overlay_rows() {
    memset(overlay_character_map.cells, 0, sizeof overlay_character_map.cells);
    for (int x = 0; x < 20; ++x)
        for (int y : {5, 6, 7, 8, 21}) overlay_character_map.cells[character_map_index(x, y)] = 'A' + x;
}

// A flight screen of 100 glyphs along the edges and in the middle; the 20
// listed first are the values that change (altitude, speed, voltage, timer...).
std::vector<int> flight_screen_cells() {
    std::vector<int> cells;
    auto run = [&](int x, int y, int n) {
        for (int i = 0; i < n; ++i) cells.push_back(character_map_index(x + i, y));
    };
    run(2, 1, 5), run(52, 1, 5), run(2, 20, 5), run(52, 20, 5);  // the 20 that change
    run(10, 1, 12), run(38, 1, 12), run(10, 20, 12), run(38, 20, 12);
    run(27, 10, 6), run(27, 11, 6), run(0, 5, 4), run(56, 5, 4);
    return cells;
}

void BM_Memset(benchmark::State &state) {
    bench_screen &s = screen();
    int which = 0;
    for (auto _ : state) {
        libc_memset(s.fb[which], 0xFF, FRAMEBUFFER_BYTES);
        which ^= 1;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * FRAMEBUFFER_BYTES);
}

// Each glyph row of map's drawn cells through the C library's memcpy.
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
                libc_memcpy(target + static_cast<size_t>(r) * FRAMEBUFFER_STRIDE, glyph + r * row_bytes, row_bytes);
        }
}

// The full screen's glyph rows copied into alternate buffers, after one
// memset of the frame when with_memset.
void run_bound(benchmark::State &state, bool with_memset) {
    bench_screen &s = screen();
    fill_every_cell(hd_mode);
    fill_overlay_rows();
    int which = 0;
    for (auto _ : state) {
        uint8_t *fb = s.fb[which];
        which ^= 1;
        if (with_memset) libc_memset(fb, 0xFF, FRAMEBUFFER_BYTES);
        copy_map_rows(fb, main_character_map, hd_mode);
        copy_map_rows(fb, overlay_character_map, overlay_mode);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * FRAMEBUFFER_BYTES);
}

void BM_Bound(benchmark::State &state) { run_bound(state, true); }

// The bound without its memset: the glyph rows alone, which a frame drawn
// once cannot do without. Against it, FullRepaint shows what the frame costs
// beyond moving its glyphs.
void BM_BoundCopies(benchmark::State &state) { run_bound(state, false); }

void full_repaints(benchmark::State &state, display_mode *mode) {
    screen();
    osd_service.current_mode = mode;
    osd_service.osd_disabled = 0;
    fill_every_cell(*mode);
    fill_overlay_rows();
    for (auto _ : state) {
        render_invalidate();
        render_frame();
        benchmark::ClobberMemory();
    }
    if (!render_last_frame_stats().full) state.SkipWithError("the frame was not repainted whole");
    state.SetBytesProcessed(state.iterations() * FRAMEBUFFER_BYTES);
}

void BM_FullRepaint(benchmark::State &state) { full_repaints(state, &hd_mode); }
void BM_FullRepaintSD(benchmark::State &state) { full_repaints(state, &sd_mode); }

void BM_ChangedCells(benchmark::State &state) {
    screen();
    osd_service.current_mode = &hd_mode;
    osd_service.osd_disabled = 0;
    memset(main_character_map.cells, 0, sizeof main_character_map.cells);
    memset(overlay_character_map.cells, 0, sizeof overlay_character_map.cells);
    const std::vector<int> cells = flight_screen_cells();
    for (size_t i = 0; i < cells.size(); ++i) main_character_map.cells[cells[i]] = static_cast<uint16_t>('A' + i % 26);
    render_frame();
    render_frame();  // both framebuffers show the screen
    uint16_t value = 0;
    long bytes = 0;
    for (auto _ : state) {
        ++value;
        for (int i = 0; i < 20; ++i) main_character_map.cells[cells[i]] = static_cast<uint16_t>('0' + (value + i) % 10);
        render_frame();
        benchmark::ClobberMemory();
        bytes += render_last_frame_stats().bytes_written;
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_IdleRefresh(benchmark::State &state) {
    screen();
    osd_service.current_mode = &hd_mode;
    osd_service.osd_disabled = 0;
    fill_every_cell(hd_mode);
    fill_overlay_rows();
    render_frame();
    render_frame();
    long bytes = 0;
    for (auto _ : state) {
        render_frame();
        benchmark::ClobberMemory();
        bytes += render_last_frame_stats().bytes_written;
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Memset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundCopies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintSD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangedCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleRefresh)->Unit(benchmark::kMicrosecond);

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
    static glyph_row_kernel kernels[12];
    int n = glyph_row_kernels(kernels, 8);
    kernels[n++] = {"scalar-O3-novec", glyph_row_scalar_novec, nullptr, nullptr};
    kernels[n++] = {"scalar-O3-autovec", glyph_row_scalar_autovec, nullptr, nullptr};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) kernels[n++] = {"scalar-O3-autovec-avx2", glyph_row_scalar_autovec_avx2, nullptr, nullptr};
#endif
    for (int i = 0; i < n; ++i)
        benchmark::RegisterBenchmark((std::string("BM_GlyphRows/") + kernels[i].name).c_str(), BM_GlyphRows,
                                     kernels[i].copy)
            ->Arg(8)
            ->Arg(256)
            ->Unit(benchmark::kMicrosecond);
    return n;
}();

// The hand kernel built for the target the compiler-vectorised scalar code is
// built for (bench/render.cmake).
#if defined(__x86_64__)
constexpr const char *SAME_TARGET_KERNEL = "ssse3";
#else
constexpr const char *SAME_TARGET_KERNEL = "chosen";
#endif

// The console table, then the ratios of the goals from the same runs (the
// median when the run has repetitions).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.run_name.str();
            if (median || medians_.count(name) == 0) times_[name] = seconds;
            if (median) medians_[name] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("BM_FullRepaint", "BM_Bound", "<= 0.75");
        ratio("BM_FullRepaint", "BM_BoundCopies", "none");
        ratio("BM_BoundCopies", "BM_Bound", "none");
        ratio("BM_FullRepaintSD", "BM_Bound", "none");
        ratio("BM_ChangedCells", "BM_Memset", "<= 0.05");
        ratio("BM_IdleRefresh", "BM_Memset", "close to 0");
        // Each hand kernel against the same C code as GCC -O3 builds it for
        // the same target, with and without its vectorisation (above 1: the
        // hand kernel is faster).
        for (const char *glyphs : {"8", "256"}) {
            ratio(row("scalar-O3-novec", glyphs), row("chosen", glyphs), "");
            ratio(row("scalar-O3-autovec", glyphs), row(SAME_TARGET_KERNEL, glyphs), "");
            ratio(row("scalar-O3-autovec-avx2", glyphs), row("avx2", glyphs), "");
        }
    }

private:
    static std::string row(const char *kernel, const char *glyphs) {
        return std::string("BM_GlyphRows/") + kernel + "/" + glyphs;
    }
    void ratio(const std::string &a, const std::string &b, const char *goal) {
        if (times_.count(a) == 0 || times_.count(b) == 0) return;
        printf("%-40s / %-24s = %6.3f%s%s\n", a.c_str(), b.c_str(), times_[a] / times_[b], *goal ? "   goal " : "",
               goal);
    }
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
