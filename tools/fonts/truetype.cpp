// SPDX-License-Identifier: GPL-3.0-or-later
// FreeType rendering of ASCII glyphs and OSD symbols into font pages.
#include "tools/fonts/truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/files/tool_files.h"
#include "tools/fonts/font_file_problem.h"
#include "tools/fonts/symbol_art.h"

namespace {

// Renders a TrueType font into font pages, or a line of text into a mask. For pages, the largest
// size whose letters all fit the cell is found first, and that size, baseline and outline then
// guide the letters and the symbols. Each glyph goes through a coverage buffer, which paint()
// turns into fill and outline colours. The face's current size is shared state: glyphs load at
// whatever size was set last, so helpers that change it for one symbol set it back to the letters'
// size when they finish.
constexpr int FIRST_CODE = 0x20;
constexpr int LAST_CODE = 0x7e;

std::string freetype_reason(FT_Error code) { return freetype_error_text(code); }

struct extent {
    int ascent = 0;   // pixels above the baseline
    int descent = 0;  // pixels below it
    int width = 0;
};

// Width 0 tells FreeType to use the height for both. The size stays set on the face for all later
// loads.
bool set_size(FT_Face face, int pixel_size, std::string *error) {
    FT_Error code = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    if (code != 0) {
        *error = "cannot set size " + std::to_string(pixel_size) + ": " + freetype_reason(code);
        return false;
    }
    return true;
}

// Finds one box that holds every printable ASCII glyph: the greatest ascent, descent and width,
// which may come from different letters. Leaves the face at pixel_size.
bool measure(FT_Face face, int pixel_size, extent *out, std::string *error) {
    if (!set_size(face, pixel_size, error)) return false;
    *out = {};
    for (int c = FIRST_CODE; c <= LAST_CODE; ++c) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0) continue;  // stays blank
        const FT_GlyphSlot slot = face->glyph;
        out->ascent = std::max(out->ascent, slot->bitmap_top);
        // Rows below the baseline: a bitmap of 14 rows whose top is 10 above the baseline has 4
        // below it.
        out->descent = std::max(out->descent, static_cast<int>(slot->bitmap.rows) - slot->bitmap_top);
        out->width = std::max(out->width, static_cast<int>(slot->bitmap.width));
    }
    return true;
}

// Decodes UTF-8 text into code points (the table's texts are plain UTF-8).
std::vector<uint32_t> code_points(const std::string &text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow it: 0xC2 one, 0xE2 two, 0xF0 three.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the lead byte's payload bits. For C2 B0, 0xC2 & 0x1F is 2, and 2 << 6 | 0x30 gives
        // U+00B0.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// One line of text laid out at the current size: its width from the pen's
// start and its ink above and below the baseline.
extent line_extent(FT_Face face, const std::vector<uint32_t> &line) {
    extent e;
    int pen = 0;
    for (uint32_t cp : line) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        e.ascent = std::max(e.ascent, slot->bitmap_top);
        e.descent = std::max(e.descent, static_cast<int>(slot->bitmap.rows) - slot->bitmap_top);
        // The right edge of this glyph's ink. It can differ from the pen's advance, and the cell
        // has to hold the ink.
        e.width = std::max(e.width, pen + slot->bitmap_left + static_cast<int>(slot->bitmap.width));
        // FreeType gives advances in 64ths of a pixel: 832 is 13 pixels. draw_line moves its pen
        // the same way, so measured and drawn widths agree.
        pen += static_cast<int>(slot->advance.x >> 6);
    }
    return e;
}

