// SPDX-License-Identifier: GPL-3.0-or-later
// A fast DEFLATE encoder for PNG scanlines. OSD frames are mostly runs of
// transparent pixels, on which general match finders spend most of their
// time; here a match is looked for only at the pixel before and at the same
// place in the row above, and coded with the fixed Huffman codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the zlib stream (header, one fixed-code DEFLATE block, Adler-32) of
// data to *out. data is the filtered image: rows of row_bytes bytes, each a
// filter byte and the row's pixels of pixel_bytes bytes.
void png_deflate(const uint8_t *data, size_t length, size_t row_bytes, size_t pixel_bytes,
                 std::vector<uint8_t> *out);
