// SPDX-License-Identifier: GPL-3.0-or-later
// The one PNG writer of the project, for the stand-ins' pictures (the HAL's
// pushed frames, the preview's frames) and the tools (rendered OSD frames,
// glyph sheets): 8-bit RGB or RGBA, no interlace, one IDAT. Never linked
// into the deliverables; it needs nothing but the C++ library.
//
// OSD frames are mostly runs of transparent pixels, on which general match
// finders spend most of their time; here a match is looked for only at the
// pixel before and at the same place in the row above, and coded with the
// fixed Huffman codes of DEFLATE. Scanlines use filter 0: the two match
// distances already do what the Sub and Up filters would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A PNG file's bytes in *file from scanlines already laid out as PNG reads
// them: height rows of a filter byte 0 and width pixels of channels bytes
// (3: R, G, B; 4: R, G, B, A). False on bad arguments.
bool png_encode_scanlines(const uint8_t *scanlines, int width, int height, int channels, std::vector<uint8_t> *file);
// The same from pixels without filter bytes (rows top to bottom, no
// padding); scratch is working space kept between calls.
bool png_encode_pixels(const uint8_t *pixels, int width, int height, int channels, std::vector<uint8_t> *scratch,
                       std::vector<uint8_t> *file);
// width x height RGB pixels as a PNG file's bytes.
bool png_encode_rgb(const uint8_t *rgb, int width, int height, std::vector<uint8_t> *file);
// Writes width x height RGB pixels to path. False when it cannot be written.
bool png_write_rgb(const char *path, const uint8_t *rgb, int width, int height);

// The checksums of the format, exposed for tests: CRC-32 (ISO 3309, as PNG
// chunks and gzip use it) and Adler-32 (RFC 1950), each continuing from the
// value given (0 and 1 start them).
uint32_t png_crc32(uint32_t crc, const uint8_t *data, size_t length);
uint32_t png_adler32(uint32_t adler, const uint8_t *data, size_t length);
