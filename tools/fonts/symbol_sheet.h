// SPDX-License-Identifier: GPL-3.0-or-later
// A picture of a firmware's OSD symbols as a made font draws them: for each
// code its label, the SD glyph, the HD glyph and, when given, the same
// symbol in a MAX7456 font beside them, all over a grey like a sky's, so
// that the glyphs' outlines show.
#pragma once

#include <string>
#include <vector>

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

// The sheet's layout: a title line across the top, then cells of CELL_W x
// CELL_H pixels, COLUMNS a row; in each the label (up to three lines), the SD
// glyph at GLYPH_TOP, the HD glyph beside it and the reference's glyph. A
// logo takes a band of its own: its HD cells assembled.
constexpr int SYMBOL_SHEET_COLUMNS = 12;
constexpr int SYMBOL_SHEET_CELL_W = 120, SYMBOL_SHEET_CELL_H = 104;
constexpr int SYMBOL_SHEET_TITLE_H = 30;
constexpr int SYMBOL_SHEET_GLYPH_TOP = 44;
constexpr int SYMBOL_SHEET_LABEL_SIZE = 11;

// A label split into lines that each fit width pixels at the labels' size,
// broken after an underscore or a space; a part that fits nowhere is set on a
// line of its own. The lines joined give the label back whole.
bool symbol_sheet_label_lines(const std::string &font, const std::string &label, int width,
                              std::vector<std::string> *lines, std::string *error);

// The sheet is as wide as its title needs, at least COLUMNS cells.
bool symbol_sheet_make(const symbol_sheet_input &in, rgba_image *sheet, std::string *error);
