// SPDX-License-Identifier: GPL-3.0-or-later
// FreeType rendering of ASCII glyphs into a font page.
#include "tools/fonts/truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

#include "tools/files/tool_files.h"

namespace {

constexpr int FIRST_CODE = 0x20;
constexpr int LAST_CODE = 0x7e;

std::string freetype_reason(FT_Error code) {
    const char *text = FT_Error_String(code);
    return text != nullptr ? std::string(text) : "FreeType error " + std::to_string(code);
}

struct extent {
    int ascent = 0;   // pixels above the baseline
    int descent = 0;  // pixels below it
    int width = 0;
};

bool measure(FT_Face face, int pixel_size, extent *out, std::string *error) {
    FT_Error code = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    if (code != 0) {
        *error = "cannot set size " + std::to_string(pixel_size) + ": " + freetype_reason(code);
        return false;
    }
    *out = {};
    for (int c = FIRST_CODE; c <= LAST_CODE; ++c) {
        code = FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER);
        if (code != 0) continue;  // a character the font lacks stays blank
        const FT_GlyphSlot slot = face->glyph;
        out->ascent = std::max(out->ascent, slot->bitmap_top);
        out->descent = std::max(out->descent, static_cast<int>(slot->bitmap.rows) - slot->bitmap_top);
        out->width = std::max(out->width, static_cast<int>(slot->bitmap.width));
    }
    return true;
}

}  // namespace

bool truetype_render_page(const std::string &font_path, bool hd, const truetype_style &style, font_page_image *page,
                          std::string *error) {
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
        *error = font_path + ": " + freetype_reason(code);
        FT_Done_FreeType(library);
        return false;
    }
    if (!FT_IS_SCALABLE(face)) {
        *error = font_path + ": not a scalable (outline) font";
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return false;
    }

    *page = font_page_blank(hd);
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
    if (!error->empty()) {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return false;
    }
    if (!measure(face, size, &fit, error)) {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return false;
    }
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
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int fill = coverage[static_cast<size_t>(y) * width + x];
                int edge = 0;  // the outline: the glyph's coverage widened by a disc
                for (int dy = -outline; dy <= outline; ++dy)
                    for (int dx = -outline; dx <= outline; ++dx) {
                        int sx = x + dx, sy = y + dy;
                        if (dx * dx + dy * dy > outline * outline + outline) continue;
                        if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                        edge = std::max(edge, coverage[static_cast<size_t>(sy) * width + sx]);
                    }
                int alpha = std::max(fill, edge);
                if (alpha == 0) continue;
                uint8_t *pixel = font_page_pixel(page, c, x, y);
                for (int k = 0; k < 3; ++k)
                    pixel[k] = static_cast<uint8_t>((style.fill[k] * fill + style.outline[k] * (alpha - fill)) / alpha);
                pixel[3] = static_cast<uint8_t>(alpha);
            }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}
