// SPDX-License-Identifier: GPL-3.0-or-later
// The symbol comparison sheet.
#include "tools/fonts/symbol_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/fonts/truetype.h"

namespace {

// Builds the sheet in two passes. The first walks the symbol table, placing cells and logo bands
// while it adds up the height; only then can the image be allocated, because its size depends on
// those places and on the measured title. The second pass paints each placed item's label and
// glyphs. Label masks and font glyphs meet in one clipped blend over the sky colour. A font
// failure ends the work with false and may leave the sheet partly painted.
constexpr int COLUMNS = SYMBOL_SHEET_COLUMNS;
constexpr int CELL_W = SYMBOL_SHEET_CELL_W, CELL_H = SYMBOL_SHEET_CELL_H;
constexpr int TITLE_H = SYMBOL_SHEET_TITLE_H;
constexpr int LABEL_SIZE = SYMBOL_SHEET_LABEL_SIZE;
constexpr int LABEL_LINE_H = 13;
constexpr int TITLE_SIZE = 16;
// The label starts 2 pixels down and its mask is 11 * 3 / 2 = 16 pixels tall, so the logo's cells
// begin right under it.
constexpr int LOGO_LABEL_H = 18;
constexpr int HD_GLYPH_W = 24, HD_GLYPH_H = 36;
constexpr uint8_t SKY[3] = {96, 118, 140};

void put_pixel_over(rgba_image *image, int x, int y, const uint8_t rgba[4]) {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    uint8_t *p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * 4];
    // Straight alpha blend: white at alpha 128 over 96 gives (255 * 128 + 96 * 127) / 255 = 175.
    // The image's own alpha is left alone, so the sheet stays opaque.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((rgba[k] * rgba[3] + p[k] * (255 - rgba[3])) / 255);
}

void glyph_at(rgba_image *image, const font_page_image &page, int glyph, int left, int top) {
    for (int y = 0; y < page.glyph_height; ++y)
        for (int x = 0; x < page.glyph_width; ++x)
            put_pixel_over(image, left + x, top + y, font_page_pixel(&page, glyph, x, y));
}

// The mask's coverage becomes the alpha of white ink, which keeps the letters' smooth edges. top
// is the top of the mask, not the baseline.
bool label_at(rgba_image *image, const std::string &font, const std::string &text, int size, int left, int top,
              std::string *error) {
    int w, h;
    std::vector<int> mask;
    if (!truetype_text_mask(font, text, size, &w, &h, &mask, error)) return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t ink[4] = {255, 255, 255, static_cast<uint8_t>(mask[static_cast<size_t>(y) * w + x])};
            put_pixel_over(image, left + x, top + y, ink);
        }
    return true;
}

// The reference code of the same meaning, or -1.
int reference_code(const symbol_sheet_input &in, const fc_symbol &symbol, int k) {
    // The same table pointer means the same firmware, so no search is needed. The code may still
    // lie beyond the reference font's glyphs; the caller checks that.
    if (in.reference_symbols.symbols == in.symbols.symbols) return symbol.code + k;
    for (size_t i = 0; i < in.reference_symbols.count; ++i) {
        const fc_symbol &r = in.reference_symbols.symbols[i];
        // An entry with too few steps for k is passed over, so a later one of the same meaning can
        // still match.
        if (strcmp(r.meaning, symbol.meaning) == 0 && k < r.count) return r.code + k;
    }
    return -1;
}

// Measures by rendering, so the width is the one label_at will draw. A success gives at least 1,
// even for empty text, which leaves -1 free to mean failure.
int text_width(const std::string &font, const std::string &text, int size, std::string *error) {
    int w = 0, h = 0;
    std::vector<int> mask;
    if (!truetype_text_mask(font, text, size, &w, &h, &mask, error)) return -1;
    return w;
}

}  // namespace

bool symbol_sheet_label_lines(const std::string &font, const std::string &label, int width,
                              std::vector<std::string> *lines, std::string *error) {
    lines->clear();
    // Parts that end after each '_' or ' '.
    std::vector<std::string> parts(1);
    for (char c : label) {
        parts.back() += c;
        if (c == '_' || c == ' ') parts.emplace_back();
    }
    std::string line;
    for (const std::string &part : parts) {
        // A label that ends in a separator leaves an empty last part.
        if (part.empty()) continue;
        const int w = text_width(font, line + part, LABEL_SIZE, error);
        if (w < 0) return false;
        // Without the empty test, a part wider than the line would push a blank line before
        // itself.
        if (!line.empty() && w > width) {
            lines->push_back(line);
            line.clear();
        }
        line += part;
    }
    if (!line.empty()) lines->push_back(line);
    return true;
}

