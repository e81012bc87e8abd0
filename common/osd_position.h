// SPDX-License-Identifier: GPL-3.0-or-later
// OSD element positions as Betaflight and INAV store them in one 16-bit
// word, and the flags that say whether the flight controller may be written
// to (armed, CLI open, OSD menu open).
//
// Betaflight: column bits 0-4 with bit 10 as column bit 5 (API 1.45 and
// later), row bits 5-9, bits 11-13 visible in OSD profile 1/2/3, bits 14-15
// the element's variant. INAV: column bits 0-5, row bits 6-11, bit 13 visible.
// A move changes column and row only; every other bit stays as it was.
#pragma once

#include <cstdint>

enum class osd_firmware : uint8_t { betaflight, inav };

struct osd_cell {
    int column, row;
};

osd_cell osd_position_cell(osd_firmware firmware, uint16_t raw);
// The largest column and row the encoding holds. Betaflight before API
// 1.45 (hd_columns false) has no column bit 5.
osd_cell osd_position_limit(osd_firmware firmware, bool hd_columns);
// raw with column and row replaced; the caller has checked them against
// osd_position_limit.
uint16_t osd_position_moved(osd_firmware firmware, uint16_t raw, int column, int row);
// Whether the element shows: Betaflight in OSD profile profile (1 to 3),
// INAV its visible bit (profile unused).
bool osd_position_visible(osd_firmware firmware, uint16_t raw, int profile);
// raw with that visibility bit set or cleared.
uint16_t osd_position_with_visible(osd_firmware firmware, uint16_t raw, int profile, bool visible);

// What stops a write, read from MSP_STATUS_EX (Betaflight) or
// MSP2_INAV_STATUS (INAV). valid is false for a reply too short to say.
struct osd_fc_flags {
    bool valid = false;
    bool armed = false;
    bool cli = false;
    bool menu = false;  // CMS or OSD menu
};
osd_fc_flags osd_flags_betaflight(const uint8_t *payload, int size);
osd_fc_flags osd_flags_inav(const uint8_t *payload, int size);
