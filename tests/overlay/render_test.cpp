// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing character maps into a framebuffer: glyph boxes, pixel bytes, page
// choice, clipping of modes that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/render.h"
#include "tests/overlay/loop_harness.h"

namespace {

// Pages in the harness's pattern, owned by the test (not the font loader).
struct test_pages {
    // The first argument picks SD (0) or HD (1) and the second the page. with_pages relies on this
    // pairing when it fills a mode.
    std::string sd0 = loop_harness_font_file(0, 0), sd1 = loop_harness_font_file(0, 1);
    std::string hd0 = loop_harness_font_file(1, 0), hd1 = loop_harness_font_file(1, 1);
};

// Points into the string's own buffer, so the string must outlive every mode that holds the
// pointer and must not be resized meanwhile.
uint8_t *bytes(std::string &s) { return reinterpret_cast<uint8_t *>(s.data()); }

class DrawCharacterMap : public ::testing::Test {
protected:
    test_pages pages;
    loop_frame frame;
    std::vector<uint16_t> cells = std::vector<uint16_t>(CHARACTER_MAP_CELLS, 0);
    // 0xFF in every byte is what drawn_pixels takes as untouched. Tests call this again to wipe
    // the frame between cases; it leaves cells as they are.
    void SetUp() override { frame.pixels.assign(FRAMEBUFFER_BYTES, 0xFF); }
    // Works on a copy, so the shared sd_mode and hd_mode keep their own font pointers. A glyph
    // width of 24 marks an HD mode; page1 false leaves the second page null.
    display_mode with_pages(display_mode m, bool page1 = true) {
        bool hd = m.glyph_width == 24;
        m.font_page_0 = bytes(hd ? pages.hd0 : pages.sd0);
        m.font_page_1 = page1 ? bytes(hd ? pages.hd1 : pages.sd1) : nullptr;
        return m;
    }
    void draw(const display_mode &m) { draw_character_map(&m, frame.pixels.data(), cells.data()); }
    // left and top are pixels, not cells. The expected bytes come from the harness's pattern
    // rather than from the font page, so a wrong glyph, page or byte order shows as a mismatch.
    bool box_is_glyph(int left, int top, int hd, int page, int glyph, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t want[4];
                loop_harness_framebuffer_pixel(hd, page, glyph, x, y, want);
                if (memcmp(frame_pixel(frame, left + x, top + y), want, 4) != 0) return false;
            }
        return true;
    }
    // Counts a pixel as soon as one of its four bytes differs from 0xFF. A glyph pixel drawn as
    // four 0xFF bytes would go uncounted, so exact counts need a font pattern without such pixels.
    size_t drawn_pixels() {
        size_t n = 0;
        for (size_t i = 0; i < frame.pixels.size(); i += 4)
            if (!(frame.pixels[i] == 0xFF && frame.pixels[i + 1] == 0xFF && frame.pixels[i + 2] == 0xFF &&
                  frame.pixels[i + 3] == 0xFF))
                ++n;
        return n;
    }
};

struct box_case {
    const char *name;
    const display_mode *mode;
    int column, row;
    // Pixel corners of the expected box, both inclusive.
    int x0, y0, x1, y1;
};

