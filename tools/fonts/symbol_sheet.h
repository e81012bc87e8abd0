// SPDX-License-Identifier: GPL-3.0-or-later
// A picture of a firmware's OSD symbols as a made font draws them: for each
// code its label, the SD glyph, the HD glyph and, when given, the same
// symbol in a MAX7456 font beside them, all over a grey like a sky's, so
// that the glyphs' outlines show.
#pragma once

#include <string>

#include "common/fc_symbols.h"
#include "tools/files/png_io.h"
#include "tools/fonts/font_page.h"
#include "tools/fonts/mcm.h"

struct symbol_sheet_input {
    fc_symbol_table symbols;
    const font_page_image *sd;  // pages 0 and 1 of the made SD font
    const font_page_image *hd;  // pages 0 and 1 of the made HD font
    const mcm_font *reference;  // nullptr: no comparison column
    // The reference font's firmware: its glyph of the same meaning is shown
    // (the same code when it is the symbols' own firmware).
    fc_symbol_table reference_symbols;
    std::string label_font;  // TrueType font for the labels
    std::string title;
};

bool symbol_sheet_make(const symbol_sheet_input &in, rgba_image *sheet, std::string *error);
