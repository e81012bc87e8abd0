// SPDX-License-Identifier: GPL-3.0-or-later
// The flight controller's screen as a pilot places elements on it: the grid
// the goggles show for it, the runs of cells it draws (the layout export),
// the cells that fall outside the shown grid and what to do about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/display_mode.h"

// The goggles' grid for a resolution value (none seen: -1) with FakeHD on or
// off, from a flight controller of variant ("INAV" draws 2 in the HD grid;
// "" while unknown), and its name for the page ("SD 30 x 15", "50 x 18",
// "HD 60 x 22", "FakeHD").
struct shown_grid {
    display_mode geometry;
    const char *name;
    bool fakehd;  // the SD layout spread over the HD grid: all 16 rows shown
};
shown_grid layout_shown_grid(int resolution, bool fakehd, const char *variant = "");

// One run of non-empty cells in a row, left to right.
struct layout_run {
    int row = 0, column = 0;
    std::vector<uint16_t> codes;
    bool shown = true;  // every cell lies inside the shown grid
};
std::vector<layout_run> layout_runs(const character_map &screen, const shown_grid &grid);

// Non-empty cells of screen that the shown grid leaves out, as (column, row).
std::vector<std::pair<int, int>> layout_outside(const character_map &screen, const shown_grid &grid);
// What the page says about them; "" when there are none.
std::string layout_outside_advice(const std::vector<std::pair<int, int>> &outside, const shown_grid &grid);

// The text of a run: its printable ASCII codes as they are, every other code
// as LAYOUT_NOT_ASCII; "" when no code is ASCII.
constexpr const char LAYOUT_NOT_ASCII[] = "\xEF\xBF\xBD";  // U+FFFD
std::string layout_ascii(const std::vector<uint16_t> &codes);
// The layout export: mode, variant and the runs, as a JSON text.
std::string layout_json(const character_map &screen, const shown_grid &grid, const std::string &variant);

// Latency of each OSD datagram to the first push at or after its send time
// (both CLOCK_MONOTONIC ns, oldest first); a datagram with no push after it
// yet, or sent before the first push known, is left out. median and p90 in ms, 0 with no samples.
struct latency_figures {
    size_t samples = 0;
    double median_ms = 0.0, p90_ms = 0.0;
};
latency_figures layout_latency(const std::vector<int64_t> &sent_ns, const std::vector<int64_t> &pushed_ns);
