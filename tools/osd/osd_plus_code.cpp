// SPDX-License-Identifier: GPL-3.0-or-later
// Finding plus codes by their shape, cell by cell.
#include "tools/osd/osd_plus_code.h"

#include <cstring>

#include "common/character_map.h"

namespace {

constexpr char ALPHABET[] = "23456789CFGHJMPQRVWX";
constexpr int FULL_BEFORE = 8;  // characters before the "+" in a full code
constexpr int MOST_AFTER = 7;   // 15 characters at most in all
constexpr int LATITUDE_VALUES = 9;    // 180 degrees in steps of 20
constexpr int LONGITUDE_VALUES = 18;  // 360 degrees in steps of 20

// The value of a code character, or -1.
int value_of(uint16_t code) {
    if (code == 0 || code > 0x7F) return -1;
    const char *at = strchr(ALPHABET, static_cast<char>(code));
    return at != nullptr ? static_cast<int>(at - ALPHABET) : -1;
}

// A cell that would make the code part of a longer word or number. Codes
// above 0x7F are symbols (INAV's digits with a point are digits too).
bool joins(uint16_t code) {
    if ((code >= 0xA1 && code <= 0xAA) || (code >= 0xB1 && code <= 0xBA)) return true;
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || code == '+' || code == '.' ||
           code == '-';
}

}  // namespace

int osd_plus_code_length(const uint16_t *cells, int x, int y) {
    auto at = [&](int k) -> uint16_t { return k < CHARACTER_MAP_COLUMNS ? cells[character_map_index(k, y)] : 0; };
    if (x > 0 && joins(at(x - 1))) return 0;
    int before = 0;
    while (value_of(at(x + before)) >= 0) ++before;
    // Padding: pairs of "0" up to the "+" of a full code.
    int padding = 0;
    while (at(x + before + padding) == '0') ++padding;
    const int plus = x + before + padding;
    if (at(plus) != '+') return 0;
    int after = 0;
    while (value_of(at(plus + 1 + after)) >= 0) ++after;
    if (joins(at(plus + 1 + after)) || at(plus + 1 + after) == '0') return 0;
    const int leading = before + padding;
    if (leading % 2 != 0 || leading < 2 || leading > FULL_BEFORE || after > MOST_AFTER || after == 1) return 0;
    if (leading == FULL_BEFORE) {
        if (value_of(at(x)) >= LATITUDE_VALUES || (before > 1 && value_of(at(x + 1)) >= LONGITUDE_VALUES)) return 0;
        if (padding != 0 && (before < 2 || padding % 2 != 0 || after != 0)) return 0;
    } else if (padding != 0 || after == 0) {
        return 0;  // short codes are never padded and always carry digits after the "+"
    }
    return leading + 1 + after;
}

int osd_mark_plus_codes(const uint16_t *cells, bool *hide) {
    int found = 0;
    for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
        for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x) {
            const int length = osd_plus_code_length(cells, x, y);
            if (length == 0) continue;
            ++found;
            for (int k = x; k < x + length; ++k) hide[character_map_index(k, y)] = true;
            x += length - 1;
        }
    return found;
}
