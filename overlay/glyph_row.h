// SPDX-License-Identifier: GPL-3.0-or-later
// Copying one row of glyph pixels into the framebuffer: per pixel, bytes 0 and
// 2 swap and byte 3 (opacity) is complemented. SIMD kernels handle 16 (NEON),
// 4 (SSE) or 8 (AVX2) pixels a step and the rest pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*glyph_row_fn)(uint8_t *dst, const uint8_t *src, int pixels);

// One glyph row of a framebuffer line: `pixels` pixels from src + down x
// stride to byte x_bytes of the line.
struct glyph_span {
    const uint8_t *src;
    size_t stride;
    size_t x_bytes;
    int pixels;
};
// The rows `down` of count spans into one line.
typedef void (*glyph_line_fn)(uint8_t *line, const glyph_span *spans, int count, size_t down);
// rows rows of one glyph box, dst and src each advancing by its stride.
typedef void (*glyph_box_fn)(uint8_t *dst, size_t dst_stride, const uint8_t *src, size_t src_stride, int pixels,
                             int rows);

// A row kernel and its line and box loops, which have it inlined (null for
// a kernel built without them).
struct glyph_row_kernel {
    const char *name;
    glyph_row_fn copy;
    glyph_line_fn line;
    glyph_box_fn box;
};

// The kernel the renderer uses: NEON on ARM; on x86-64 AVX2 when the
// processor has it, else the best SSE level built; else scalar.
const glyph_row_kernel *glyph_row_chosen();
// One row through the chosen kernel.
void glyph_row_copy(uint8_t *dst, const uint8_t *src, int pixels);
void glyph_row_copy_scalar(uint8_t *dst, const uint8_t *src, int pixels);

// Every kernel this build carries that the running processor can execute,
// the scalar one first and the chosen one (named "chosen") last. Returns how
// many it wrote into out (at most max).
int glyph_row_kernels(glyph_row_kernel *out, int max);
