// SPDX-License-Identifier: GPL-3.0-or-later
// MAX7456 character font files (.mcm), the analogue OSD chip's format: a
// "MAX7456" line, then 64 lines of eight '0'/'1' characters per glyph (one
// byte, four 2-bit pixels, most significant first). The first 54 bytes of a
// glyph are its 12 x 18 pixels; 00 is black, 10 white, 01 and 11 transparent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fonts/font_page.h"

constexpr int MCM_GLYPH_WIDTH = 12;
constexpr int MCM_GLYPH_HEIGHT = 18;
constexpr int MCM_LINES_PER_GLYPH = 64;

struct mcm_font {
    int glyph_count = 0;          // 256 or 512
    std::vector<uint8_t> pixels;  // glyph_count * 12 * 18 values 0-3, row by row
};

// Parses the text of a .mcm file. On a fault, *error names the line (1-based)
// and what is wrong with it, prefixed with name.
bool mcm_parse(const std::string &text, const std::string &name, mcm_font *font, std::string *error);
bool mcm_read_file(const std::string &path, mcm_font *font, std::string *error);

// Draws glyphs [first, first + 256) of the font into a page, each pixel
// scaled 3x (SD, 36 x 54) or 2x (HD, 24 x 36).
font_page_image mcm_to_page(const mcm_font &font, int first, bool hd);
