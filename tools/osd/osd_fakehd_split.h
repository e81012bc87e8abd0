// SPDX-License-Identifier: GPL-3.0-or-later
// The elements of an SD layout that FakeHD splits. FakeHD moves the column
// blocks of each SD row apart on the HD screen (row letter "W": columns 0-9,
// 10-19 and 20-29 to HD columns 0-9, 25-34 and 50-59), so an element that
// runs across a block boundary shows as two pieces far apart ("1 ...
// 3.4063727"). Found in SD recordings (what FakeHD would do to them) and in
// recordings made with FakeHD on, whose HD map is turned back into the SD
// layout first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"

constexpr int FAKEHD_SD_COLUMNS = 30;
constexpr int FAKEHD_SD_ROWS = 16;

// The letters FakeHD places with: one per SD row, and the column letter.
struct fakehd_letters {
    char rows[FAKEHD_SD_ROWS];
    char column;
};
// The goggles' built-in letters ("WWWWWWCCWWWWWWWD", "S").
fakehd_letters fakehd_default_letters();

// How an HD map relates to FakeHD with some letters.
enum class fakehd_fit {
    empty,    // nothing drawn
    spread,   // every cell lies where the letters put an SD cell
    centred,  // every cell lies in the centred block of the flight controller's menus
    other,    // a cell lies where FakeHD never draws: not a FakeHD frame
};
// Turns hd, a map drawn by FakeHD with letters, back into the SD layout it
// came from (columns 0-29, rows 0-15 of sd; the rest empty). sd is only
// written for spread, which wins when a map fits both ways.
fakehd_fit osd_fakehd_unspread(const uint16_t *hd, const fakehd_letters &letters, uint16_t *sd);

// One element (a run of drawn cells in an SD row) whose pieces FakeHD puts
// apart: both sides of a boundary hold more than spaces.
struct fakehd_split {
    int row = 0;              // SD row
    int first = 0, last = 0;  // SD columns of the element
    std::vector<int> boundaries;  // SD columns that begin a piece moved away from the one before
    std::vector<uint16_t> codes;  // the element's cells, first to last
};
// The split elements of the SD area of sd (a 60 x 22 map), row by row.
std::vector<fakehd_split> osd_fakehd_splits(const uint16_t *sd, const fakehd_letters &letters);

// The splits of a whole file: each element once (by row and first
// boundary), as first seen, with the count of records that split anything.
struct fakehd_split_tally {
    std::vector<fakehd_split> found;
    std::vector<uint64_t> records;  // per entry of found: records in which it is split
    uint64_t with = 0;              // records with any split
};
void osd_fakehd_split_tally_add(fakehd_split_tally *tally, const std::vector<fakehd_split> &splits);

// The lines that name them: a heading, one line per element (row, columns,
// the text, where its pieces go) and the advice. recorded_with_fakehd: the
// file was drawn by FakeHD, else the layout is an SD one that FakeHD would
// split. None when nothing is split.
std::vector<std::string> osd_fakehd_split_text(const fakehd_split_tally &tally, const fakehd_letters &letters,
                                               uint64_t records, bool recorded_with_fakehd);

// Cells as text: printable ASCII as it is (quote and backslash escaped),
// other codes of page 0 as "\x89", codes of page 1 as "\x{189}".
std::string osd_cells_text(const std::vector<uint16_t> &codes);
