// SPDX-License-Identifier: GPL-3.0-or-later
// Grids, runs and latency over plain arrays; no state.
#include "tools/preview/preview_layout.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/osd/osd_grid.h"
#include "tools/preview/json_text.h"

// Works out what part of a flight controller's screen the goggles show and how late its drawings
// appear. The grid chosen here from resolution, FakeHD and variant is handed to the functions that
// split the screen into runs, list the cells left out, word the advice and write the export.
// FakeHD carries the HD geometry but is measured by the SD layout of 30 x 16, so code that needs
// bounds must look at the fakehd flag before the geometry. The latency figures stand apart and use
// only the two lists of times passed in.
shown_grid layout_shown_grid(int resolution, bool fakehd, const char *variant) {
    // No resolution seen counts as the default, so FakeHD applies before the first options arrive;
    // a resolution that is not the default wins over FakeHD.
    bool default_resolution = resolution < 0 || msp_dp_resolution_is_default(static_cast<uint32_t>(resolution));
    if (fakehd && default_resolution) return {HD_MODE_GEOMETRY, "FakeHD", true};
    if (resolution < 0) return {SD_MODE_GEOMETRY, "SD 30 x 15", false};
    // Four letters without a terminator; a shorter or null variant leaves zeros in the rest.
    char fc_variant[4] = {};
    for (int i = 0; i < 4 && variant != nullptr && variant[i] != 0; ++i) fc_variant[i] = variant[i];
    switch (grid_for_resolution(static_cast<uint32_t>(resolution), fc_variant)) {
    case resolution_grid::grid_50x18: return {MODE_50X18_GEOMETRY, "50 x 18", false};
    case resolution_grid::hd: return {HD_MODE_GEOMETRY, "HD 60 x 22", false};
    case resolution_grid::sd: break;
    }
    return {SD_MODE_GEOMETRY, "SD 30 x 15", false};
}

namespace {

// FakeHD shows the whole SD layout (30 x 16); otherwise the grid is what is shown.
bool inside(const shown_grid &grid, int column, int row) {
    if (grid.fakehd) return column < MSP_DP_SD_COLUMNS && row < MSP_DP_SD_ROWS;
    return column < grid.geometry.columns && row < grid.geometry.rows;
}

}  // namespace

std::vector<layout_run> layout_runs(const character_map &screen, const shown_grid &grid) {
    std::vector<layout_run> runs;
    for (int row = 0; row < CHARACTER_MAP_ROWS; ++row) {
        // The loop header does not advance the column: an empty cell steps by one, and a run
        // leaves the column at the cell that ended it. Runs do not continue into the next row.
        for (int column = 0; column < CHARACTER_MAP_COLUMNS;) {
            if (screen.cells[character_map_index(column, row)] == 0) {
                ++column;
                continue;
            }
            layout_run run;
            run.row = row;
            run.column = column;
            for (; column < CHARACTER_MAP_COLUMNS && screen.cells[character_map_index(column, row)] != 0; ++column) {
                run.codes.push_back(screen.cells[character_map_index(column, row)]);
                // One cell outside marks the whole run as not shown. In the SD grid a run over
                // columns 28 to 31 is marked because of columns 30 and 31.
                if (!inside(grid, column, row)) run.shown = false;
            }
            runs.push_back(run);
        }
    }
    return runs;
}

std::vector<std::pair<int, int>> layout_outside(const character_map &screen, const shown_grid &grid) {
    // FakeHD shows the whole SD layout; otherwise the grid is what is shown.
    display_mode shown = grid.geometry;
    if (grid.fakehd) {
        shown.columns = MSP_DP_SD_COLUMNS;
        shown.rows = MSP_DP_SD_ROWS;
    }
    cells_outside_grid found = osd_cells_outside_grid(screen.cells, shown);
    std::vector<std::pair<int, int>> outside;
    // Bit c of a row's mask stands for column c. The result is ordered by row, then by column.
    for (int row = 0; row < CHARACTER_MAP_ROWS; ++row)
        for (int column = 0; column < CHARACTER_MAP_COLUMNS; ++column)
            if ((found.row_columns[row] >> column) & 1) outside.emplace_back(column, row);
    return outside;
}