// Draws one line with its pen starting at left, baseline at baseline.
void draw_line(FT_Face face, const std::vector<uint32_t> &line, int left, int baseline, int width, int height,
               std::vector<int> *coverage) {
    int pen = left;
    for (uint32_t cp : line) {
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        // Other bitmap formats are not drawn, but the pen still moves on below, which keeps the
        // following glyphs in place.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (int y = 0; y < static_cast<int>(bitmap.rows); ++y)
                for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
                    const int tx = pen + slot->bitmap_left + x, ty = baseline - slot->bitmap_top + y;
                    if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
                    int &cell = (*coverage)[static_cast<size_t>(ty) * width + tx];
                    // Where neighbouring glyphs overlap, the stronger coverage stays. Rows are
                    // pitch bytes apart, which need not equal the width.
                    cell = std::max(cell, static_cast<int>(bitmap.buffer[y * bitmap.pitch + x]));
                }
        }
        pen += static_cast<int>(slot->advance.x >> 6);
    }
}

// The font's geometry for one page: the letters' size and baseline.
struct page_metrics {
    int size;
    int baseline;
    int outline;
};

// Sets text (lines split by '\n') as large as fits the cell with its outline,
// at most at the letters' size; a single line that fits at that size sits on
// the letters' baseline, so that a unit reads level with the digits before it.
// Text set smaller than the letters gets a pixel less of outline, which
// leaves its strokes more of the cell (none stays none). *outline is the
// width to paint with.
bool draw_text(FT_Face face, const std::string &text, const page_metrics &m, int width, int height,
               std::vector<int> *coverage, int *outline, std::string *error) {
    // Starts with one empty line, so that lines.back() is valid from the first character, and even
    // for empty text.
    std::vector<std::vector<uint32_t>> lines(1);
    for (uint32_t cp : code_points(text)) {
        if (cp == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(cp);
        }
    }
    // Tries the letters' size first and goes down to 5, taking the first size at which the text
    // fits.
    for (int size = m.size; size > 4; --size) {
        *outline = size == m.size || m.outline <= 1 ? m.outline : m.outline - 1;
        const int room_w = width - 2 * *outline, room_h = height - 2 * *outline;
        if (!set_size(face, size, error)) return false;
        std::vector<extent> extents;
        int total = 0, widest = 0;
        for (const auto &line : lines) {
            extents.push_back(line_extent(face, line));
            widest = std::max(widest, extents.back().width);
        }
        // Lines are stacked by the letters' height at this size, a pixel apart.
        const int line_height = static_cast<int>(face->size->metrics.ascender >> 6) * 3 / 4 + 1;
        // All lines but the last count as line_height; the last adds its own ascent and descent.
        total = line_height * static_cast<int>(lines.size() - 1) + extents.back().ascent +
                std::max(extents.back().descent, 0);
        // A single line is judged by its own ink, without the spacing between lines.
        if (lines.size() == 1) total = extents[0].ascent + extents[0].descent;
        if (widest > room_w || total > room_h) continue;
        coverage->assign(static_cast<size_t>(width) * height, 0);
        if (lines.size() == 1) {
            // The letters' baseline is kept at the letters' size if the ink stays clear of the
            // outline's margin above and below. Otherwise the ink is centred: with outline 3, room
            // 48, ascent 20 and no descent, the baseline is 3 + 14 + 20 = 37.
            int baseline = m.baseline;
            if (size != m.size || baseline - extents[0].ascent < *outline ||
                baseline + extents[0].descent > height - *outline)
                baseline = *outline + (room_h - total) / 2 + extents[0].ascent;
            draw_line(face, lines[0], (width - extents[0].width) / 2, baseline, width, height, coverage);
        } else {
            int baseline = *outline + (room_h - total) / 2 + extents[0].ascent;
            for (size_t i = 0; i < lines.size(); ++i) {
                draw_line(face, lines[i], (width - extents[i].width) / 2, baseline, width, height, coverage);
                baseline += line_height;
            }
        }
        // Later loads expect the letters' size, so it is set back before returning.
        return set_size(face, m.size, error);
    }
    return set_size(face, m.size, error);  // nothing fits: the glyph stays empty
}

