// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings and font files made for the tests of varnel-osd.
#include "tests/tools/osd_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/fonts/font_page.h"

namespace {

// Builds test inputs: recordings are assembled in memory as little-endian bytes and returned for
// the caller to save, while font pages are painted pixel by pixel through a callback and written
// straight to disk. The HD and coded font helpers both go through write_font_pages.
void put16(std::string *out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}
// Low half first: 0x00010002 becomes 02 00 01 00.
void put32(std::string *out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::string osd_bytes(const uint8_t config[9], const std::vector<record> &records, uint16_t version) {
    // The explicit length 7 keeps the NUL after the six letters; a plain C string constructor
    // would stop before it.
    std::string out("VARNEL\0", 7);
    put16(&out, version);
    out.append(reinterpret_cast<const char *>(config), 9);
    for (const record &r : records) {
        put32(&out, r.counter);
        // Counts 16-bit cells, not bytes.
        put32(&out, CHARACTER_MAP_CELLS);
        for (uint16_t c : r.map.cells) put16(&out, c);
    }
    return out;
}

void write_font_pages(const std::string &directory, bool hd, int variant,
                      const std::function<void(int, int, int, int, uint8_t *)> &paint) {
    for (int page = 0; page < 2; ++page) {
        font_page_image p = font_page_blank(hd);
        for (int g = 0; g < 256; ++g)
            for (int y = 0; y < p.glyph_height; ++y)
                for (int x = 0; x < p.glyph_width; ++x) paint(page, g, x, y, font_page_pixel(&p, g, x, y));
        std::string path, error;
        // A failed ASSERT leaves only this function, so the calling test runs on unless it checks
        // for the failure.
        ASSERT_TRUE(font_page_file_name(directory, hd, variant, page, &path));
        ASSERT_TRUE(font_page_write(path, p, &error)) << error;
    }
}

void write_hd_fonts(const std::string &directory, int variant,
                    const std::function<void(int, int, int, int, uint8_t *)> &paint) {
    write_font_pages(directory, true, variant, paint);
}

void write_coded_fonts(const std::string &directory, int variant, bool hd) {
    // Position is ignored, so a glyph is one flat colour. Green is 50 on page 0 and 150 on page 1.
    write_font_pages(directory, hd, variant, [](int page, int g, int, int, uint8_t *px) {
        px[0] = static_cast<uint8_t>(g);
        px[1] = static_cast<uint8_t>(page * 100 + 50);
        px[2] = 7;
        px[3] = 255;
    });
}

// Looks only at these fixed paths, so a copy elsewhere on PATH does not count.
bool have_ffmpeg() { return access("/usr/bin/ffmpeg", X_OK) == 0 && access("/usr/bin/ffprobe", X_OK) == 0; }
