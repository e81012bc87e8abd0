// SPDX-License-Identifier: GPL-3.0-or-later
// Which cells of the flight controller's live screen each element writes,
// from where its position says it starts: an element's box is what the
// flight controller really draws, not a guessed width.
//
// A text element owns the run of written cells from its position to the
// right (one empty cell may lie inside it, as INAV leaves between a symbol
// and its value), ending before the next element's position. The horizon
// and its sidebars draw around their position over several rows: they own
// the written cells near it that no text element owns. The crosshairs sit in
// the horizon's row, their three cells touching its bars: they own three. What an element draws
// changes (the horizon follows the roll), so a learner keeps every cell
// seen over the last seconds, relative to the position, and a move keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/character_map.h"

enum class editor_shape : uint8_t { text, crosshairs, horizon, sidebars };
// The shape by the element's name in the firmware's table ("" for unknown: text).
editor_shape editor_shape_of(const std::string &name);

struct editor_anchor {
    int index;
    int column, row;
    editor_shape shape;
};
using editor_cells = std::vector<std::pair<int, int>>;  // (column, row)

// The cells of screen each anchor owns, by anchor order. columns x rows is
// the flight controller's canvas: nothing outside it is looked at.
std::vector<editor_cells> editor_attribute(const character_map &screen, const std::vector<editor_anchor> &anchors,
                                           int columns, int rows);

// Cells seen per element, relative to its position, with when they were last seen.
struct editor_extent_learner {
    std::map<int, std::map<std::pair<int, int>, int64_t>> seen;  // element -> (dc, dr) -> ms
};
constexpr int64_t EDITOR_EXTENT_KEEP_MS = 5000;
// Adds what one screen shows (now_ms: when it was drawn) and forgets cells
// not seen for EDITOR_EXTENT_KEEP_MS.
void editor_extent_learn(editor_extent_learner *learner, const character_map &screen,
                         const std::vector<editor_anchor> &anchors, int columns, int rows, int64_t now_ms);
// The cells an element writes, relative to its position; empty when it drew nothing lately.
editor_cells editor_extent_of(const editor_extent_learner &learner, int index);
