// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded record pass: holes found with SEEK_DATA and SEEK_HOLE, where
// the file system tells them; elsewhere every record is data.
// 64-bit file offsets on 32-bit hosts too: a file larger than 2 GB is what
// this pass must stay quick on.
#define _FILE_OFFSET_BITS 64
#include "tools/osd/osd_scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int EXAMPLES = 5;

// Where data starts at or after offset, and where that data ends: [*data,
// *end). *data is the file size when only a hole follows.
void next_data(int fd, uint64_t offset, uint64_t size, uint64_t *data, uint64_t *end) {
    off_t d = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (d < 0) {
        // ENXIO: a hole up to the end; anything else: no hole support, all data.
        *data = errno == ENXIO ? size : offset;
        *end = size;
        return;
    }
    *data = static_cast<uint64_t>(d);
    off_t h = lseek(fd, d, SEEK_HOLE);
    *end = h < 0 ? size : static_cast<uint64_t>(h);
}

}  // namespace

bool osd_scan_records(const osd_file &file, osd_scan_result *result,
                      const std::function<void(uint64_t, const uint16_t *)> &visit, std::string *error) {
    *result = osd_scan_result{};
    const uint64_t records = file.records;
    std::vector<uint16_t> cells(CHARACTER_MAP_CELLS);
    uint64_t data = 0, data_end = 0;  // the run of data known to hold the record
    bool have_previous = false;
    uint32_t previous = 0;
    for (uint64_t k = 0; k < records;) {
        if (result->read == OSD_MOST_RECORDS) {
            result->not_read = records - k;
            break;
        }
        const uint64_t at = osd_record_offset(k);
        if (at >= data_end) next_data(file.fd, at, file.size, &data, &data_end);
        if (data >= at + OSD_RECORD_SIZE) {
            // Records that end before the data starts were never written.
            uint64_t next = data >= file.size ? records : (data - OSD_FILE_HEADER_SIZE) / OSD_RECORD_SIZE;
            if (next > records) next = records;
            if (result->in_holes == 0) {  // only the first run is named
                result->first_hole = k;
                result->last_hole = next - 1;
            }
            result->in_holes += next - k;
            k = next;
            continue;
        }
        uint32_t counter = 0, count = 0;
        if (!osd_file_read_record(file, k, &counter, &count, visit ? cells.data() : nullptr)) {
            *error = "cannot read record " + std::to_string(k);
            return false;
        }
        ++result->read;
        if (count != CHARACTER_MAP_CELLS && result->bad_counts++ < EXAMPLES)
            result->bad_count_examples.emplace_back(k, count);
        if (!result->any_counter) {
            result->any_counter = true;
            result->first = result->low = result->high = counter;
        }
        result->last = counter;
        if (counter < result->low) result->low = counter;
        if (counter > result->high) result->high = counter;
        if (have_previous && (counter < previous || counter - previous > OSD_MOST_RECORDS) &&
            result->out_of_order++ < EXAMPLES)
            result->out_of_order_examples.push_back({k, previous, counter});
        previous = counter;
        have_previous = true;
        if (visit) visit(k, cells.data());
        ++k;
    }
    return true;
}

std::string osd_counter_step_text(const osd_counter_step &step) {
    const std::string head = "record " + std::to_string(step.record) + ": counter ";
    const std::string values = " from " + std::to_string(step.from) + " to " + std::to_string(step.to);
    if (step.to > step.from) {
        char hours[32];
        snprintf(hours, sizeof hours, "%.0f", (step.to - step.from) / 216000.0);
        return head + "jumps" + values + ", " + hours + " hours later: more than any recording";
    }
    // Far down from near the top of the range: the 32-bit counter went round.
    if (step.from > UINT32_MAX - OSD_MOST_RECORDS && step.to < OSD_MOST_RECORDS)
        return head + "wraps" + values;
    return head + "goes back" + values;
}