// A box starts at the mode's offset plus cell times glyph size. HD (59,21) gives 59 * 24 = 1416
// and 21 * 36 = 756; SD (29,14) gives 180 + 29 * 36 = 1224 and 14 * 54 = 756.
TEST_F(DrawCharacterMap, EachModePlacesItsCellBoxExactly) {
    const box_case cases[] = {
        {"SD (0,0)", &sd_mode, 0, 0, 180, 0, 215, 53},
        {"50x18 (0,0)", &mode_50x18, 0, 0, 120, 80, 143, 115},
        {"HD (59,21)", &hd_mode, 59, 21, 1416, 756, 1439, 791},
        {"SD (29,14)", &sd_mode, 29, 14, 1224, 756, 1259, 809},
    };
    for (const box_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pixel count below covers the whole frame, so the box of the case before must be
        // wiped first, and its cell emptied too.
        SetUp();
        std::fill(cells.begin(), cells.end(), 0);
        cells[character_map_index(c.column, c.row)] = 'A';
        display_mode m = with_pages(*c.mode);
        draw(m);
        // Inclusive corners need the + 1: SD (0,0) gives 215 - 180 + 1 = 36 by 53 - 0 + 1 = 54.
        int w = c.x1 - c.x0 + 1, h = c.y1 - c.y0 + 1;
        EXPECT_TRUE(box_is_glyph(c.x0, c.y0, m.glyph_width == 24, 0, 'A', w, h));
        EXPECT_EQ(drawn_pixels(), static_cast<size_t>(w) * h);  // nothing outside the box
    }
    // The HD grid ends at line 791: lines 792-809 are never drawn.
    SetUp();
    // Any nonzero code fills its box, so this draws the full grid of 60 by 22 cells; 22 rows of 36
    // lines make 792.
    std::fill(cells.begin(), cells.end(), 1);
    draw(with_pages(hd_mode));
    EXPECT_TRUE(frame_region_drawn(frame, 0, 0, 1439, 791));
    EXPECT_TRUE(frame_region_blank(frame, 0, 792, 1439, 809));
}

TEST_F(DrawCharacterMap, GlyphBytesAreSwappedAndOpacityComplemented) {
    std::string page(static_cast<size_t>(HD_FONT_FILE_SIZE), '\0');
    const uint8_t opaque[4] = {10, 20, 30, 255}, clear[4] = {1, 2, 3, 0};
    // Glyphs lie one after another, 24 * 36 pixels of 4 bytes each, so glyph 7 starts at byte
    // 24192. The next 4 bytes are the pixel to its right.
    memcpy(&page[7 * 24 * 36 * 4], opaque, 4);
    memcpy(&page[7 * 24 * 36 * 4 + 4], clear, 4);
    display_mode m = hd_mode;
    m.font_page_0 = bytes(page);
    m.font_page_1 = nullptr;
    cells[character_map_index(2, 1)] = 7;
    draw(m);
    // The first and third bytes change places and the fourth becomes 255 minus itself: 255 turns
    // into 0, and 0 into 255.
    const uint8_t want_opaque[4] = {30, 20, 10, 0}, want_clear[4] = {3, 2, 1, 255};
    // Cell (2,1) starts at x = 2 * 24 = 48 and y = 1 * 36 = 36.
    EXPECT_EQ(0, memcmp(frame_pixel(frame, 48, 36), want_opaque, 4));
    EXPECT_EQ(0, memcmp(frame_pixel(frame, 49, 36), want_clear, 4));
}

// The low 8 bits of a code name the glyph and the higher bits ask for page 1: 511 and 1023 both
// end at glyph 255. Without page 1 the same glyph number is taken from page 0, so 321 draws glyph
// 65. Code 256 still draws glyph 0, since only a code of 0 is an empty cell.
TEST_F(DrawCharacterMap, CodesChooseTheirPage) {
    struct page_case {
        uint16_t code;
        bool page1;
        int page, glyph;
    } cases[] = {
        {65, true, 0, 65}, {256, true, 1, 0}, {511, true, 1, 255}, {1023, true, 1, 255},
        {321, false, 0, 65}, {256, false, 0, 0},
    };
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        cells[character_map_index(0, 0)] = c.code;
        draw(with_pages(hd_mode, c.page1));
        EXPECT_TRUE(box_is_glyph(0, 0, 1, c.page, c.glyph, 24, 36));
    }
}

TEST_F(DrawCharacterMap, EmptyCellsAndMissingFontsLeavePixelsAlone) {
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0x11);
    draw(with_pages(hd_mode));  // all cells 0
    // This cell stays set for the three draws below, so only the altered mode can keep the frame
    // untouched.
    cells[0] = 'A';
    display_mode no_page0 = with_pages(hd_mode);
    // Page 1 is still present here: it does not stand in for a lacking page 0.
    no_page0.font_page_0 = nullptr;
    draw(no_page0);
    display_mode no_rows = with_pages(hd_mode);
    no_rows.rows = 0;
    draw(no_rows);
    display_mode no_glyph = with_pages(hd_mode);
    no_glyph.glyph_height = 0;
    draw(no_glyph);
    // The draws share one frame that is checked once, so a failure does not tell which of them
    // wrote.
    for (uint8_t b : frame.pixels) ASSERT_EQ(b, 0x11);
}

