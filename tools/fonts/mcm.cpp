// SPDX-License-Identifier: GPL-3.0-or-later
// .mcm parsing and scaling onto the goggles' glyph sizes.
#include "tools/fonts/mcm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/files/tool_files.h"

namespace {

// Turns the text of a .mcm font into 2-bit pixel values, then enlarges those values into a font
// page. The file reader gathers the whole file under a size cap and hands it to the parser, which
// checks every line and the glyph count before it stores anything, so a refused font leaves the
// caller's mcm_font as it was. The page step works from a parsed mcm_font and can be called once
// for each block of 256 glyphs.
constexpr int BYTES_PER_ROW = MCM_GLYPH_WIDTH / 4;                     // 3
// The other 10 of a glyph's 64 lines are checked like the rest, but their bits are dropped.
constexpr int PIXEL_LINES = MCM_GLYPH_HEIGHT * BYTES_PER_ROW;          // 54
constexpr size_t MAX_FILE = 2u * 1024 * 1024;                          // a 512-glyph file is ~300 KB

bool fail(std::string *error, const std::string &name, size_t line, const std::string &reason) {
    *error = name + ":" + std::to_string(line) + ": " + reason;
    return false;
}

// Makes file text fit for an error message: bytes outside 0x20-0x7e become \xNN, and once more
// than 20 characters are out the rest becomes "...".
std::string printable(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (out.size() > 20) {
            out += "...";
            break;
        }
        // Where char is signed, a byte such as 0xE9 would be negative and print as ffffffe9.
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace

bool mcm_parse(const std::string &text, const std::string &name, mcm_font *font, std::string *error) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end is still taken; start then passes the text's size and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // files written on Windows
        lines.push_back(line);
        start = end + 1;
    }
    // Blank lines at the very end are only the file's last line ends.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return fail(error, name, 1, "empty file; expected the header line \"MAX7456\"");
    if (lines[0] != "MAX7456")
        return fail(error, name, 1, "header is \"" + printable(lines[0]) + "\", expected \"MAX7456\"");

    size_t data_lines = lines.size() - 1;
    // The header is at index 0, so i + 1 is the line number in the file. A blank line between
    // glyphs is refused here as having 0 characters.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.size() != 8)
            return fail(error, name, i + 1,
                        "line has " + std::to_string(line.size()) + " characters, expected 8 of '0' or '1'");
        for (size_t c = 0; c < 8; ++c)
            if (line[c] != '0' && line[c] != '1')
                return fail(error, name, i + 1,
                            "character " + std::to_string(c + 1) + " is '" + printable(line.substr(c, 1)) +
                                "', expected '0' or '1'");
    }
    // 16,384 or 32,768 lines pass. With 100 lines the message says "1 glyphs and 36 lines".
    if (data_lines != 256u * MCM_LINES_PER_GLYPH && data_lines != 512u * MCM_LINES_PER_GLYPH) {
        std::string count = std::to_string(data_lines / MCM_LINES_PER_GLYPH);
        if (data_lines % MCM_LINES_PER_GLYPH != 0)
            count += " glyphs and " + std::to_string(data_lines % MCM_LINES_PER_GLYPH) + " lines";
        else
            count += " glyphs";
        return fail(error, name, lines.size(),
                    std::to_string(data_lines) + " glyph lines (" + count +
                        "); a font has 256 or 512 glyphs of 64 lines");
    }

    font->glyph_count = static_cast<int>(data_lines / MCM_LINES_PER_GLYPH);
    font->pixels.assign(static_cast<size_t>(font->glyph_count) * MCM_GLYPH_WIDTH * MCM_GLYPH_HEIGHT, 0);
    for (int g = 0; g < font->glyph_count; ++g) {
        for (int b = 0; b < PIXEL_LINES; ++b) {
            const std::string &line = lines[1 + static_cast<size_t>(g) * MCM_LINES_PER_GLYPH + b];
            int y = b / BYTES_PER_ROW;
            int x0 = (b % BYTES_PER_ROW) * 4;
            for (int p = 0; p < 4; ++p) {
                // The first character is the high bit, so "10" gives 2.
                uint8_t value = static_cast<uint8_t>((line[p * 2] - '0') << 1 | (line[p * 2 + 1] - '0'));
                font->pixels[(static_cast<size_t>(g) * MCM_GLYPH_HEIGHT + y) * MCM_GLYPH_WIDTH + x0 + p] = value;
            }
        }
    }
    return true;
}

bool mcm_read_file(const std::string &path, mcm_font *font, std::string *error) {
    FILE *file = tool_fopen_input(path, error);
    if (file == nullptr) return false;
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        if (text.size() > MAX_FILE) {
            fclose(file);
            *error = path + ": larger than any .mcm font (more than 2 MB)";
            return false;
        }
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before fclose.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    return mcm_parse(text, path, font, error);
}

font_page_image mcm_to_page(const mcm_font &font, int first, bool hd) {
    font_page_image page = font_page_blank(hd);
    const int scale = page.glyph_width / MCM_GLYPH_WIDTH;  // 2 or 3, the same both ways
    // Stops at the font's last glyph, so first = 256 on a 256-glyph font gives a wholly
    // transparent page.
    for (int g = 0; g < FONT_PAGE_GLYPHS && first + g < font.glyph_count; ++g) {
        for (int y = 0; y < page.glyph_height; ++y) {
            for (int x = 0; x < page.glyph_width; ++x) {
                // Integer division repeats each source pixel scale times per axis: in SD, x 33 to
                // 35 all read column 11.
                uint8_t value =
                    font.pixels[(static_cast<size_t>(first + g) * MCM_GLYPH_HEIGHT + y / scale) * MCM_GLYPH_WIDTH +
                                x / scale];
                uint8_t *pixel = font_page_pixel(&page, g, x, y);
                if (value == 0) {  // black
                    pixel[0] = pixel[1] = pixel[2] = 0;
                    pixel[3] = 255;
                } else if (value == 2) {  // white
                    pixel[0] = pixel[1] = pixel[2] = 255;
                    pixel[3] = 255;
                }  // 01 and 11: transparent, left all zero
            }
        }
    }
    return page;
}