// Paints a glyph from the coverage of a block of block_width x block_height
// pixels whose part at (left, top) is the glyph: the fill colour where
// covered, the outline colour around it (the coverage widened by a disc),
// so that an outline crosses into the cells beside it as a drawing does.
void paint_from_block(font_page_image *page, int glyph, const std::vector<int> &coverage, int block_width,
                      int block_height, int left, int top, const truetype_style &style, int outline) {
    const int width = page->glyph_width, height = page->glyph_height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int fill = coverage[static_cast<size_t>(top + y) * block_width + left + x];
            int edge = 0;
            for (int dy = -outline; dy <= outline; ++dy)
                for (int dx = -outline; dx <= outline; ++dx) {
                    int sx = left + x + dx, sy = top + y + dy;
                    if (dx * dx + dy * dy > outline * outline + outline) continue;
                    if (sx < 0 || sy < 0 || sx >= block_width || sy >= block_height) continue;
                    edge = std::max(edge, coverage[static_cast<size_t>(sy) * block_width + sx]);
                }
            int alpha = std::max(fill, edge);
            uint8_t *pixel = font_page_pixel(page, glyph, x, y);
            if (alpha == 0) {
                pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                pixel[k] = static_cast<uint8_t>((style.fill[k] * fill + style.outline[k] * (alpha - fill)) / alpha);
            pixel[3] = static_cast<uint8_t>(alpha);
        }
}

// Paints a glyph from its own coverage.
void paint(font_page_image *page, int glyph, const std::vector<int> &coverage, const truetype_style &style,
           int outline) {
    paint_from_block(page, glyph, coverage, page->glyph_width, page->glyph_height, 0, 0, style, outline);
}

// A digit with half of a decimal point, as INAV writes "2.5": "2." then
// ".5", two cells that share one point on their common edge. The font's
// digit as tall as the letters and a quarter narrower, on their baseline, away from that
// edge; the point a disc centred on the edge, so each cell holds half of it
// and the outline closes round the whole point only.
bool draw_digit_with_point(FT_Face face, int digit, bool point_first, const page_metrics &m, int width, int height,
                           std::vector<int> *coverage, std::string *error) {
    coverage->assign(static_cast<size_t>(width) * height, 0);
    // As tall as the letters, narrowed to leave the point its room.
    FT_Error code = FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(m.size * 3 / 4), static_cast<FT_UInt>(m.size));
    if (code != 0) {
        *error = "cannot set size " + std::to_string(m.size) + ": " + freetype_reason(code);
        return false;
    }
    const std::vector<uint32_t> line = {static_cast<uint32_t>('0' + digit % 10)};
    const extent e = line_extent(face, line);
    const double radius = std::max(width / 9.0, 1.5);
    const int gap = static_cast<int>(radius) + m.outline;  // room the point's half takes
    const int left = point_first ? std::max(width - m.outline - e.width, gap) : std::min(m.outline, width - gap - e.width);
    draw_line(face, line, left, m.baseline, width, height, coverage);
    const double cx = point_first ? 0.0 : width;
    const double cy = m.baseline - radius;
    for (int y = static_cast<int>(cy - radius) - 1; y <= static_cast<int>(cy + radius) + 1; ++y)
        for (int x = 0; x < width; ++x) {
            if (y < 0 || y >= height) continue;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
            const int value = d <= -0.5 ? 255 : d >= 0.5 ? 0 : static_cast<int>((0.5 - d) * 255);
            int &cell = (*coverage)[static_cast<size_t>(y) * width + x];
            cell = std::max(cell, value);
        }
    return set_size(face, m.size, error);
}

