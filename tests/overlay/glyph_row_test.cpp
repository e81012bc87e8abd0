// SPDX-License-Identifier: GPL-3.0-or-later
// Every glyph row kernel of this build gives the scalar kernel's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "overlay/glyph_row.h"

namespace {

TEST(GlyphRow, ScalarKernelMapsEachPixel) {
    const uint8_t src[8] = {10, 20, 30, 255, 1, 2, 3, 0};
    uint8_t dst[8] = {};
    glyph_row_copy_scalar(dst, src, 2);
    const uint8_t want[8] = {30, 20, 10, 0, 3, 2, 1, 255};
    EXPECT_EQ(0, memcmp(dst, want, 8));
}

TEST(GlyphRow, AllKernelsAgreeWithScalarAtAnyLengthAndOffset) {
    glyph_row_kernel kernels[8];
    int count = glyph_row_kernels(kernels, 8);
    ASSERT_GE(count, 2);  // scalar and the build's own
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
    bool has_simd = false;
    for (int k = 0; k < count; ++k) has_simd |= strcmp(kernels[k].name, "neon") == 0;
    EXPECT_TRUE(has_simd);
#endif
    std::vector<uint8_t> src(4 * 64 + 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<int> lengths = {24, 36};
    for (int n = 1; n <= 40; ++n) lengths.push_back(n);
    for (int k = 1; k < count; ++k)
        for (int pixels : lengths)
            for (int offset : {0, 1, 3}) {  // unaligned source and target
                SCOPED_TRACE(testing::Message() << kernels[k].name << " pixels " << pixels << " offset " << offset);
                std::vector<uint8_t> want(4 * 64 + 8, 0xA5), got(4 * 64 + 8, 0xA5);
                glyph_row_copy_scalar(want.data() + offset, src.data() + offset, pixels);
                kernels[k].copy(got.data() + offset, src.data() + offset, pixels);
                ASSERT_EQ(want, got);  // also: nothing written past the row
            }
}

// The line and box loops of each kernel put every row where the scalar
// kernel, row by row, puts it, and nothing between or after the rows.
TEST(GlyphRow, LineAndBoxLoopsAgreeWithScalarRows) {
    glyph_row_kernel kernels[8];
    int count = glyph_row_kernels(kernels, 8);
    std::vector<uint8_t> src(36 * 54 * 4 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + 5);
    constexpr size_t line_bytes = 800;
    // Spans of the two glyph widths, a cut glyph and a single pixel, unaligned.
    const glyph_span spans[] = {{src.data() + 4, 96, 0, 24}, {src.data() + 1000, 144, 100, 36},
                                {src.data() + 3001, 96, 300, 13}, {src.data() + 7, 4, 500, 1}};
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(kernels[k].name);
        ASSERT_NE(kernels[k].line, nullptr);
        ASSERT_NE(kernels[k].box, nullptr);
        for (size_t down : {size_t{0}, size_t{5}}) {
            std::vector<uint8_t> want(line_bytes, 0xA5), got(line_bytes, 0xA5);
            for (const glyph_span &s : spans)
                glyph_row_copy_scalar(want.data() + s.x_bytes, s.src + down * s.stride, s.pixels);
            kernels[k].line(got.data(), spans, 4, down);
            ASSERT_EQ(want, got);
        }
        for (int pixels : {24, 36, 7}) {
            constexpr size_t dst_stride = 200;
            const size_t src_stride = static_cast<size_t>(pixels) * 4;
            std::vector<uint8_t> want(dst_stride * 12, 0xA5), got(dst_stride * 12, 0xA5);
            for (int r = 0; r < 10; ++r)
                glyph_row_copy_scalar(want.data() + 8 + r * dst_stride, src.data() + 3 + r * src_stride, pixels);
            kernels[k].box(got.data() + 8, dst_stride, src.data() + 3, src_stride, pixels, 10);
            ASSERT_EQ(want, got);
        }
    }
}

}  // namespace
