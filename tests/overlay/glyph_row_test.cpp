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

}  // namespace
