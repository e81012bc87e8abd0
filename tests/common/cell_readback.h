// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a picture of the goggles' OSD plane back into character codes:
// the flight controller's screens from its frame log, the SD fonts, and a
// cell-by-cell match of glyph boxes against the font over the test picture.
// Shared by the tests that look at what the whole chain shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int FRAME_WIDTH = 1440;
constexpr int FRAME_HEIGHT = 810;
// The SD mode the goggles draw a 30-column layout in: 30 x 15 cells of
// 36 x 54 pixels from (180, 0).
constexpr int SD_COLUMNS = 30;
constexpr int SD_ROWS = 15;
constexpr int GLYPH_WIDTH = 36;
constexpr int GLYPH_HEIGHT = 54;
constexpr int X_OFFSET = 180;
constexpr int Y_OFFSET = 0;
constexpr int HD_GLYPH_WIDTH = 24;
constexpr int HD_GLYPH_HEIGHT = 36;
constexpr int MAP_ROWS = 22;  // character maps are 60 x 22, column by column
constexpr int MAP_CELLS = 60 * MAP_ROWS;
constexpr uint16_t UNMATCHED = 0xFFFF;

typedef std::vector<uint16_t> cell_map;  // cell (x, y) at x * 22 + y

struct rgb_picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

// Reads an 8-bit RGB or RGBA, non-interlaced PNG (alpha dropped).
bool read_png(const std::string &path, rgb_picture *picture, std::string *error);

// Screens the flight controller drew, from its log of DisplayPort frames:
// the map as it stood at each draw-screen message.
std::vector<cell_map> screens_of_log(const std::string &path);

struct sd_font {
    std::vector<uint8_t> pages[2];  // 256 glyphs of 36 x 54 RGBA each
    uint16_t canonical[512];        // the first code drawn like each code; 0 for invisible glyphs
};

// Loads font.bin and font_2.bin of directory (stem "font"; "font_inav" for
// font_inav.bin and font_inav_2.bin). False when they are missing or of the
// wrong size.
bool load_sd_font(const std::string &directory, sd_font *font, const std::string &stem = "font");
// Font pages in a pattern of 6 x 6 blocks, different for every glyph, for
// builds without the font maker.
void write_pattern_fonts(const std::string &directory);

// The code shown in every SD cell of a 1440 x 810 picture (UNMATCHED where
// no glyph matches).
cell_map read_cells(const rgb_picture &png, const sd_font &font);
// Cells that toasts may cover, left out of comparisons.
bool under_toasts(int x, int y);

struct comparison {
    int mismatches = SD_COLUMNS * SD_ROWS + 1;
    std::string first;  // the first few differences, for the failure message
};
comparison compare(const cell_map &read, const cell_map &drawn, const sd_font &font);
// The last of screens that read shows exactly, or -1; *best is the closest.
int last_matching_screen(const cell_map &read, const std::vector<cell_map> &screens, const sd_font &font,
                         comparison *best);
// SD cells that show a glyph, toasts' cells left out.
int text_cells(const cell_map &read);
