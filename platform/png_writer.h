// SPDX-License-Identifier: GPL-3.0-or-later
// A small PNG writer on zlib: 8-bit RGB, no interlace, one IDAT chunk.
#pragma once

#include <cstdint>
#include <vector>

// Writes width x height pixels of 3 bytes (R, G, B), rows top to bottom with
// no padding, to path. False when the file cannot be written.
bool png_write_rgb(const char *path, const uint8_t *rgb, int width, int height);
// The same picture as a whole PNG file in memory, deflated at zlib level
// (1 fast ... 9 small). False on bad arguments or a zlib failure.
bool png_encode_rgb(const uint8_t *rgb, int width, int height, int level, std::vector<uint8_t> *file);
