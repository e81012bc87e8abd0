// SPDX-License-Identifier: GPL-3.0-or-later
// One font page as the goggles load it: 256 glyphs of W x H pixels, 4 bytes
// per pixel (R, G, B, opacity), no header. SD glyphs are 36 x 54, HD 24 x 36.
// Also the 16 x 16 glyph sheet used to edit a page as a picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/files/png_io.h"

constexpr int FONT_PAGE_GLYPHS = 256;
constexpr int GLYPH_SHEET_COLUMNS = 16;  // 16 x 16 glyphs per sheet

struct font_page_image {
    bool hd = false;
    int glyph_width = 0;
    int glyph_height = 0;
    std::vector<uint8_t> bytes;  // 256 * glyph_width * glyph_height * 4
};

// A page with every pixel transparent (all bytes 0).
font_page_image font_page_blank(bool hd);
// Address of pixel (x, y) of glyph g.
uint8_t *font_page_pixel(font_page_image *page, int glyph, int x, int y);
const uint8_t *font_page_pixel(const font_page_image *page, int glyph, int x, int y);

// The colour a page's text takes on page 1 of a firmware without page-1
// glyphs of its own, where Betaflight's alarms draw (attribute bits 0-1 set:
// RSSI, link quality, timers, satellites while they warn): a red that keeps
// its dark outline, so that it reads over sky and ground alike.
constexpr uint8_t FONT_ALARM_COLOUR[3] = {255, 64, 48};

// The page drawn for alarms: every glyph as it is, its text recoloured from
// fill to alarm, its outline (outline colour) and opacity kept; the blend of
// the two at the text's edge follows.
font_page_image font_page_alarm_copy(const font_page_image &page, const uint8_t fill[3], const uint8_t outline[3],
                                     const uint8_t alarm[3]);

// Reads a page file; its size (1,990,656 SD or 884,736 HD) gives its kind.
bool font_page_read(const std::string &path, font_page_image *page, std::string *error);
// Writes the page file, replacing an existing one only once it is complete.
bool font_page_write(const std::string &path, const font_page_image &page, std::string *error);

// The page as a 16 x 16 grid of glyphs: 384 x 576 (HD) or 576 x 864 (SD) pixels.
rgba_image font_page_to_sheet(const font_page_image &page);
// The inverse; the sheet's dimensions choose SD or HD, anything else is refused.
bool font_page_from_sheet(const rgba_image &sheet, font_page_image *page, std::string *error);

// Variant code for a name: "" or "none" 0, "bf"/"btfl" 1, "inav" 2, "ardu" 3,
// "ultra"/"ultr" 4, or the digits 0-4. False for anything else.
bool font_variant_from_name(const std::string &name, int *variant);
// "none", "bf", "inav", "ardu", "ultra"; codes outside 1-4 are "none".
const char *font_variant_name(int variant);

// The file name of a page in a directory, as the goggles look for it:
// <directory>/font[_variant][_hd].bin, or ..._2.bin for page 1. False when the
// name does not fit the goggles' 254-character limit.
bool font_page_file_name(const std::string &directory, bool hd, int variant, int page, std::string *path);
