// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD icons the font maker draws itself (battery, crosshair, horizon,
// arrows, ...), for symbol codes a TrueType font has no character for. Each
// shape is laid out on the 12 x 18 grid of a MAX7456 glyph, which both glyph
// sizes are whole multiples of (2x for HD 24 x 36, 3x for SD 36 x 54), and
// rendered smooth into a coverage mask; the caller adds the outline.
#pragma once

#include <cstdint>
#include <vector>

#include "common/fc_symbols.h"

// Draws shape at step into coverage (width * height values 0-255, row by
// row; cleared first). False for the shapes it does not draw: none, the
// digits with a point and the logo, which are made from the font's letters.
bool symbol_art_draw(symbol_shape shape, int step, int width, int height, std::vector<int> *coverage);
