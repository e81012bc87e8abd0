// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and describing the cells outside a display mode's grid.
#include "tools/osd/osd_grid.h"

#include <cstdio>

namespace {

// "1-8, 22-29" for the set bits of mask.
std::string ranges(uint64_t mask) {
    std::string text;
    for (int i = 0; i < 64; ++i) {
        if ((mask >> i & 1) == 0) continue;
        // The run is extended while the next bit is set; the bound of 64 keeps the shift below the
        // width of the mask. For mask 0x2E, bits 1, 2, 3 and 5, the text is "1-3, 5".
        int end = i;
        while (end + 1 < 64 && (mask >> (end + 1) & 1) != 0) ++end;
        if (!text.empty()) text += ", ";
        text += std::to_string(i);
        if (end > i) text += "-" + std::to_string(end);
        // Continues behind the run, else its remaining bits would be listed again.
        i = end;
    }
    return text;
}

std::string ordinal(int n) {
    const char *suffix = "th";
    // 11, 12 and 13 keep "th", as do 111 to 113, while 21 gives "21st".
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

std::string grid_name(const display_mode &mode) {
    const char *name = display_mode_name(mode);
    if (name == nullptr) return "the " + std::to_string(mode.columns) + " x " + std::to_string(mode.rows) + " grid";
    std::string text = name;
    // A name that ends in " mode" loses that word, so that the sentence can say "grid" instead; a
    // name without it is used whole.
    size_t at = text.rfind(" mode");
    if (at != std::string::npos) text = text.substr(0, at);
    return "the " + text + " grid";
}

}  // namespace

cells_outside_grid osd_cells_outside_grid(const uint16_t *cells, const display_mode &mode) {
    cells_outside_grid found;
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
            if ((x >= mode.columns || y >= mode.rows) && cells[character_map_index(x, y)] != 0) {
                // The one must be 64 bits wide, since x reaches 59 and shifting a plain int that
                // far is undefined. In a 30 x 15 grid a code at (35, 3) sets bit 35 of row 3, and
                // one at (1, 15) sets bit 1 of row 15.
                found.row_columns[y] |= uint64_t{1} << x;
                ++found.cells;
            }
    return found;
}

// The masks are united but the counts are added, so a cell lost in two maps shows once in the text
// and counts twice in cells.
void osd_cells_outside_grid_merge(cells_outside_grid *all, const cells_outside_grid &more) {
    for (int y = 0; y < CHARACTER_MAP_ROWS; ++y) all->row_columns[y] |= more.row_columns[y];
    all->cells += more.cells;
}

// The mode must be the one that found was made with, because the rows are split here by its row
// count. Rows below the grid get a line each, covering all their columns; rows within the grid
// share one line.
std::vector<std::string> osd_cells_outside_grid_text(const cells_outside_grid &found, const display_mode &mode) {
    std::vector<std::string> lines;
    const bool sd = display_mode_same_geometry(mode, SD_MODE_GEOMETRY);
    const std::string grid = grid_name(mode);
    for (int y = mode.rows; y < CHARACTER_MAP_ROWS; ++y)
        if (found.row_columns[y] != 0)
            lines.push_back("row " + std::to_string(y) + " (the " + ordinal(y + 1) + "), " +
                            std::string(found.row_columns[y] & (found.row_columns[y] - 1) ? "columns " : "column ") +
                            ranges(found.row_columns[y]) + ": not shown in " + grid + " of " +
                            std::to_string(mode.rows) + " rows: move these elements up" +
                            (sd ? ", or use FakeHD" : ""));
    // Both unions lose which column belongs to which row: codes at (31, 2) and (40, 5) read
    // "columns 31, 40 (in rows 2, 5)".
    uint64_t columns = 0, rows = 0;
    for (int y = 0; y < mode.rows && y < CHARACTER_MAP_ROWS; ++y)
        if (found.row_columns[y] != 0) {
            columns |= found.row_columns[y];
            rows |= uint64_t{1} << y;
        }
    // A mask and itself less one have a bit in common only when more than one bit is set, which
    // picks the plural: 6 & 5 is 4, but 4 & 3 is 0.
    if (columns != 0)
        lines.push_back(std::string(columns & (columns - 1) ? "columns " : "column ") + ranges(columns) +
                        " (in rows " + ranges(rows) + "): not shown in " + grid + " of " +
                        std::to_string(mode.columns) + " columns: move these elements left" +
                        (sd ? ", or use FakeHD" : ""));
    return lines;
}
