// SPDX-License-Identifier: GPL-3.0-or-later
// Reading recorded-OSD (.osd) files for the tools, with the layout, record
// count, record selection and geometry check of common/osd_format.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/display_mode.h"
#include "overlay/osd_format.h"

struct osd_file {
    int fd = -1;
    uint64_t size = 0;
    bool header_complete = false;  // at least 18 bytes
    bool magic_ok = false;
    uint16_t version = 0;
    display_mode geometry{};    // font pages null
    uint8_t font_variant = 0;
    uint64_t records = 0;       // whole records
    uint64_t cut_bytes = 0;     // bytes of a cut last record, 0 when none
};

// Opens the file and reads its header and size. False (with a reason) only
// when the file cannot be opened or read; a bad header is described by the
// fields and by osd_file_header_problem.
bool osd_file_open(const std::string &path, osd_file *file, std::string *error);
void osd_file_close(osd_file *file);
// Empty when the header is one this system writes, else what is wrong.
std::string osd_file_header_problem(const osd_file &file);

// Reads record k (k < records): its frame counter, its cell count field and,
// when cells is not null, its 1320 cells. False on a read error.
bool osd_file_read_record(const osd_file &file, uint64_t k, uint32_t *counter, uint32_t *cell_count,
                          uint16_t *cells);
// The frame counters of all records, in file order.
bool osd_file_read_counters(const osd_file &file, std::vector<uint32_t> *counters, std::string *error);

// Empty when the goggles can draw the geometry with their font files: at most
// 60 x 22 cells, glyphs of 36 x 54 (SD) or 24 x 36 (HD), inside the 1440 x 810
// framebuffer. Else the reason.
std::string osd_geometry_problem(const display_mode &geometry);
