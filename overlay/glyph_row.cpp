// SPDX-License-Identifier: GPL-3.0-or-later
// Glyph row SIMD kernels and the choice among them. dst and src need no
// alignment; the rows never overlap. The scalar kernel has a file of its own.
#include "overlay/glyph_row.h"

#include <atomic>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define GLYPH_ROW_NEON 1
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define GLYPH_ROW_X86 1
#endif

namespace {

inline void convert_tail(uint8_t *dst, const uint8_t *src, int pixels) {
    for (int i = 0; i < pixels; ++i) {
        dst[i * 4 + 0] = src[i * 4 + 2];
        dst[i * 4 + 1] = src[i * 4 + 1];
        dst[i * 4 + 2] = src[i * 4 + 0];
        dst[i * 4 + 3] = static_cast<uint8_t>(255 - src[i * 4 + 3]);
    }
}

#if GLYPH_ROW_NEON
// De-interleaves 16 pixels into their four byte planes, swaps planes 0 and 2,
// complements plane 3 and re-interleaves; an 8-pixel step takes most of the
// rest (a 24-pixel row is one of each).
__attribute__((always_inline)) inline void copy_neon(uint8_t *dst, const uint8_t *src, int pixels) {
    int i = 0;
    for (; i + 16 <= pixels; i += 16) {
        uint8x16x4_t in = vld4q_u8(src + i * 4);
        uint8x16x4_t out;
        out.val[0] = in.val[2];
        out.val[1] = in.val[1];
        out.val[2] = in.val[0];
        out.val[3] = vmvnq_u8(in.val[3]);
        vst4q_u8(dst + i * 4, out);
    }
    if (i + 8 <= pixels) {
        uint8x8x4_t in = vld4_u8(src + i * 4);
        uint8x8x4_t out;
        out.val[0] = in.val[2];
        out.val[1] = in.val[1];
        out.val[2] = in.val[0];
        out.val[3] = vmvn_u8(in.val[3]);
        vst4_u8(dst + i * 4, out);
        i += 8;
    }
    convert_tail(dst + i * 4, src + i * 4, pixels - i);
}
#endif

#if GLYPH_ROW_X86
// Four pixels per 16-byte register; glyph rows of 24 and 36 pixels need no tail.
__attribute__((always_inline)) inline void copy_sse2(uint8_t *dst, const uint8_t *src, int pixels) {
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i swapped = _mm_set1_epi32(0x00FF00FF);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * 4));
        // Rotating each word by 16 bits brings byte 2 to 0 and byte 0 to 2.
        __m128i rotated = _mm_or_si128(_mm_srli_epi32(p, 16), _mm_slli_epi32(p, 16));
        __m128i r = _mm_or_si128(_mm_and_si128(rotated, swapped), _mm_and_si128(p, keep));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * 4), _mm_xor_si128(r, alpha));
    }
    convert_tail(dst + i * 4, src + i * 4, pixels - i);
}

__attribute__((target("ssse3"))) inline void copy_ssse3(uint8_t *dst, const uint8_t *src, int pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * 4), _mm_xor_si128(_mm_shuffle_epi8(p, order), alpha));
    }
    convert_tail(dst + i * 4, src + i * 4, pixels - i);
}

__attribute__((target("avx2"))) inline void convert_avx2(uint8_t *dst, const uint8_t *src) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
                                           4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_xor_si256(_mm256_shuffle_epi8(p, order), alpha));
}

__attribute__((target("avx2"))) inline void convert_4_avx2(uint8_t *dst, const uint8_t *src) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_xor_si128(_mm_shuffle_epi8(p, order), alpha));
}

// Whole rows of the two glyph widths go without a loop: 24 pixels are three
// steps of 8, 36 pixels four of 8 and one of 4.
__attribute__((target("avx2"), always_inline)) inline void copy_avx2(uint8_t *dst, const uint8_t *src, int pixels) {
    if (pixels == 24) {
        convert_avx2(dst, src);
        convert_avx2(dst + 32, src + 32);
        convert_avx2(dst + 64, src + 64);
        return;
    }
    if (pixels == 36) {
        convert_avx2(dst, src);
        convert_avx2(dst + 32, src + 32);
        convert_avx2(dst + 64, src + 64);
        convert_avx2(dst + 96, src + 96);
        convert_4_avx2(dst + 128, src + 128);
        return;
    }
    int i = 0;
    for (; i + 8 <= pixels; i += 8) convert_avx2(dst + i * 4, src + i * 4);
    if (i + 4 <= pixels) {
        convert_4_avx2(dst + i * 4, src + i * 4);
        i += 4;
    }
    convert_tail(dst + i * 4, src + i * 4, pixels - i);
}
#endif

