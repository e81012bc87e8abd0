// SPDX-License-Identifier: GPL-3.0-or-later
// Plus codes (Open Location Codes) on an OSD screen: INAV and Betaflight can
// show the position as one, such as "9F4MGCC7+Q79" (about 14 m), which gives
// the place away as surely as the coordinates. A plus code is told from
// other text by its shape: characters of its alphabet 23456789CFGHJMPQRVWX,
// an even count of them (2, 4, 6 or 8) before the "+", and after it none
// (only a full code of 8) or 2 to 7; standing alone, with no letter, digit,
// point or sign right before or after it.
#pragma once

#include <cstdint>

// The length of the plus code that starts at column x of row y of the 60 x
// 22 map cells, or 0. Full codes (8 before the "+": "9F4MGCC7+Q79",
// "9F4MGCC7+", padded "9F4M0000+") are held to the code's ranges: the first
// character below "F" (latitude), the second below "W" (longitude). Short
// codes (2, 4 or 6 before it: "GCC7+Q79") need 2 or more after it.
int osd_plus_code_length(const uint16_t *cells, int x, int y);

// Marks in hide (one flag per cell of the map) the cells of every plus code
// of cells; returns how many were found.
int osd_mark_plus_codes(const uint16_t *cells, bool *hide);
