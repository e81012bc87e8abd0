// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing 8-bit RGBA pictures for the tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgba_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A, rows top to bottom
};

// Reads any PNG as 8-bit RGBA. False with a reason in *error when the file
// cannot be read, is not a regular file or is not a PNG.
bool png_read_rgba(const std::string &path, rgba_image *image, std::string *error);
// The image as an 8-bit RGBA PNG file's bytes in *out; scratch is working
// space kept between calls. False when the pixels do not match the size.
bool png_encode_rgba(const rgba_image &image, std::vector<uint8_t> *scratch, std::vector<uint8_t> *out);
// The same from scanlines already laid out as PNG filters them: height rows
// of a filter byte 0 and width RGBA pixels. Saves the copy into that layout
// for a caller that can write its pixels there.
bool png_encode_rgba_scanlines(const uint8_t *scanlines, int width, int height, std::vector<uint8_t> *out);
// Writes PNG file bytes to path through a temporary file beside it.
bool png_write_bytes(const std::string &path, const std::vector<uint8_t> &png, std::string *error);
// Writes the image as an 8-bit RGBA PNG, through a temporary file beside
// path. False with a reason in *error.
bool png_write_rgba(const std::string &path, const rgba_image &image, std::string *error);