// Whole lines and whole glyph boxes through a row kernel, which is inlined
// into the loop: a frame is about 50,000 rows, and a call for each costs
// about as much as converting the row.
template <glyph_row_fn ROW>
void line_with(uint8_t *line, const glyph_span *spans, int count, size_t down) {
    for (int i = 0; i < count; ++i) {
        const glyph_span &s = spans[i];
        ROW(line + s.x_bytes, s.src + down * s.stride, s.pixels);
    }
}

template <glyph_row_fn ROW>
void box_with(uint8_t *dst, size_t dst_stride, const uint8_t *src, size_t src_stride, int pixels, int rows) {
    for (int r = 0; r < rows; ++r, dst += dst_stride, src += src_stride) ROW(dst, src, pixels);
}

#if GLYPH_ROW_X86
// The same for AVX2: a template cannot carry the target, and without it the
// AVX2 row would not be inlined.
__attribute__((target("avx2"))) void line_avx2(uint8_t *line, const glyph_span *spans, int count, size_t down) {
    for (int i = 0; i < count; ++i) {
        const glyph_span &s = spans[i];
        copy_avx2(line + s.x_bytes, s.src + down * s.stride, s.pixels);
    }
}

__attribute__((target("avx2"))) void box_avx2(uint8_t *dst, size_t dst_stride, const uint8_t *src,
                                              size_t src_stride, int pixels, int rows) {
    for (int r = 0; r < rows; ++r, dst += dst_stride, src += src_stride) copy_avx2(dst, src, pixels);
}
#endif

#if GLYPH_ROW_X86
// Asked with cpuid directly: __builtin_cpu_supports would bring libgcc's
// constructor, and loading the library must run nothing.
bool cpu_has_ssse3() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
}

bool cpu_has_avx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6) return false;  // the system saves the vector registers
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

}  // namespace

namespace {

#if GLYPH_ROW_NEON
constexpr glyph_row_kernel NEON = {"neon", copy_neon, line_with<copy_neon>, box_with<copy_neon>};
#endif
#if GLYPH_ROW_X86
#if defined(__SSE2__)
constexpr glyph_row_kernel SSE2 = {"sse2", copy_sse2, line_with<copy_sse2>, box_with<copy_sse2>};
#endif
constexpr glyph_row_kernel SSSE3 = {"ssse3", copy_ssse3, line_with<copy_ssse3>, box_with<copy_ssse3>};
constexpr glyph_row_kernel AVX2 = {"avx2", copy_avx2, line_avx2, box_avx2};
#endif
constexpr glyph_row_kernel SCALAR = {"scalar", glyph_row_copy_scalar, line_with<glyph_row_copy_scalar>,
                                     box_with<glyph_row_copy_scalar>};

// The kernel for this processor, chosen at the first row drawn (loading the
// library runs nothing); every thread that races to choose chooses the same.
constinit std::atomic<const glyph_row_kernel *> chosen{nullptr};

const glyph_row_kernel *choose_kernel() {
#if GLYPH_ROW_NEON
    return &NEON;
#elif GLYPH_ROW_X86
    if (cpu_has_avx2()) return &AVX2;
#if defined(__SSSE3__)
    return &SSSE3;
#else
    if (cpu_has_ssse3()) return &SSSE3;
#if defined(__SSE2__)
    return &SSE2;
#endif
#endif
#endif
    return &SCALAR;
}

}  // namespace

const glyph_row_kernel *glyph_row_chosen() {
    const glyph_row_kernel *kernel = chosen.load(std::memory_order_relaxed);
    if (kernel == nullptr) {
        kernel = choose_kernel();
        chosen.store(kernel, std::memory_order_relaxed);
    }
    return kernel;
}

void glyph_row_copy(uint8_t *dst, const uint8_t *src, int pixels) { glyph_row_chosen()->copy(dst, src, pixels); }

int glyph_row_kernels(glyph_row_kernel *out, int max) {
    int n = 0;
    auto add = [&](const glyph_row_kernel &kernel) {
        if (n < max) out[n++] = kernel;
    };
    add(SCALAR);
#if GLYPH_ROW_NEON
    add(NEON);
#endif
#if GLYPH_ROW_X86
#if defined(__SSE2__)
    add(SSE2);
#endif
    if (cpu_has_ssse3()) add(SSSE3);
    if (cpu_has_avx2()) add(AVX2);
#endif
    glyph_row_kernel chosen_now = *glyph_row_chosen();
    chosen_now.name = "chosen";
    add(chosen_now);
    return n;
}
