// SPDX-License-Identifier: GPL-3.0-or-later
// Text glyphs from a TrueType/OpenType font through FreeType, with an
// outline so that they read over any video.
#pragma once

#include <cstdint>
#include <string>

#include "tools/fonts/font_page.h"

struct truetype_style {
    uint8_t fill[3] = {255, 255, 255};
    uint8_t outline[3] = {0, 0, 0};
    int outline_width = -1;  // pixels; -1: 2 for HD glyphs, 3 for SD
};

// Renders the printable ASCII characters (0x20-0x7e) at their own codes into
// a transparent page, each centred in its cell at the largest size at which
// every one of them fits with its outline. False with FreeType's reason.
bool truetype_render_page(const std::string &font_path, bool hd, const truetype_style &style, font_page_image *page,
                          std::string *error);
