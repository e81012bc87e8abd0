// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD as a grid of character codes: 60 columns by 22 rows of 16-bit codes,
// stored column by column. The same 2640-byte image is compressed on the link
// and written into recordings, so its layout is fixed.
#pragma once

#include <cstdint>

constexpr int CHARACTER_MAP_COLUMNS = 60;
constexpr int CHARACTER_MAP_ROWS = 22;
constexpr int CHARACTER_MAP_CELLS = CHARACTER_MAP_COLUMNS * CHARACTER_MAP_ROWS;  // 1320
constexpr int CHARACTER_MAP_BYTES = CHARACTER_MAP_CELLS * 2;                     // 2640

// Code 0 is an empty cell; codes above 255 draw from font page 1 by their low 8 bits.
struct character_map {
    uint16_t cells[CHARACTER_MAP_CELLS];
};
static_assert(sizeof(character_map) == CHARACTER_MAP_BYTES);

constexpr int character_map_index(int column, int row) { return column * CHARACTER_MAP_ROWS + row; }
