// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and naming the elements that FakeHD's column blocks split.
#include "tools/osd/osd_fakehd_split.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "overlay/fakehd_tables.h"

namespace {

// The centred block of the menus: SD (j, i) at HD (j + 15, i + 3).
constexpr int CENTRE_COLUMN = (CHARACTER_MAP_COLUMNS - FAKEHD_SD_COLUMNS) / 2;
constexpr int CENTRE_ROW = (CHARACTER_MAP_ROWS - FAKEHD_SD_ROWS) / 2;

// "18-28", or "18" for one column.
std::string span(int first, int last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

fakehd_letters fakehd_default_letters() {
    // One letter per SD row is copied, without relying on a terminator; code that makes a string
    // of the rows must pass the length.
    fakehd_letters letters{};
    memcpy(letters.rows, FAKEHD_DEFAULT_ROW_LETTERS, FAKEHD_SD_ROWS);
    letters.column = FAKEHD_DEFAULT_COLUMN_LETTER;
    return letters;
}

// Inverts the letters' mapping into a table, then checks every drawn HD cell against it and
// against the centred block in one pass. sd is written only when the result is spread; otherwise
// it keeps what it held.
fakehd_fit osd_fakehd_unspread(const uint16_t *hd, const fakehd_letters &letters, uint16_t *sd) {
    // Which SD cell each HD cell shows; -1 where the letters put none.
    int source[CHARACTER_MAP_CELLS];
    for (int &s : source) s = -1;
    for (int i = 0; i < FAKEHD_SD_ROWS; ++i)
        for (int j = 0; j < FAKEHD_SD_COLUMNS; ++j)
            source[character_map_index(fakehd_hd_column(letters.rows[i], j), fakehd_hd_row(letters.column, i))] =
                character_map_index(j, i);
    // Both layouts are assumed until a drawn cell contradicts them, so a map without any would
    // pass as both; any tells that case apart.
    bool any = false, spread = true, centred = true;
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y) {
            // Only code 0 is empty. A space is a drawn cell here and can rule a layout out.
            if (hd[character_map_index(x, y)] == 0) continue;
            any = true;
            if (source[character_map_index(x, y)] < 0) spread = false;
            if (x < CENTRE_COLUMN || x >= CENTRE_COLUMN + FAKEHD_SD_COLUMNS || y < CENTRE_ROW ||
                y >= CENTRE_ROW + FAKEHD_SD_ROWS)
                centred = false;
        }
    if (!any) return fakehd_fit::empty;
    // Spread is tested first, so a screen whose few cells suit both layouts is taken as spread and
    // gets its SD cells back.
    if (spread) {
        // Clears a whole character map, not just the SD part, so sd must have room for
        // CHARACTER_MAP_BYTES.
        memset(sd, 0, CHARACTER_MAP_BYTES);
        for (int k = 0; k < CHARACTER_MAP_CELLS; ++k)
            if (source[k] >= 0) sd[source[k]] = hd[k];
        return fakehd_fit::spread;
    }
    return centred ? fakehd_fit::centred : fakehd_fit::other;
}

// An element is an unbroken run of non-zero cells in one SD row. It is split when neighbouring
// cells land on HD columns that are not adjacent and there is something visible on both sides.
// With letter W, whose blocks start at 0, 10 and 20, an element in columns 8 to 11 gets one
// boundary, at 10.
std::vector<fakehd_split> osd_fakehd_splits(const uint16_t *sd, const fakehd_letters &letters) {
    std::vector<fakehd_split> splits;
    for (int i = 0; i < FAKEHD_SD_ROWS; ++i) {
        const char letter = letters.rows[i];
        auto code = [&](int j) { return sd[character_map_index(j, i)]; };
        for (int j = 0; j < FAKEHD_SD_COLUMNS; ++j) {
            // Spaces do not end an element, only zeros do, so words parted by spaces are judged as
            // one.
            if (code(j) == 0) continue;
            int last = j;
            while (last + 1 < FAKEHD_SD_COLUMNS && code(last + 1) != 0) ++last;
            fakehd_split split;
            split.row = i;
            split.first = j;
            split.last = last;
            // A piece begins where the next cell is not drawn right of the one before.
            int piece_start = j;
            bool piece_visible = code(j) != ' ';
            bool before_visible = false;
            // Runs one step past the last cell so that the final piece is closed by the same
            // branch as the others. There b > last is tested first, which keeps the column lookup
            // inside the element.
            for (int b = j + 1; b <= last + 1; ++b) {
                const bool ends = b > last || fakehd_hd_column(letter, b) != fakehd_hd_column(letter, b - 1) + 1;
                if (ends) {
                    // A boundary is recorded when its piece ends, as only then is it known whether
                    // the piece shows anything. The element's first piece has no boundary before
                    // it. A blank piece gets none either, so it is counted with the piece before
                    // it.
                    if (piece_start != j && before_visible && piece_visible) split.boundaries.push_back(piece_start);
                    // Only pieces with something to read count; blank padding split off is harmless.
                    before_visible = before_visible || piece_visible;
                    piece_start = b;
                    piece_visible = false;
                }
                // Must follow the reset above: at a boundary, b is already the first cell of the
                // new piece.
                if (b <= last && code(b) != ' ') piece_visible = true;
            }
            if (!split.boundaries.empty()) {
                for (int k = j; k <= last; ++k) split.codes.push_back(code(k));
                splits.push_back(split);
            }
            // The loop's own increment then moves to the cell after the element, which is zero or
            // past the row's end.
            j = last;
        }
    }
    return splits;
}

// Meant to be called once for each record with that record's splits, since with goes up by one per
// call. Elements are matched by row and first boundary, not by text, so a changing number stays
// one entry and keeps the text first seen. Every split needs at least one boundary, which
// osd_fakehd_splits ensures.
void osd_fakehd_split_tally_add(fakehd_split_tally *tally, const std::vector<fakehd_split> &splits) {
    if (splits.empty()) return;
    ++tally->with;
    for (const fakehd_split &s : splits) {
        size_t k = 0;
        while (k < tally->found.size() &&
               (tally->found[k].row != s.row || tally->found[k].boundaries.front() != s.boundaries.front()))
            ++k;
        if (k == tally->found.size()) {
            tally->found.push_back(s);
            tally->records.push_back(0);
        }
        // found and records run in parallel, and k is valid here whether the entry was found or
        // just added.
        ++tally->records[k];
    }
}

// Gives a heading, one line per tallied element and a closing line of advice, or nothing at all
// when no element was split.
std::vector<std::string> osd_fakehd_split_text(const fakehd_split_tally &tally, const fakehd_letters &letters,
                                               uint64_t records, bool recorded_with_fakehd) {
    std::vector<std::string> lines;
    if (tally.found.empty()) return lines;
    const std::string rows(letters.rows, FAKEHD_SD_ROWS);
    const fakehd_letters defaults = fakehd_default_letters();
    std::string which = memcmp(letters.rows, defaults.rows, FAKEHD_SD_ROWS) == 0 ? "its built-in fakehd_rows " + rows
                                                                                  : "fakehd_rows " + rows;
    // The column letter is named only when it differs from the default.
    if (letters.column != defaults.column) which += ", fakehd_columns " + std::string(1, letters.column);
    lines.push_back(std::string(recorded_with_fakehd ? "recorded with FakeHD (" + which + "), elements split"
                                                     : "with FakeHD (" + which + "), these elements would be split") +
                    " across its column blocks, in " + std::to_string(tally.with) + " of " + std::to_string(records) +
                    " records:");
    // Top to bottom, left to right, as the pilot reads the screen.
    std::vector<size_t> order(tally.found.size());
    // Sorts indexes rather than the entries, so that each element stays paired with its count in
    // records.
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const fakehd_split &x = tally.found[a], &y = tally.found[b];
        return x.row != y.row ? x.row < y.row : x.first < y.first;
    });
    for (size_t k : order) {
        const fakehd_split &s = tally.found[k];
        const char letter = s.row < FAKEHD_SD_ROWS ? letters.rows[s.row] : 'W';
        std::string pieces;
        // Each piece runs from its start to just before the next one, the last to the element's
        // end: first 8, boundary 10 and last 11 give columns 8-9 and 10-11.
        std::vector<int> starts = {s.first};
        starts.insert(starts.end(), s.boundaries.begin(), s.boundaries.end());
        for (size_t p = 0; p < starts.size(); ++p) {
            const int first = starts[p];
            const int last = p + 1 < starts.size() ? starts[p + 1] - 1 : s.last;
            // Three pieces are joined as "a, b and c", two as "a and b".
            if (p > 0) pieces += p + 1 == starts.size() ? " and " : ", ";
            pieces += std::string(first == last ? "column " : "columns ") + span(first, last) + " at HD " +
                      span(fakehd_hd_column(letter, first), fakehd_hd_column(letter, last));
        }
        lines.push_back("row " + std::to_string(s.row) + (s.first == s.last ? ", column " : ", columns ") +
                        span(s.first, s.last) + ", \"" +
                        osd_cells_text(s.codes) + "\" (in " + std::to_string(tally.records[k]) +
                        (tally.records[k] == 1 ? " record" : " records") + "): row letter " + std::string(1, letter) + " draws " + pieces);
    }
    lines.push_back("move each of them inside one block of its row (letter W: columns 0-9, 10-19, 20-29; F and T: "
                    "0-14, 15-29), or give the row a letter that keeps it whole (L, C, R or D) in fakehd_rows");
    return lines;
}

// Quotes and backslashes are escaped because the split text puts the result between quotes.
std::string osd_cells_text(const std::vector<uint16_t> &codes) {
    std::string text;
    char escape[16];
    for (uint16_t c : codes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            // Codes over 0xFF take braces, as two digits cannot hold them: 0x05 becomes \x05,
            // 0x1A3 becomes \x{1A3}. The longest form is 8 characters, well within the buffer.
            snprintf(escape, sizeof escape, c > 0xFF ? "\\x{%X}" : "\\x%02X", c);
            text += escape;
        }
    }
    return text;
}
