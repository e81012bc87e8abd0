// SPDX-License-Identifier: GPL-3.0-or-later
// Element extents learnt from the screen.
#include "tools/preview/editor_extent.h"

#include <algorithm>
#include <cstdlib>

namespace {

// How far from its position the horizon and the sidebars draw (cells).
constexpr int HORIZON_HALF_WIDTH = 4;
// With the half width of 4 the horizon's area is 9 columns by 11 rows, centred on its position.
constexpr int HORIZON_HALF_HEIGHT = 5;
// The sidebars start one column beyond the horizon's half width, so the two areas do not overlap
// when both elements have the same position.
constexpr int SIDEBAR_NEAR = 5, SIDEBAR_FAR = 8;
constexpr int SIDEBAR_HALF_HEIGHT = 4;
constexpr int CROSSHAIRS_WIDTH = 3;

// dc and dr are the cell's distance from the element's position. Text and crosshairs always give
// false, which keeps them out of the second pass of editor_attribute.
bool near(editor_shape shape, int dc, int dr) {
    if (shape == editor_shape::horizon) return std::abs(dc) <= HORIZON_HALF_WIDTH && std::abs(dr) <= HORIZON_HALF_HEIGHT;
    if (shape == editor_shape::sidebars)
        return std::abs(dc) >= SIDEBAR_NEAR && std::abs(dc) <= SIDEBAR_FAR && std::abs(dr) <= SIDEBAR_HALF_HEIGHT;
    return false;
}

}  // namespace

editor_shape editor_shape_of(const std::string &name) {
    if (name == "OSD_ARTIFICIAL_HORIZON") return editor_shape::horizon;
    if (name == "OSD_HORIZON_SIDEBARS") return editor_shape::sidebars;
    if (name == "OSD_CROSSHAIRS") return editor_shape::crosshairs;
    return editor_shape::text;
}

// Works in two passes whose order matters: text and crosshairs claim their runs first, then the
// horizon and the sidebars share the written cells left over. A cell gets at most one owner.
std::vector<editor_cells> editor_attribute(const character_map &screen, const std::vector<editor_anchor> &anchors,
                                           int columns, int rows) {
    // A canvas larger than the map would index past its cells.
    if (columns > CHARACTER_MAP_COLUMNS) columns = CHARACTER_MAP_COLUMNS;
    if (rows > CHARACTER_MAP_ROWS) rows = CHARACTER_MAP_ROWS;
    std::vector<editor_cells> owned(anchors.size());
    // Which anchor has each cell, as an index into anchors, -1 for none.
    std::vector<int> owner(static_cast<size_t>(CHARACTER_MAP_COLUMNS * CHARACTER_MAP_ROWS), -1);
    // Checks the bounds itself, so the code below may ask for column c + 1 at the right edge.
    auto written = [&](int c, int r) {
        return c >= 0 && r >= 0 && c < columns && r < rows && screen.cells[character_map_index(c, r)] != 0;
    };
    auto slot = [](int c, int r) { return static_cast<size_t>(r * CHARACTER_MAP_COLUMNS + c); };
    // Positions that end another element's run. Those of the horizon and the sidebars are not
    // marked.
    std::vector<bool> is_anchor(owner.size(), false);
    for (const editor_anchor &a : anchors)
        if (a.column >= 0 && a.row >= 0 && a.column < columns && a.row < rows &&
            (a.shape == editor_shape::text || a.shape == editor_shape::crosshairs))
            is_anchor[slot(a.column, a.row)] = true;
    // Text elements: the run from the position.
    for (size_t k = 0; k < anchors.size(); k++) {
        const editor_anchor &a = anchors[k];
        // An element whose first cell is empty owns nothing, whatever stands to its right.
        if ((a.shape != editor_shape::text && a.shape != editor_shape::crosshairs) || !written(a.column, a.row)) continue;
        const int end = a.shape == editor_shape::crosshairs ? std::min(columns, a.column + CROSSHAIRS_WIDTH) : columns;
        for (int c = a.column; c < end; c++) {
            if (c != a.column && is_anchor[slot(c, a.row)]) break;
            if (!written(c, a.row)) {
                // One empty cell inside the element, not two, not before another's
                // position, and not into the horizon's cells.
                if (!written(c + 1, a.row) || (c + 1 < columns && is_anchor[slot(c + 1, a.row)])) break;
                // With a horizon at column 13, its area starts at column 9: a run in those rows
                // with its gap at column 8 ends there instead of taking the bars as its value.
                bool horizon_beyond = false;
                for (const editor_anchor &h : anchors) horizon_beyond = horizon_beyond || near(h.shape, c + 1 - h.column, a.row - h.row);
                if (horizon_beyond) break;
                // The gap itself gets no owner and is not part of the element's cells.
                continue;
            }
            // Of two elements at the same position the earlier anchor takes the run and the later
            // one gets nothing.
            if (owner[slot(c, a.row)] >= 0) break;
            owner[slot(c, a.row)] = static_cast<int>(k);
            owned[k].push_back({c, a.row});
        }
    }
    // The horizon and the sidebars: what is left near them, to the nearest.
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            if (!written(c, r) || owner[slot(c, r)] >= 0) continue;
            int best = -1, best_distance = 1 << 20;
            for (size_t k = 0; k < anchors.size(); k++) {
                const editor_anchor &a = anchors[k];
                if (!near(a.shape, c - a.column, r - a.row)) continue;
                int distance = std::abs(c - a.column) + std::abs(r - a.row);
                // The strict comparison leaves a tie with the earlier anchor.
                if (distance < best_distance) best = static_cast<int>(k), best_distance = distance;
            }
            if (best < 0) continue;
            owner[slot(c, r)] = best;
            owned[static_cast<size_t>(best)].push_back({c, r});
        }
    return owned;
}

void editor_extent_learn(editor_extent_learner *learner, const character_map &screen,
                         const std::vector<editor_anchor> &anchors, int columns, int rows, int64_t now_ms) {
    std::vector<editor_cells> owned = editor_attribute(screen, anchors, columns, rows);
    for (size_t k = 0; k < anchors.size(); k++) {
        // Keyed by the element's index, not its place in anchors, so the list may change between
        // calls. Cells are stored as offsets: one at column 12 of an element at column 10 is kept
        // as 2 and still fits after a move.
        auto &cells = learner->seen[anchors[k].index];
        for (const auto &[c, r] : owned[k]) cells[{c - anchors[k].column, r - anchors[k].row}] = now_ms;
    }
    // Goes over every element seen so far, including those without an anchor this time, so their
    // cells expire too. A cell exactly EDITOR_EXTENT_KEEP_MS old stays.
    for (auto &[index, cells] : learner->seen)
        for (auto it = cells.begin(); it != cells.end();)
            it = now_ms - it->second > EDITOR_EXTENT_KEEP_MS ? cells.erase(it) : std::next(it);
}

// Returns offsets, not screen cells, ordered by column and then row. Nothing expires here; that
// happens only in editor_extent_learn.
editor_cells editor_extent_of(const editor_extent_learner &learner, int index) {
    editor_cells cells;
    auto found = learner.seen.find(index);
    if (found == learner.seen.end()) return cells;
    for (const auto &[offset, when] : found->second) cells.push_back(offset);
    return cells;
}
