// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD landing places, probed through the overlay's own mapping.
#include "tools/preview/editor_fakehd.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "common/character_map.h"
#include "common/msp.h"
#include "overlay/fakehd.h"

namespace {

// Both tables are indexed by SD row and then SD column, and hold the HD column and HD row.
struct landing {
    int column[MSP_DP_SD_ROWS][MSP_DP_SD_COLUMNS];
    int row[MSP_DP_SD_ROWS][MSP_DP_SD_COLUMNS];
};

// Each SD cell gets a code of its own (from 0x100, so none is the menu
// switch's), the overlay spreads the map, and the codes tell where each went.
const landing &probe() {
    // Filled by the first call under call_once and only read afterwards, so threads can share it
    // without a lock.
    static landing where;
    static std::once_flag once;
    std::call_once(once, [] {
        static character_map sd, hd;
        for (int r = 0; r < MSP_DP_SD_ROWS; r++)
            for (int c = 0; c < MSP_DP_SD_COLUMNS; c++) {
                where.column[r][c] = c;
                where.row[r][c] = r;
                // With 30 columns, the cell at column 5, row 2 gets 0x100 + 65; reading it back,
                // 65 / 30 gives row 2 and 65 % 30 gives column 5.
                sd.cells[character_map_index(c, r)] = static_cast<uint16_t>(0x100 + r * MSP_DP_SD_COLUMNS + c);
            }
        fakehd_map_sd_character_map_to_hd(sd.cells, hd.cells);
        for (int r = 0; r < CHARACTER_MAP_ROWS; r++)
            for (int c = 0; c < CHARACTER_MAP_COLUMNS; c++) {
                const int code = hd.cells[character_map_index(c, r)] - 0x100;
                // Skips HD cells that hold none of the codes, such as empty ones, whose 0 turns
                // negative here. An SD cell whose code turns up nowhere keeps its own coordinates
                // from the loop above.
                if (code < 0 || code >= MSP_DP_SD_ROWS * MSP_DP_SD_COLUMNS) continue;
                where.column[code / MSP_DP_SD_COLUMNS][code % MSP_DP_SD_COLUMNS] = c;
                where.row[code / MSP_DP_SD_COLUMNS][code % MSP_DP_SD_COLUMNS] = r;
            }
    });
    return where;
}

}  // namespace

std::pair<int, int> editor_fakehd_cell(int column, int row) {
    // Outside the SD grid there is no entry to look up, so the cell comes back as it was.
    if (column < 0 || row < 0 || column >= MSP_DP_SD_COLUMNS || row >= MSP_DP_SD_ROWS) return {column, row};
    const landing &where = probe();
    return {where.column[row][column], where.row[row][column]};
}

std::vector<editor_fakehd_split> editor_fakehd_splits(const editor_cells &cells) {
    std::vector<editor_fakehd_split> splits;
    // Row comes first so that iteration goes row by row from left to right; the set also drops
    // duplicates, and the filter drops cells outside the SD grid.
    std::set<std::pair<int, int>> in;  // (row, column)
    for (const auto &[c, r] : cells)
        if (c >= 0 && r >= 0 && c < MSP_DP_SD_COLUMNS && r < MSP_DP_SD_ROWS) in.insert({r, c});
    for (auto it = in.begin(); it != in.end();) {
        const int row = it->first;
        const int first = it->second;
        int last = first, cut = -1;
        // The inner loop moves the shared iterator past the whole row, which is why the outer one
        // has no step of its own.
        for (; it != in.end() && it->first == row; ++it) {
            const int c = it->second;
            last = c;
            // Only cells side by side on the flight controller's screen can be split.
            if (cut < 0 && in.count({row, c + 1}) != 0 && editor_fakehd_cell(c + 1, row).first != editor_fakehd_cell(c, row).first + 1)
                cut = c;
        }
        // Only the first cut of a row is kept, while first and last still span all the element's
        // cells there.
        if (cut >= 0) splits.push_back({row, first, last, cut});
    }
    return splits;
}

// Tries distances from 0 outwards, left before right, so the first place that fits is the smallest
// move and a tie goes left. A run that already fits gets 0; *shift stays untouched when nothing
// fits.
bool editor_fakehd_shift(int row, int first, int last, int *shift) {
    auto whole = [&](int from, int to) {
        for (int c = from; c < to; c++)
            if (editor_fakehd_cell(c + 1, row).first != editor_fakehd_cell(c, row).first + 1) return false;
        return true;
    };
    for (int distance = 0; distance < MSP_DP_SD_COLUMNS; distance++)
        for (int sign : {-1, 1}) {
            const int s = sign * distance;
            // The whole run has to stay on the SD grid: columns 27 to 29 cannot move right at all.
            if (first + s < 0 || last + s >= MSP_DP_SD_COLUMNS) continue;
            if (whole(first + s, last + s)) return *shift = s, true;
        }
    return false;
}
