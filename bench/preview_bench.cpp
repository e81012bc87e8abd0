// SPDX-License-Identifier: GPL-3.0-or-later
// One frame of varnel-preview: the pushed 1440 x 810 frame composited over
// the test picture (frames_composite) and encoded as a PNG by the project's
// PNG writer (png_encode_rgb), for an SD layout of 60 drawn cells. Beside
// them, in the same run: the C library's memcpy of the frame and memset of
// the picture (the memory traffic of compositing), and zlib's compress2 at
// level 1 alone on the same rows (a general compressor, for its time and
// bytes). The served frame rate is one over the "served frame" time.
//
//   build/<dir>/bench/preview_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "desk/png_writer.h"
#include "sim/frame_share.h"
#include "tools/preview/preview_frames.h"

namespace {

constexpr int WIDTH = FRAME_SHARE_WIDTH;
constexpr int HEIGHT = FRAME_SHARE_HEIGHT;
constexpr size_t RGB_BYTES = static_cast<size_t>(WIDTH) * HEIGHT * 3;

// Transparent, with 60 SD cells of 36 x 54 holding an outlined glyph-like
// block (opaque white strokes, black edges, half-transparent shadow).
const std::vector<uint8_t> &osd_frame() {
    static std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> f(FRAME_SHARE_PIXEL_BYTES, 0xFF);
        for (int cell = 0; cell < 60; ++cell) {
            int column = (cell * 7) % 30, row = (cell * 11) % 15;
            for (int y = 6; y < 48; ++y) {
                for (int x = 6; x < 30; ++x) {
                    uint8_t *p = &f[(static_cast<size_t>(row * 54 + y) * WIDTH + 180 + column * 36 + x) * 4];
                    bool stroke = ((x + y + cell) % 9) < 4;
                    bool edge = ((x + y + cell) % 9) == 4;
                    if (stroke) p[0] = p[1] = p[2] = 255, p[3] = 0;
                    else if (edge) p[0] = p[1] = p[2] = 0, p[3] = 0;
                    else if ((x + y) % 5 == 0) p[0] = p[1] = p[2] = 0, p[3] = 128;
                }
            }
        }
        return f;
    }();
    return frame;
}

void BM_CompositeBound(benchmark::State &state) {
    const std::vector<uint8_t> &frame = osd_frame();
    std::vector<uint8_t> copy(frame.size()), rgb(RGB_BYTES);
    for (auto _ : state) {
        memcpy(copy.data(), frame.data(), frame.size());
        memset(rgb.data(), 0x55, rgb.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CompositeBound)->Unit(benchmark::kMillisecond);

void BM_Composite(benchmark::State &state) {
    const std::vector<uint8_t> &frame = osd_frame();
    std::vector<uint8_t> rgb(RGB_BYTES);
    for (auto _ : state) {
        frames_composite(frame.data(), rgb.data());
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Composite)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> composited() {
    std::vector<uint8_t> rgb(RGB_BYTES);
    frames_composite(osd_frame().data(), rgb.data());
    return rgb;
}

void BM_DeflateBound(benchmark::State &state) {
    std::vector<uint8_t> rgb = composited();
    size_t row = static_cast<size_t>(WIDTH) * 3;
    std::vector<uint8_t> raw((row + 1) * HEIGHT, 0);
    for (int y = 0; y < HEIGHT; ++y) memcpy(&raw[(row + 1) * y + 1], &rgb[row * y], row);
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    for (auto _ : state) {
        uLongf size = packed.size();
        compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1);
        benchmark::DoNotOptimize(packed.data());
        state.counters["bytes"] = static_cast<double>(size);
    }
}
BENCHMARK(BM_DeflateBound)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State &state) {
    std::vector<uint8_t> rgb = composited();
    std::vector<uint8_t> file;
    for (auto _ : state) {
        png_encode_rgb(rgb.data(), WIDTH, HEIGHT, &file);
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_ServedFrame(benchmark::State &state) {
    const std::vector<uint8_t> &frame = osd_frame();
    std::vector<uint8_t> rgb(RGB_BYTES), file;
    for (auto _ : state) {
        frames_composite(frame.data(), rgb.data());
        png_encode_rgb(rgb.data(), WIDTH, HEIGHT, &file);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServedFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