bool symbol_sheet_make(const symbol_sheet_input &in, rgba_image *sheet, std::string *error) {
    // Layout: cells in rows of COLUMNS; a logo takes a band of its own, its
    // block assembled, so that it reads as the screen shows it (the
    // reference font's logo is a firmware's mark, not shown).
    struct placed {
        size_t symbol;
        int k;  // -1: the whole logo
        int left, top;
    };
    std::vector<placed> items;
    int n = 0, top = TITLE_H;
    for (size_t i = 0; i < in.symbols.count; ++i) {
        const fc_symbol &symbol = in.symbols.symbols[i];
        if (symbol.shape == symbol_shape::logo) {
            if (n % COLUMNS != 0) top += CELL_H;
            n = 0;
            items.push_back({i, -1, 4, top});
            const int columns = std::max<int>(symbol.columns, 1);
            // The rows are rounded up: 41 codes in 10 columns take 5 rows, so the band is 18 + 5 *
            // 36 + 8 = 206 pixels high.
            top += LOGO_LABEL_H + ((symbol.count + columns - 1) / columns) * HD_GLYPH_H + 8;
            continue;
        }
        for (int k = 0; k < symbol.count; ++k, ++n) {
            // The wrap waits until another cell needs a place, so a last row that is exactly full
            // opens no empty row after it.
            if (n == COLUMNS) {
                n = 0;
                top += CELL_H;
            }
            items.push_back({i, k, n * CELL_W + 4, top});
        }
    }
    if (n != 0) top += CELL_H;
    const int title_width = text_width(in.label_font, in.title, TITLE_SIZE, error);
    if (title_width < 0) return false;
    sheet->width = std::max(COLUMNS * CELL_W, title_width + 16);  // the whole title
    sheet->height = top;
    // Filling with 255 sets every alpha to opaque; the loop below then overwrites only the three
    // colour bytes.
    sheet->pixels.assign(static_cast<size_t>(sheet->width) * sheet->height * 4, 255);
    for (size_t p = 0; p < sheet->pixels.size(); p += 4) memcpy(&sheet->pixels[p], SKY, 3);
    if (!label_at(sheet, in.label_font, in.title, TITLE_SIZE, 8, 6, error)) return false;

    font_page_image reference[2];
    if (in.reference != nullptr) {
        reference[0] = mcm_to_page(*in.reference, 0, false);
        reference[1] = mcm_to_page(*in.reference, 256, false);
    }
    for (const placed &item : items) {
        const fc_symbol &symbol = in.symbols.symbols[item.symbol];
        const char *name = strncmp(symbol.name, "SYM_", 4) == 0 ? symbol.name + 4 : symbol.name;
        char number[24];
        if (item.k < 0) {
            const int columns = std::max<int>(symbol.columns, 1);
            snprintf(number, sizeof number, "%03X-%03X ", symbol.code, symbol.code + symbol.count - 1);
            // With 41 codes in 10 columns the label reads "10 x 4 cells and 1 more", while the
            // block below still draws that one in a fifth row.
            const int extra = symbol.count % columns;  // INAV's header names one code past its 10 x 4
            const std::string label = number + std::string(name) + " (" + std::to_string(columns) + " x " +
                                      std::to_string(symbol.count / columns) + " cells" +
                                      (extra != 0 ? " and " + std::to_string(extra) + " more" : std::string()) +
                                      ", HD)";
            if (!label_at(sheet, in.label_font, label, LABEL_SIZE, item.left, item.top + 2, error)) return false;
            const int block_top = item.top + LOGO_LABEL_H;
            for (int k = 0; k < symbol.count; ++k) {
                const int code = symbol.code + k;
                // Cell 13 of a 10-column logo is column 3, row 1: 72 pixels right and 36 down from
                // the block's corner.
                const int x = item.left + (k % columns) * HD_GLYPH_W, y = block_top + (k / columns) * HD_GLYPH_H;
                glyph_at(sheet, in.hd[code >> 8], code & 0xFF, x, y);
            }
            continue;
        }
        const int code = symbol.code + item.k;
        snprintf(number, sizeof number, "%03X ", code);
        std::string label = number + std::string(name);
        if (symbol.count > 1) label += " " + std::to_string(item.k);
        std::vector<std::string> lines;
        // Cells start 4 pixels in, so 114 pixels of text end 2 short of the next cell.
        if (!symbol_sheet_label_lines(in.label_font, label, CELL_W - 6, &lines, error)) return false;
        // The third line starts at 28 and its 16-pixel mask ends at 44, just where the glyphs
        // begin; a fourth would run into them.
        for (size_t l = 0; l < lines.size() && l < 3; ++l)
            if (!label_at(sheet, in.label_font, lines[l], LABEL_SIZE, item.left,
                          item.top + 2 + static_cast<int>(l) * LABEL_LINE_H, error))
                return false;
        const int glyph_top = item.top + SYMBOL_SHEET_GLYPH_TOP;
        // The high bits pick the page and the low byte the glyph: 0x1A3 is glyph 0xA3 of page 1.
        // With two pages each, sd and hd need codes up to 0x1FF.
        glyph_at(sheet, in.sd[code >> 8], code & 0xFF, item.left, glyph_top);
        // The HD glyph is 36 pixels tall beside 54 for SD, so 9 pixels down centres it.
        glyph_at(sheet, in.hd[code >> 8], code & 0xFF, item.left + 40, glyph_top + 9);
        const int ref = in.reference != nullptr ? reference_code(in, symbol, item.k) : -1;
        // A 256-glyph reference font has only page 0 to show, so for codes from 0x100 up the
        // column stays empty.
        if (ref >= 0 && (ref >> 8) < in.reference->glyph_count / 256)
            glyph_at(sheet, reference[ref >> 8], ref & 0xFF, item.left + 70, glyph_top);
    }
    return true;
}