// A logo's text set as large as fits its block (columns x rows cells), on
// the top three rows when it has four or more (a firmware may leave a cell
// of the last row unwritten), centred; coverage is the whole block.
bool draw_logo(FT_Face face, const fc_symbol &symbol, int outline, int width, int height,
               std::vector<int> *coverage, int *block_width, std::string *error) {
    const int columns = std::max<int>(symbol.columns, 1);
    const int rows = (symbol.count + columns - 1) / columns;
    *block_width = columns * width;
    const int block_height = rows * height;
    const int text_height = (rows >= 4 ? rows - 1 : rows) * height;
    coverage->assign(static_cast<size_t>(*block_width) * block_height, 0);
    const std::vector<uint32_t> line = code_points(symbol.text != nullptr ? symbol.text : "");
    for (int size = text_height * 3 / 2; size > 4; --size) {
        if (!set_size(face, size, error)) return false;
        const extent e = line_extent(face, line);
        if (e.width > *block_width - 2 * outline || e.ascent + e.descent > text_height - 2 * outline) continue;
        const int baseline = outline + (text_height - 2 * outline - (e.ascent + e.descent)) / 2 + e.ascent;
        draw_line(face, line, (*block_width - e.width) / 2, baseline, *block_width, block_height, coverage);
        return true;
    }
    return true;  // nothing fits: the logo stays empty
}

// The coverage of one symbol at one step, by the table's order of choice,
// and the outline width to paint it with.
bool symbol_coverage(FT_Face face, const fc_symbol &symbol, int step, const page_metrics &m, int width, int height,
                     std::vector<int> *coverage, int *outline, std::string *error) {
    *outline = m.outline;
    // A glyph index of 0 means that the font lacks the character; the choice then falls to the
    // drawn shapes and the text.
    if (symbol.unicode != 0 && FT_Get_Char_Index(face, symbol.unicode) != 0) {
        // draw_text takes UTF-8, so the code point is encoded for it: U+2103 becomes E2 84 83.
        std::string utf8;
        const uint32_t cp = symbol.unicode;
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | cp >> 6);
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            utf8 += static_cast<char>(0xE0 | cp >> 12);
            utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | cp >> 18);
            utf8 += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return draw_text(face, utf8, m, width, height, coverage, outline, error);
    }
    // Has to come before symbol_art_draw, which gives false for these two shapes. Here step is the
    // digit itself.
    if (symbol.shape == symbol_shape::digit_then_point || symbol.shape == symbol_shape::point_then_digit)
        return draw_digit_with_point(face, step, symbol.shape == symbol_shape::point_then_digit, m, width, height,
                                     coverage, error);
    if (symbol_art_draw(symbol.shape, step, width, height, coverage)) return true;
    coverage->assign(static_cast<size_t>(width) * height, 0);
    if (symbol.text == nullptr) return true;
    char text[32];
    // The table's text is a printf format that may use the step as a number; the result is cut at
    // 31 characters.
    snprintf(text, sizeof text, symbol.text, step);
    return draw_text(face, text, m, width, height, coverage, outline, error);
}

}  // namespace

