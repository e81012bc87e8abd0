// SPDX-License-Identifier: GPL-3.0-or-later
// What is wrong with a font file that FreeType will not open, in words a
// pilot can act on: told by the file's size and first bytes (empty, not a
// font, a font cut short, a MAX7456 font or a glyph sheet given to the wrong
// command), with FreeType's own words for the rest.
#pragma once

#include <string>

// The problem of the file at path that FreeType refused with error code.
std::string font_file_problem(const std::string &path, int freetype_code);
// FreeType's text for an error code ("unknown file format"), with the code.
std::string freetype_error_text(int freetype_code);
