// SPDX-License-Identifier: GPL-3.0-or-later
// Text glyphs from a TrueType/OpenType font through FreeType, with an
// outline so that they read over any video; optionally a firmware's OSD
// symbols at their codes (common/fc_symbols.h) in place of letters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/fc_symbols.h"
#include "tools/fonts/font_page.h"

struct truetype_style {
    uint8_t fill[3] = {255, 255, 255};
    uint8_t outline[3] = {0, 0, 0};
    int outline_width = -1;  // pixels; -1: 2 for HD glyphs, 3 for SD
};

// Renders the printable ASCII characters (0x20-0x7e) at their own codes into
// transparent pages, each centred in its cell at the largest size at which
// every one of them fits with its outline. With symbols, each of its codes is
// then replaced by the symbol: the font's own Unicode character when it has
// it, else the drawn shape, else the symbol's text set small; pages[1] holds
// the codes above 0xFF. Without symbols pages[1] stays blank. False with
// FreeType's reason.
bool truetype_render_pages(const std::string &font_path, bool hd, const truetype_style &style,
                           const fc_symbol_table *symbols, font_page_image pages[2], std::string *error);

// One line of text at pixel_size as a coverage mask (*width x *height values
// 0-255, row by row), for labels on pictures. False with FreeType's reason.
bool truetype_text_mask(const std::string &font_path, const std::string &text, int pixel_size, int *width,
                        int *height, std::vector<int> *mask, std::string *error);