bool truetype_render_pages(const std::string &font_path, bool hd, const truetype_style &style,
                           const fc_symbol_table *symbols, font_page_image pages[2], std::string *error) {
    error->clear();
    // FreeType opens the file by name; a FIFO would block it.
    if (!tool_check_input(font_path, error)) return false;
    FT_Library library;
    FT_Error code = FT_Init_FreeType(&library);
    if (code != 0) {
        *error = "FreeType: " + freetype_reason(code);
        return false;
    }
    FT_Face face;
    code = FT_New_Face(library, font_path.c_str(), 0, &face);
    if (code != 0) {
        *error = font_path + ": " + font_file_problem(font_path, code);
        FT_Done_FreeType(library);
        return false;
    }
    struct closer {
        FT_Library library;
        FT_Face face;
        ~closer() {
            FT_Done_Face(face);
            FT_Done_FreeType(library);
        }
    } close_at_return{library, face};
    if (!FT_IS_SCALABLE(face)) {
        *error = font_path + ": not a scalable (outline) font";
        return false;
    }

    pages[0] = font_page_blank(hd);
    pages[1] = font_page_blank(hd);
    font_page_image *page = &pages[0];
    const int width = page->glyph_width, height = page->glyph_height;
    const int outline = style.outline_width >= 0 ? std::min(style.outline_width, 8) : (hd ? 2 : 3);
    const int room_w = width - 2 * outline, room_h = height - 2 * outline;

    // The largest size at which every glyph fits its cell, outline included.
    int size = height;
    extent fit;
    for (; size > 4; --size) {
        if (!measure(face, size, &fit, error)) break;
        if (fit.width <= room_w && fit.ascent + fit.descent <= room_h) break;
    }
    if (!error->empty()) return false;
    if (!measure(face, size, &fit, error)) return false;
    const int baseline = outline + (room_h - (fit.ascent + fit.descent)) / 2 + fit.ascent;

    std::vector<int> coverage(static_cast<size_t>(width) * height);
    for (int c = FIRST_CODE; c <= LAST_CODE; ++c) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0) continue;
        const FT_Bitmap &bitmap = face->glyph->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        std::fill(coverage.begin(), coverage.end(), 0);
        const int left = (width - static_cast<int>(bitmap.width)) / 2;
        const int top = baseline - face->glyph->bitmap_top;
        for (int y = 0; y < static_cast<int>(bitmap.rows); ++y)
            for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
                int tx = left + x, ty = top + y;
                if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
                coverage[static_cast<size_t>(ty) * width + tx] = bitmap.buffer[y * bitmap.pitch + x];
            }
        paint(page, c, coverage, style, outline);
    }
    if (symbols == nullptr) return true;

    const page_metrics metrics{size, baseline, outline};
    for (size_t i = 0; i < symbols->count; ++i) {
        const fc_symbol &symbol = symbols->symbols[i];
        if (symbol.shape == symbol_shape::logo) {
            std::vector<int> block;
            int block_width = 0;
            if (!draw_logo(face, symbol, outline, width, height, &block, &block_width, error) ||
                !set_size(face, size, error))
                return false;
            const int columns = std::max<int>(symbol.columns, 1);
            for (int k = 0; k < symbol.count; ++k) {
                const int symbol_code = symbol.code + k;
                if (symbol_code > 0x1FF) continue;
                const int block_height = static_cast<int>(block.size() / static_cast<size_t>(block_width));
                paint_from_block(&pages[symbol_code >> 8], symbol_code & 0xFF, block, block_width, block_height,
                                 (k % columns) * width, (k / columns) * height, style, outline);
            }
            continue;
        }
        for (int k = 0; k < symbol.count; ++k) {
            const int symbol_code = symbol.code + k;
            if (symbol_code > 0x1FF) continue;  // beyond the two pages
            int symbol_outline;
            if (!symbol_coverage(face, symbol, symbol.first_step + k, metrics, width, height, &coverage,
                                 &symbol_outline, error))
                return false;
            paint(&pages[symbol_code >> 8], symbol_code & 0xFF, coverage, style, symbol_outline);
        }
    }
    return true;
}

bool truetype_text_mask(const std::string &font_path, const std::string &text, int pixel_size, int *width,
                        int *height, std::vector<int> *mask, std::string *error) {
    if (!tool_check_input(font_path, error)) return false;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        *error = "FreeType cannot start";
        return false;
    }
    FT_Face face;
    FT_Error code = FT_New_Face(library, font_path.c_str(), 0, &face);
    if (code != 0) {
        *error = font_path + ": " + font_file_problem(font_path, code);
        FT_Done_FreeType(library);
        return false;
    }
    bool ok = set_size(face, pixel_size, error);
    if (ok) {
        const std::vector<uint32_t> line = code_points(text);
        const extent e = line_extent(face, line);
        *width = std::max(e.width, 1);
        *height = pixel_size * 3 / 2;
        mask->assign(static_cast<size_t>(*width) * *height, 0);
        draw_line(face, line, 0, static_cast<int>(face->size->metrics.ascender >> 6), *width, *height, mask);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}
