// Copying one row of glyph pixels into the framebuffer: per pixel, bytes 0 and
// 2 swap and byte 3 (opacity) is complemented. SIMD kernels handle 16 (NEON),
// 4 (SSE) or 8 (AVX2) pixels a step and the rest pixel by pixel.
#pragma once

#include <cstdint>

typedef void (*glyph_row_fn)(uint8_t *dst, const uint8_t *src, int pixels);

struct glyph_row_kernel {
    const char *name;
    glyph_row_fn copy;
};

// The kernel the renderer uses: NEON on ARM; on x86-64 AVX2 when the
// processor has it, else the best SSE level built; else scalar.
glyph_row_fn glyph_row_chosen();
// One row through glyph_row_chosen().
void glyph_row_copy(uint8_t *dst, const uint8_t *src, int pixels);
void glyph_row_copy_scalar(uint8_t *dst, const uint8_t *src, int pixels);

// Every kernel this build carries that the running processor can execute,
// the scalar one first. Returns how many it wrote into out (at most max).
int glyph_row_kernels(glyph_row_kernel *out, int max);
