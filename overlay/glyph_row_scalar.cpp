// SPDX-License-Identifier: GPL-3.0-or-later
// The scalar glyph row kernel: the reference the SIMD kernels are checked
// against, and the kernel of builds without SIMD. Kept alone in its file so
// that the benchmark can build this very code with other compiler flags (with
// and without the compiler's own vectorisation) to compare the SIMD kernels
// with.
#include <bit>
#include <cstring>

#include "overlay/glyph_row.h"

namespace {

// Pixels are handled as words loaded from memory; on a big-endian target the
// byte moves below would pick the wrong channels.
static_assert(std::endian::native == std::endian::little, "pixel words are little-endian");

inline uint32_t convert_pixel(uint32_t p) {
    // Little-endian word: byte 0 in bits 0-7. Keep byte 1, swap 0 and 2, flip 3.
    return ((p & 0x0000FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu) | (~p & 0xFF000000u));
}

}  // namespace

void glyph_row_copy_scalar(uint8_t *dst, const uint8_t *src, int pixels) {
    for (int i = 0; i < pixels; ++i) {
        uint32_t p;
        memcpy(&p, src + i * 4, 4);
        p = convert_pixel(p);
        memcpy(dst + i * 4, &p, 4);
    }
}
