// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD's placement tables: the HD column of an SD column by the row's
// letter, and the HD row of an SD row by the column letter. Shared by the
// remap and the tools that tell a pilot which elements the tables split.
#pragma once

// HD column of SD column j for a row letter; "W" for every unknown letter.
constexpr int fakehd_hd_column(char letter, int j) {
    switch (letter) {
        case 'L': return j;
        case 'C': return j + 15;
        case 'R': return j + 30;
        case 'D': return j + 12;
        case 'F': return j < 15 ? j + 10 : j + 20;
        case 'T': return j < 15 ? j : j + 30;
        default: return j < 10 ? j : (j < 20 ? j + 15 : j + 30);
    }
}

// HD row of SD row i for the column letter; "S" for every unknown letter.
constexpr int fakehd_hd_row(char letter, int i) {
    switch (letter) {
        case 'T': return i;
        case 'M': return i + 3;
        case 'B': return i + 6;
        default: return i < 5 ? i : (i < 10 ? i + 3 : i + 6);
    }
}

// The built-in letters: one per SD row, and the column letter.
constexpr char FAKEHD_DEFAULT_ROW_LETTERS[] = "WWWWWWCCWWWWWWWD";
constexpr char FAKEHD_DEFAULT_COLUMN_LETTER = 'S';
