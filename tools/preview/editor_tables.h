// SPDX-License-Identifier: GPL-3.0-or-later
// Which element is which: the flight controller's firmware version as
// MSP_FC_VERSION gives it, and the element names for that firmware and
// version. A version this preview has no table for, or an element count
// that does not match the table, gets names by index and a note saying so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/osd_position.h"

struct editor_element_name {
    const char *name;
    const char *earlier;  // the name before it was renamed, or null
    int since;            // major * 100 + minor (Betaflight 2025.12: 2512)
};

struct editor_version {
    bool valid = false;
    int major = 0, minor = 0, patch = 0;  // Betaflight 2025.12.5: 25, 12, 5
    std::string text;                     // "2025.12.5", "9.0.1"
};
// Reads MSP_FC_VERSION: major, minor, patch, and from Betaflight 2025.12 on a
// length-prefixed version text after them.
editor_version editor_parse_fc_version(const uint8_t *payload, int size);

struct editor_table {
    bool known = false;  // names from the firmware's table
    int expected = 0;    // the table's element count for this version (0: unknown version)
    std::string note;    // why names are by index, "" when known
    std::vector<std::string> names;    // one per reported element
    std::vector<std::string> earlier;  // the earlier name, "" for none
};
// The table for a firmware version and the element count it reports.
editor_table editor_choose_table(osd_firmware firmware, const editor_version &version, int reported_count);
// The index of name (also matched against earlier names) in table, -1 when absent.
int editor_table_find(const editor_table &table, const std::string &name);
