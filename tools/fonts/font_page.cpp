// SPDX-License-Identifier: GPL-3.0-or-later
// Font page files and glyph sheets.
#include "tools/fonts/font_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "overlay/fonts.h"
#include "tools/files/tool_files.h"

namespace {

// Converts font pages between three forms: the raw page file, a page image in memory and a 16 x 16
// glyph sheet that can be edited as a picture. SD and HD differ only in glyph size, so reading
// recognises the kind by byte count and sheet import by pixel dimensions. Both then build on a
// blank page of that kind, which sets the glyph size and buffer length together. Pixel addressing
// goes through one layout rule, glyph after glyph. The rest recolours a page for alarms and maps
// variant names and page numbers to file names.
size_t page_bytes(bool hd) {
    return static_cast<size_t>(hd ? HD_FONT_FILE_SIZE : SD_FONT_FILE_SIZE);
}

}  // namespace

// The kind, glyph size and buffer length are set together here; the pixel and sheet functions
// trust the three to agree, so change none of them alone.
font_page_image font_page_blank(bool hd) {
    font_page_image page;
    page.hd = hd;
    page.glyph_width = hd ? HD_GLYPH_WIDTH : SD_GLYPH_WIDTH;
    page.glyph_height = hd ? HD_GLYPH_HEIGHT : SD_GLYPH_HEIGHT;
    page.bytes.assign(page_bytes(hd), 0);
    return page;
}

// Glyphs lie one below another, as in a picture one glyph wide. For HD, glyph 2 at x 3, y 1 is
// pixel (2 * 36 + 1) * 24 + 3 = 1755, so byte 7020. Nothing is range-checked: callers keep glyph,
// x and y within the page. The pointer goes stale once the page's bytes are reallocated.
uint8_t *font_page_pixel(font_page_image *page, int glyph, int x, int y) {
    size_t index = (static_cast<size_t>(glyph) * page->glyph_height + y) * page->glyph_width + x;
    return page->bytes.data() + index * 4;
}

const uint8_t *font_page_pixel(const font_page_image *page, int glyph, int x, int y) {
    size_t index = (static_cast<size_t>(glyph) * page->glyph_height + y) * page->glyph_width + x;
    return page->bytes.data() + index * 4;
}

font_page_image font_page_alarm_copy(const font_page_image &page, const uint8_t fill[3], const uint8_t outline[3],
                                     const uint8_t alarm[3]) {
    font_page_image copy = page;
    // How far a pixel lies from the outline towards the fill, read on the
    // channel where the two differ most.
    int channel = 0;
    // On a tie the earlier channel stays, since only a strictly larger difference replaces it.
    for (int k = 1; k < 3; ++k)
        if (abs(fill[k] - outline[k]) > abs(fill[channel] - outline[channel])) channel = k;
    // Negative when the text is darker than its outline. The sign cancels in the division below,
    // so the weight still runs from 0 at the outline to 256 at the fill.
    const int span = fill[channel] - outline[channel];
    if (span == 0) return copy;  // text and outline alike: nothing tells them apart
    // With white fill, black outline and alarm 255, 64, 48, a grey 128 gets weight 128 * 256 / 255
    // = 128 and becomes 127, 32, 24. A full fill pixel gets 256 and so exactly the alarm colour.
    // The clamp keeps colours beyond either end from overshooting and wrapping in the byte cast.
    // Fully transparent pixels are left alone.
    for (size_t i = 0; i < copy.bytes.size(); i += 4) {
        uint8_t *p = &copy.bytes[i];
        if (p[3] == 0) continue;
        const int weight = std::clamp((p[channel] - outline[channel]) * 256 / span, 0, 256);
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(outline[k] + (alarm[k] - outline[k]) * weight / 256);
    }
    return copy;
}

// On failure the caller's page is left as it was; it is assigned only after the size has been
// accepted.
bool font_page_read(const std::string &path, font_page_image *page, std::string *error) {
    FILE *file = tool_fopen_input(path, error);
    if (file == nullptr) return false;
    // Sized for the larger kind, SD, plus one byte: a file that is too long fills that extra byte
    // and so matches neither size, without being read to its end.
    std::vector<uint8_t> bytes(page_bytes(false) + 1);
    size_t got = fread(bytes.data(), 1, bytes.size(), file);
    // Must be asked before fclose, after which the stream can no longer be used.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    bool hd;
    if (got == page_bytes(false))
        hd = false;
    else if (got == page_bytes(true))
        hd = true;
    else {
        *error = path + ": " + (got > page_bytes(false) ? "more than 1990656" : std::to_string(got)) +
                 " bytes; a font page is 1990656 bytes (SD 36 x 54) or 884736 (HD 24 x 36)";
        return false;
    }
    *page = font_page_blank(hd);
    // The count equals the blank page's length here, because the kind was chosen from that very
    // count.
    memcpy(page->bytes.data(), bytes.data(), got);
    return true;
}

