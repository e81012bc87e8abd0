// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files written by the project's one encoder (RGBA for the tools, RGB for
// the stand-ins and the preview) read back through libpng (and so zlib's
// inflate, which checks the Adler-32, and libpng the CRCs) pixel for pixel,
// on pictures that exercise each way the encoder codes bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "desk/png_writer.h"
#include "tests/common/scratch_root.h"
#include "tools/files/png_io.h"

namespace {

// Turns small colour functions into pictures, writes each to its own file under a scratch root and
// compares what png_read_rgba gives back with the pixels that went in. The RGBA test takes its
// pictures from picture(); the RGB test fills a three-byte buffer itself and also expects an alpha
// of 255 from the reader. Both tests finish with input that the encoder must refuse, before the
// scratch root is removed.
rgba_image picture(int width, int height, const std::function<uint32_t(int, int)> &colour) {
    rgba_image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = colour(x, y);
            // Copies the colour in the host's byte order: on a little-endian machine 0x80402010 is
            // stored as 10 20 40 80, so the low byte is red and the high byte alpha.
            memcpy(&image.pixels[(static_cast<size_t>(y) * width + x) * 4], &c, 4);
        }
    return image;
}

TEST(png_io, written_pictures_read_back_exactly) {
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(7);
    auto noise = [&](int, int) { return static_cast<uint32_t>(random()); };
    // Sizes are chosen around deflate's limits. In the runs case x from 6 to 199 is white, 194
    // pixels or 776 bytes, well past the longest match of 258 bytes, while x of 0 and 1 gives just
    // 8 bytes. A row of 8200 pixels takes 32800 bytes, 32 more than the window.
    struct {
        const char *what;
        rgba_image image;
    } cases[] = {
        {"one pixel", picture(1, 1, [](int, int) { return 0x80402010u; })},
        {"transparent frame", picture(1440, 810, [](int, int) { return 0u; })},
        {"noise: literals of every value", picture(61, 37, noise)},
        {"runs shorter and longer than a match", picture(300, 3, [](int x, int) { return x < 2 || (x > 5 && x < 200) ? 0xFFFFFFFFu : static_cast<uint32_t>(x); })},
        {"rows repeating the one above", picture(97, 50, [](int x, int y) { return static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(y / 10); })},
        {"glyph-like boxes on transparency", picture(1440, 72, [](int x, int y) { return (x / 24) % 3 == 0 ? static_cast<uint32_t>(0xFF000000u | (x % 24) * 9 | (y % 36) << 8) : 0u; })},
        // Rows longer than the 32 KiB window: no match with the row above.
        {"rows past the window", picture(8200, 3, [](int x, int y) { return static_cast<uint32_t>((x % 7) * 0x01010101u + y); })},
    };
    scratch_root root;
    scratch_root_create(&root);
    int n = 0;
    for (const auto &c : cases) {
        // One file each: a file read is an input, which no later output may replace.
        std::string path = root.path + "/p" + std::to_string(n++) + ".png", error;
        ASSERT_TRUE(png_write_rgba(path, c.image, &error)) << c.what << ": " << error;
        rgba_image back;
        ASSERT_TRUE(png_read_rgba(path, &back, &error)) << c.what << ": " << error;
        EXPECT_EQ(back.width, c.image.width) << c.what;
        EXPECT_EQ(back.height, c.image.height) << c.what;
        EXPECT_TRUE(back.pixels == c.image.pixels) << c.what;
    }
    // A 4 by 4 picture needs 64 bytes; with 63 the writer must fail instead of reading past the
    // end.
    rgba_image wrong = picture(4, 4, [](int, int) { return 0u; });
    wrong.pixels.pop_back();
    std::string error;
    EXPECT_FALSE(png_write_rgba(root.path + "/w.png", wrong, &error));
    scratch_root_remove(&root);
}

TEST(png_io, rgb_pictures_read_back_opaque_and_exact) {
    std::mt19937 random(11);
    struct {
        const char *what;
        int width, height;
        // Called with x, y and the channel from 0 to 2. The gradient wraps in the cast to eight
        // bits: x 1439, y 809, channel 2 gives 245 + 78 + 100 = 423, stored as 167.
        std::function<uint8_t(int, int, int)> value;
    } cases[] = {
        {"noise", 33, 17, [&](int, int, int) { return static_cast<uint8_t>(random()); }},
        {"the preview's frame size, a gradient with runs", 1440, 810,
         [](int x, int y, int c) { return static_cast<uint8_t>(x / 40 * 7 + y / 30 * 3 + c * 50); }},
    };
    scratch_root root;
    scratch_root_create(&root);
    int n = 0;
    for (const auto &c : cases) {
        std::vector<uint8_t> rgb(static_cast<size_t>(c.width) * c.height * 3);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k) rgb[(static_cast<size_t>(y) * c.width + x) * 3 + k] = c.value(x, y, k);
        std::string path = root.path + "/rgb" + std::to_string(n++) + ".png", error;
        ASSERT_TRUE(png_write_rgb(path.c_str(), rgb.data(), c.width, c.height)) << c.what;
        rgba_image back;
        ASSERT_TRUE(png_read_rgba(path, &back, &error)) << c.what << ": " << error;
        // The size has to match before the loop below, which indexes back.pixels by the expected
        // width and height.
        ASSERT_EQ(back.width, c.width) << c.what;
        ASSERT_EQ(back.height, c.height) << c.what;
        // Bad pixels are counted so that a broken picture gives one failure, not one for each of
        // its pixels.
        int wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(c.width) * c.height; ++i)
            if (memcmp(&back.pixels[i * 4], &rgb[i * 3], 3) != 0 || back.pixels[i * 4 + 3] != 255) ++wrong;
        EXPECT_EQ(wrong, 0) << c.what;
    }
    std::vector<uint8_t> file;
    EXPECT_FALSE(png_encode_rgb(nullptr, 4, 4, &file));
    scratch_root_remove(&root);
}

}  // namespace
