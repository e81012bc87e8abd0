// SPDX-License-Identifier: GPL-3.0-or-later
// One bounded pass over the records of an .osd file, for `info` and `check`:
// the counters' order, the cell counts and each record's cells for the
// callers' own findings. The work is bounded by what the file can hold: the
// holes of a sparse file (never written, so all zeros) are skipped, not
// read, and no more records are read than a recording can have.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/osd/osd_file.h"

// A recording holds at most one record per counter step: 12 hours at 60
// counts a second. Counters further apart than that are no recording's.
constexpr uint64_t OSD_MOST_RECORDS = 12ull * 3600 * 60;

// A counter that does not follow the one before it: back (a wrap past
// 4294967295 included) or further ahead than any recording lasts.
struct osd_counter_step {
    uint64_t record;  // the record whose counter is out of order
    uint32_t from, to;
};

struct osd_scan_result {
    uint64_t read = 0;         // records read
    uint64_t in_holes = 0;     // records lying wholly in holes of the file, not read
    uint64_t first_hole = 0, last_hole = 0;  // the first run of them
    uint64_t not_read = 0;     // records left once OSD_MOST_RECORDS were read
    uint64_t bad_counts = 0;   // records read whose cell count is not 1320
    std::vector<std::pair<uint64_t, uint32_t>> bad_count_examples;  // the first five: record, count
    bool any_counter = false;
    uint32_t first = 0, last = 0, low = 0, high = 0;  // counters of the records read
    uint64_t out_of_order = 0;
    std::vector<osd_counter_step> out_of_order_examples;  // the first five
};

// Reads the records of file (a header this system writes), handing each one
// read to visit (record number and its 1320 cells) when visit is set. False
// with a reason on a read error.
bool osd_scan_records(const osd_file &file, osd_scan_result *result,
                      const std::function<void(uint64_t, const uint16_t *)> &visit, std::string *error);

// "record 5: counter goes back from 300 to 120", "... wraps from 4294967290
// to 3", "... jumps from 60 to 4000000000, 18519 hours later".
std::string osd_counter_step_text(const osd_counter_step &step);