TEST_F(DrawCharacterMap, OverlayCellReplacesTheWholeBoxBeneath) {
    std::fill(cells.begin(), cells.end(), 'B');
    draw(with_pages(hd_mode));
    // Colour bytes of 0xFF stay 0xFF when swapped, and opacity 0 is written as 255. The drawn box
    // is therefore four 0xFF bytes a pixel, just what frame_region_blank looks for.
    std::string page(static_cast<size_t>(HD_FONT_FILE_SIZE), '\xFF');
    for (size_t i = 3; i < page.size(); i += 4) page[i] = 0;  // every glyph white, fully transparent
    display_mode overlay = hd_mode;
    overlay.font_page_0 = bytes(page);
    overlay.font_page_1 = nullptr;
    std::vector<uint16_t> over(CHARACTER_MAP_CELLS, 0);
    over[character_map_index(1, 0)] = 'X';
    draw_character_map(&overlay, frame.pixels.data(), over.data());
    EXPECT_TRUE(frame_region_blank(frame, 24, 0, 47, 35));  // the video shows through
    EXPECT_TRUE(box_is_glyph(0, 0, 1, 0, 'B', 24, 36));     // neighbours keep the OSD
}

// Modes from a recording may claim more than the map or the framebuffer hold:
// whole cells that do not fit are clipped, nothing is read or written outside.
TEST_F(DrawCharacterMap, ModesThatDoNotFitAreClippedToWholeCells) {
    // The 4096 bytes past the framebuffer catch a write that runs over its end.
    std::vector<uint8_t> guarded(FRAMEBUFFER_BYTES + 4096, 0xFF);
    std::fill(cells.begin(), cells.end(), 2);
    // From x = 1400 only 40 pixels remain, room for one 36-pixel column (1400 to 1435). In height
    // 810 / 54 = 15 rows fit of the 30 claimed.
    display_mode wide{70, 30, 36, 54, 1400, 0, bytes(pages.sd0), bytes(pages.sd1)};
    draw_character_map(&wide, guarded.data(), cells.data());
    // The pixel helpers read a loop_frame, so the framebuffer part is copied there without the
    // guard bytes.
    frame.pixels.assign(guarded.begin(), guarded.begin() + FRAMEBUFFER_BYTES);
    for (size_t i = FRAMEBUFFER_BYTES; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xFF);
    EXPECT_TRUE(box_is_glyph(1400, 0, 0, 0, 2, 36, 54));
    EXPECT_TRUE(box_is_glyph(1400, 756, 0, 0, 2, 36, 54));  // row 14 is the last that fits
    EXPECT_TRUE(frame_region_blank(frame, 1436, 0, 1439, 809));
    EXPECT_TRUE(frame_region_blank(frame, 0, 0, 1399, 809));
    EXPECT_EQ(drawn_pixels(), 15u * 36 * 54);

    // A grid larger than the map: columns 60+ and rows 22+ are never read.
    SetUp();
    // With 12-pixel glyphs the 70 by 30 grid covers just 840 by 360 pixels. It fits the
    // framebuffer, so only the size of the map can stop the drawing. The cells still hold code 2.
    display_mode big{70, 30, 12, 12, 0, 0, bytes(pages.hd0), nullptr};
    draw(big);
    EXPECT_TRUE(frame_region_drawn(frame, 0, 0, 60 * 12 - 1, 22 * 12 - 1));
    EXPECT_TRUE(frame_region_blank(frame, 60 * 12, 0, 1439, 809));
    EXPECT_TRUE(frame_region_blank(frame, 0, 22 * 12, 1439, 809));
}

}  // namespace
