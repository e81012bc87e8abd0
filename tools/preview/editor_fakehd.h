// SPDX-License-Identifier: GPL-3.0-or-later
// Where FakeHD puts each cell of the SD layout on the goggles' HD grid, as
// the overlay's own FakeHD code does with its default tables, and which
// elements it splits: FakeHD moves the SD columns in blocks, so an element
// that crosses a block boundary shows in two pieces.
#pragma once

#include <string>
#include <vector>

#include "tools/preview/editor_extent.h"

// The HD cell of SD cell (column, row): columns 0-29, rows 0-15.
std::pair<int, int> editor_fakehd_cell(int column, int row);

// Where an element's cells cross a block boundary: the SD row, the SD
// columns on each side of the cut.
struct editor_fakehd_split {
    int row;
    int first_column, last_column;  // the element's cells on that row
    int cut_after;                  // SD column after which the block ends
};
// The splits of an element's cells (absolute SD cells), one per row at most:
// two neighbouring cells of the element that do not land side by side.
std::vector<editor_fakehd_split> editor_fakehd_splits(const editor_cells &cells);
// The smallest move along its row (cells, negative: left) after which a run
// of columns first..last on row no longer crosses a block; false when no
// place on the row holds it in one block.
bool editor_fakehd_shift(int row, int first, int last, int *shift);