bool font_page_write(const std::string &path, const font_page_image &page, std::string *error) {
    // A half-written page would be skipped by the goggles for its size, but
    // would also replace a good one.
    return tool_write_file(path, page.bytes.data(), page.bytes.size(), error);
}

rgba_image font_page_to_sheet(const font_page_image &page) {
    rgba_image sheet;
    sheet.width = page.glyph_width * GLYPH_SHEET_COLUMNS;
    sheet.height = page.glyph_height * GLYPH_SHEET_COLUMNS;
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, 0);
    // Glyph 35 goes to column 35 % 16 = 3 and row 35 / 16 = 2, so in HD its top left corner is at
    // x 72, y 72. A glyph's rows are contiguous in the page but a whole sheet width apart in the
    // sheet, hence one copy per row.
    for (int g = 0; g < FONT_PAGE_GLYPHS; ++g) {
        int left = (g % GLYPH_SHEET_COLUMNS) * page.glyph_width;
        int top = (g / GLYPH_SHEET_COLUMNS) * page.glyph_height;
        for (int y = 0; y < page.glyph_height; ++y)
            memcpy(&sheet.pixels[(static_cast<size_t>(top + y) * sheet.width + left) * 4],
                   font_page_pixel(&page, g, 0, y), static_cast<size_t>(page.glyph_width) * 4);
    }
    return sheet;
}

// Only the dimensions are checked, so the sheet's pixel buffer must really hold width * height * 4
// bytes. A refused sheet leaves the page untouched.
bool font_page_from_sheet(const rgba_image &sheet, font_page_image *page, std::string *error) {
    bool hd;
    if (sheet.width == HD_GLYPH_WIDTH * GLYPH_SHEET_COLUMNS && sheet.height == HD_GLYPH_HEIGHT * GLYPH_SHEET_COLUMNS)
        hd = true;
    else if (sheet.width == SD_GLYPH_WIDTH * GLYPH_SHEET_COLUMNS &&
             sheet.height == SD_GLYPH_HEIGHT * GLYPH_SHEET_COLUMNS)
        hd = false;
    else {
        *error = "sheet is " + std::to_string(sheet.width) + " x " + std::to_string(sheet.height) +
                 " pixels; a glyph sheet is 384 x 576 (HD, 16 x 16 glyphs of 24 x 36) or 576 x 864 (SD, 36 x 54)";
        return false;
    }
    *page = font_page_blank(hd);
    // Uses the same glyph placement as font_page_to_sheet; the two must change together, or a page
    // exported and imported again would come back with its glyphs shuffled.
    for (int g = 0; g < FONT_PAGE_GLYPHS; ++g) {
        int left = (g % GLYPH_SHEET_COLUMNS) * page->glyph_width;
        int top = (g / GLYPH_SHEET_COLUMNS) * page->glyph_height;
        for (int y = 0; y < page->glyph_height; ++y)
            memcpy(font_page_pixel(page, g, 0, y),
                   &sheet.pixels[(static_cast<size_t>(top + y) * sheet.width + left) * 4],
                   static_cast<size_t>(page->glyph_width) * 4);
    }
    return true;
}

// Compares whole names without regard to ASCII case: "BTFL" becomes "btfl" and gives 1. An unknown
// name leaves the variant unchanged.
bool font_variant_from_name(const std::string &name, int *variant) {
    struct entry {
        const char *name;
        int code;
    };
    // The codes are plain numbers here, while font_variant_name uses the FONT_VARIANT constants,
    // so both must be kept in step.
    static constexpr entry names[] = {{"", 0},     {"none", 0},  {"0", 0},    {"bf", 1},    {"btfl", 1},
                                      {"1", 1},    {"inav", 2},  {"2", 2},    {"ardu", 3},  {"3", 3},
                                      {"ultra", 4}, {"ultr", 4}, {"4", 4}};
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const entry &e : names)
        if (lower == e.name) {
            *variant = e.code;
            return true;
        }
    return false;
}

const char *font_variant_name(int variant) {
    switch (variant) {
    case FONT_VARIANT_BTFL: return "bf";
    case FONT_VARIANT_INAV: return "inav";
    case FONT_VARIANT_ARDU: return "ardu";
    case FONT_VARIANT_ULTR: return "ultra";
    default: return "none";
    }
}

bool font_page_file_name(const std::string &directory, bool hd, int variant, int page, std::string *path) {
    std::string prefix = (directory.empty() ? std::string(".") : directory) + "/font";
    // The goggles cut every step at 254 characters; a longer name would not
    // be the one they look for.
    if (prefix.size() > 200) return false;
    // The prefix, "/font" included, is at most 200 characters at this point, which leaves 54 for
    // the suffix and one byte for the terminator.
    char out[255];
    font_file_path(out, prefix.c_str(), hd ? 1 : 0, variant, page);
    *path = out;
    return true;
}
