// SPDX-License-Identifier: GPL-3.0-or-later
// Cells of a character map that the goggles never show: codes outside the
// grid of the display mode in use. A map always holds 60 x 22 cells, the SD
// grid only 30 x 15 of them and the 50 x 18 grid 50 x 18, so an element of a
// layout made for a larger canvas (row 15 of a 16-row PAL layout, say) is
// recorded and sent but not drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/display_mode.h"

struct cells_outside_grid {
    // Bit x of row_columns[y]: cell (x, y) holds a code and lies outside the grid.
    uint64_t row_columns[CHARACTER_MAP_ROWS] = {};
    int cells = 0;
};

// The cells of map (60 x 22 codes, column by column) that hold a code but
// lie beyond mode's columns or rows. A mode larger than the map has none.
cells_outside_grid osd_cells_outside_grid(const uint16_t *cells, const display_mode &mode);
// Adds the cells of more to *all.
void osd_cells_outside_grid_merge(cells_outside_grid *all, const cells_outside_grid &more);

// One line per lost row, and one for the lost columns of the grid's rows,
// each with the advice to move the elements (or, in the SD grid, to use
// FakeHD). Rows and columns counted from 0, as the cells of --blank; e.g.
// "row 15 (the 16th), columns 1-8: not shown in the SD grid of 15 rows:
// move these elements up, or use FakeHD". None when nothing is lost.
std::vector<std::string> osd_cells_outside_grid_text(const cells_outside_grid &found, const display_mode &mode);
