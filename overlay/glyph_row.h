// Copying one row of glyph pixels into the framebuffer: per pixel, bytes 0 and
// 2 swap and byte 3 (opacity) is complemented. SIMD kernels handle 16 (NEON,
// SSE) or 32 (AVX2) pixels a step and the rest pixel by pixel.
#pragma once

#include <cstdint>

typedef void (*glyph_row_fn)(uint8_t *dst, const uint8_t *src, int pixels);

struct glyph_row_kernel {
    const char *name;
    glyph_row_fn copy;
};

// The kernel the renderer uses, chosen at build time (NEON on ARM, the best
// SSE level the compiler targets on x86-64, else scalar).
void glyph_row_copy(uint8_t *dst, const uint8_t *src, int pixels);
void glyph_row_copy_scalar(uint8_t *dst, const uint8_t *src, int pixels);

// Every kernel this build carries that the running processor can execute,
// the scalar one first. Returns how many it wrote into out (at most max).
int glyph_row_kernels(glyph_row_kernel *out, int max);