std::string layout_outside_advice(const std::vector<std::pair<int, int>> &outside, const shown_grid &grid) {
    if (outside.empty()) return "";
    std::string advice;
    // The grid is recognised by its column count. FakeHD has the HD geometry, so its stray cells
    // get the general advice in the last branch.
    if (grid.geometry.columns == SD_MODE_GEOMETRY.columns && !grid.fakehd) {
        advice = "row 16 is not shown in the SD grid: move these elements up, or use FakeHD";
    } else if (grid.geometry.columns == MODE_50X18_GEOMETRY.columns) {
        advice = "columns 50 and up and rows 18 and up (counted from 0) are not shown in the 50 x 18 grid: move these "
                 "elements left or up, or let the flight controller use the whole HD grid (INAV: the fifth of the values that "
                 "\"get osd_video_system\" lists gives the whole 60 x 22 grid)";
    } else {
        advice = "these cells lie outside the " + std::string(grid.name) + " grid: move these elements inwards";
    }
    std::string count = std::to_string(outside.size()) + (outside.size() == 1 ? " cell" : " cells");
    // The read-out counts from 0, as DisplayPort does; the 16th row is its row 15.
    if (advice.compare(0, 6, "row 16") == 0) count = "row 15 counted from 0; " + count;
    return advice + " (" + count + ", marked red on the map)";
}

// Codes 0x41, 0x01, 0x42 give A, the replacement character, B, so each code keeps its place in the
// text. A space counts as ASCII, so a run of spaces is not turned into "".
std::string layout_ascii(const std::vector<uint16_t> &codes) {
    std::string text;
    bool any = false;
    for (uint16_t code : codes) {
        bool ascii = code >= 0x20 && code <= 0x7E;
        any = any || ascii;
        text += ascii ? std::string(1, static_cast<char>(code)) : std::string(LAYOUT_NOT_ASCII);
    }
    return any ? text : "";
}

std::string layout_json(const character_map &screen, const shown_grid &grid, const std::string &variant) {
    nlohmann::json head = {
        {"mode", grid.name},
        {"columns", grid.fakehd ? MSP_DP_SD_COLUMNS : grid.geometry.columns},
        {"rows", grid.fakehd ? MSP_DP_SD_ROWS : grid.geometry.rows},
        {"variant", variant},
    };
    // One element a line, so that the file reads as the screen does.
    std::string text = json_text(head, 1);
    // Cuts the closing line off the head object so that the elements can be added by hand; the
    // last line of the function closes it again. This relies on json_text ending the indented
    // object in exactly these two characters.
    text.erase(text.size() - 2);  // "\n}"
    text += ",\n \"elements\": [";
    bool first = true;
    for (const layout_run &run : layout_runs(screen, grid)) {
        nlohmann::json element = {{"row", run.row}, {"column", run.column}, {"codes", run.codes}, {"shown", run.shown}};
        std::string ascii = layout_ascii(run.codes);
        // Runs of symbols alone get no text entry; their codes are still exported.
        if (!ascii.empty()) element["text"] = ascii;
        text += (first ? "\n  " : ",\n  ") + json_text(element);
        first = false;
    }
    return text + "\n ]\n}\n";
}

// Walks both lists once, which works only because they are sorted oldest first. Sends at 10, 12
// and 30 ms with pushes at 5, 15 and 20 ms give latencies of 5 and 3 ms; the third has no push
// yet. Several datagrams may share one push.
latency_figures layout_latency(const std::vector<int64_t> &sent_ns, const std::vector<int64_t> &pushed_ns) {
    std::vector<double> latencies;
    size_t push = 0;
    for (int64_t sent : sent_ns) {
        // Before the first push known, pushes may have gone unseen (the frame
        // file opens after the goggles start): such a datagram's push is unknown.
        if (pushed_ns.empty() || sent < pushed_ns.front()) continue;
        while (push < pushed_ns.size() && pushed_ns[push] < sent) ++push;
        // Later datagrams were sent no earlier than this one, so they have no push either.
        if (push == pushed_ns.size()) break;
        latencies.push_back(static_cast<double>(pushed_ns[push] - sent) / 1e6);
    }
    latency_figures figures;
    figures.samples = latencies.size();
    if (latencies.empty()) return figures;
    std::sort(latencies.begin(), latencies.end());
    // Nearest rank: the smallest value with at least that share at or below it.
    auto rank = [&](double share) {
        // With five samples the median is ceil(2.5) = 3, the third smallest, and p90 is ceil(4.5)
        // = 5, the largest. Results are measured values, not averages of two.
        size_t index = static_cast<size_t>(std::ceil(share * static_cast<double>(latencies.size())));
        return latencies[std::max<size_t>(index, 1) - 1];
    };
    figures.median_ms = rank(0.5);
    figures.p90_ms = rank(0.9);
    return figures;
}
