// SPDX-License-Identifier: GPL-3.0-or-later
// The font maker: file names and sizes the goggles accept, MAX7456 decoding
// on real and hand-made files, refusal of bad files, glyph sheets, pages
// that the goggles' loader and renderer take, and each firmware's symbols in
// place of letters in fonts made from a TrueType file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/render.h"
#include "sim/fc_layouts.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/tool_run.h"
#include "tools/fonts/font_page.h"
#include "tools/fonts/mcm.h"
#include "tools/fonts/symbol_sheet.h"
#include "tools/fonts/truetype.h"

namespace {

// Tests that render from this font check first that the file is there and skip if it is not, so a
// machine without the package still passes them.
const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// Returns -1 when stat fails, so one call serves two checks: "<= 0" means absent or empty, and an
// exact -1 proves that the tool made no such file.
long file_size(const std::string &path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? static_cast<long>(s.st_size) : -1;
}

std::string shared_fonts() {
    // Without the variable the path is taken from the working directory, "./../shared/fonts".
    // Callers test for a file inside it and skip when there is none.
    const char *source = getenv("VARNEL_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/../shared/fonts";
}

// An .mcm text whose glyph 1 starts with the line given; all else transparent.
std::string mcm_text(int glyphs, const std::string &glyph1_line0) {
    // The header with its line end is 8 bytes and each data line is 9. The tests below cut the
    // text at offsets such as 8 + 9 * 3, so these lengths must stay as they are.
    std::string text = "MAX7456\n";
    for (int g = 0; g < glyphs; ++g)
        for (int l = 0; l < MCM_LINES_PER_GLYPH; ++l) text += (g == 1 && l == 0 ? glyph1_line0 : "01010101") + "\n";
    return text;
}

// The pixels of cell (x, y) of a frame drawn in a mode.
std::vector<uint8_t> cell_box(const std::vector<uint8_t> &framebuffer, const display_mode &mode, int x, int y) {
    // The pixels come out row by row, 4 bytes each, with no gap between rows, so two boxes of the
    // same mode can be compared as plain vectors.
    std::vector<uint8_t> pixels;
    for (int r = 0; r < mode.glyph_height; ++r) {
        // The framebuffer is 1440 pixels wide whatever the mode. In the SD mode used below (36 x
        // 54 glyphs, x offset 180), cell (1, 0) starts at pixel 180 + 36 = 216 of row 0, which is
        // byte 864.
        const size_t at = ((static_cast<size_t>(mode.y_offset) + y * mode.glyph_height + r) * 1440 + mode.x_offset +
                           x * mode.glyph_width) * 4;
        pixels.insert(pixels.end(), &framebuffer[at], &framebuffer[at + mode.glyph_width * 4]);
    }
    return pixels;
}

// Gives each test its own scratch root, made before it and removed after it. The tool is given
// full paths inside that root, while the goggles' loader is given the bare device path,
// "/opt/fonts/font", and finds the same files.
class font_maker : public ::testing::Test {
  protected:
    void SetUp() override { scratch_root_create(&root); }
    void TearDown() override { scratch_root_remove(&root); }
    // Takes a path as the goggles would name it, makes the folder with its parents under the
    // scratch root and returns the real path to hand to the tool.
    std::string dir(const std::string &device) {
        std::string path = scratch_root_path(&root, device);
        std::filesystem::create_directories(path);
        return path;
    }
    scratch_root root;
};

TEST_F(font_maker, truetype_pages_have_the_goggles_names_and_sizes) {
    if (file_size(DEJAVU) <= 0) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
    const std::string out = dir("/opt/fonts");
    tool_result r = tool_run(tool_path("varnel-fontmaker"), {"ttf", DEJAVU, "-o", out, "--variant", "inav"});
    ASSERT_EQ(r.status, 0) << r.output;
    // A page is 256 glyphs of 4 bytes a pixel with nothing around them: SD is 36 * 54 * 4 * 256 =
    // 1990656 bytes and HD is 24 * 36 * 4 * 256 = 884736.
    struct expected {
        const char *name;
        long size;
    } files[] = {{"font_inav.bin", 1990656},
                 {"font_inav_2.bin", 1990656},
                 {"font_inav_hd.bin", 884736},
                 {"font_inav_hd_2.bin", 884736}};
    for (const expected &e : files) EXPECT_EQ(file_size(out + "/" + e.name), e.size) << e.name;
}

TEST_F(font_maker, truetype_page_loads_and_draws_its_letters) {
    if (file_size(DEJAVU) <= 0) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
    ASSERT_EQ(tool_run(tool_path("varnel-fontmaker"), {"ttf", DEJAVU, "--hd", "-o", dir("/opt/fonts")}).status, 0);
    EXPECT_EQ(file_size(scratch_root_path(&root, "/opt/fonts/font.bin")), -1) << "--hd made an SD file";

    // The HD grid: 60 columns of 24 pixels fill the whole 1440, so the offsets are 0. Only page 0
    // is loaded below, which is enough because 'A' and 'B' are codes under 256.
    display_mode mode = {60, 22, 24, 36, 0, 0, nullptr, nullptr};
    ASSERT_EQ(load_font_page("/opt/fonts/font", &mode.font_page_0, 0, 1, 0), 0);
    // In the framebuffer the fourth byte runs the other way from a font page: 255 is transparent
    // and 0 is opaque. Filling with 0xFF therefore starts from a clear screen.
    std::vector<uint8_t> framebuffer(FRAMEBUFFER_BYTES, 0xFF);
    // The braces zero the map, and code 0 is an empty cell. Cell 2, checked at the end, relies on
    // this.
    character_map map{};
    map.cells[character_map_index(0, 0)] = 'A';
    map.cells[character_map_index(1, 0)] = 'B';
    draw_character_map(&mode, framebuffer.data(), map.cells);
    auto box = [&](int cell) { return cell_box(framebuffer, mode, cell, 0); };
    std::vector<uint8_t> a = box(0), b = box(1);
    int white = 0, black = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (a[i] == 255 && a[i + 1] == 255 && a[i + 2] == 255 && a[i + 3] == 0) ++white;  // opaque white fill
        if (a[i] == 0 && a[i + 1] == 0 && a[i + 2] == 0 && a[i + 3] == 0) ++black;        // opaque outline
    }
    // Letter edges are smoothed, so exact counts would hang on the rasteriser. A floor of 20
    // pixels only proves that both a body and an outline were drawn.
    EXPECT_GT(white, 20);
    EXPECT_GT(black, 20);
    // Two equal boxes would mean that the glyph drawn does not depend on the code, for example one
    // fallback shape for every letter.
    EXPECT_NE(a, b);
    EXPECT_EQ(box(2), std::vector<uint8_t>(24 * 36 * 4, 0xFF)) << "an empty cell stays transparent";
    font_page_release(&mode.font_page_0);
}

TEST_F(font_maker, real_mcm_files_fill_page_1_with_their_own_glyphs_or_alarm_copies) {
    if (file_size(shared_fonts() + "/betaflight_default.mcm") <= 0)
        GTEST_SKIP() << "no real .mcm files at " << shared_fonts();
    // page1 tells whether the file brings glyphs of its own for codes 256 and up. Where it does
    // not, the tool still writes a second page, made from the first.
    struct {
        const char *file;
        bool page1;
    } cases[] = {{"betaflight_default.mcm", false}, {"betaflight_bold.mcm", false}, {"inav_default.mcm", true}};
    for (const auto &c : cases) {
        std::string out = dir(std::string("/out/") + c.file);
        tool_result r = tool_run(tool_path("varnel-fontmaker"), {"mcm", shared_fonts() + "/" + c.file, "-o", out});
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.output;
        // All four files are expected from every font, also from one with 256 glyphs, and no size
        // option is given.
        EXPECT_EQ(file_size(out + "/font.bin"), 1990656) << c.file;
        EXPECT_EQ(file_size(out + "/font_hd.bin"), 884736) << c.file;
        EXPECT_EQ(file_size(out + "/font_2.bin"), 1990656) << c.file;
        EXPECT_EQ(file_size(out + "/font_hd_2.bin"), 884736) << c.file;
        // A 256-glyph font's page 1 is page 0 for alarms: white turns to the alarm colour.
        font_page_image page0, page1;
        std::string error;
        ASSERT_TRUE(font_page_read(out + "/font_hd.bin", &page0, &error)) << error;
        ASSERT_TRUE(font_page_read(out + "/font_hd_2.bin", &page1, &error)) << error;
        int whites = 0, alarms = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 24; ++x) {
                // Both pages are read at the same glyph index, '8' (56), so on page 1 this is the
                // glyph of code 256 + 56 = 312.
                const uint8_t *p0 = font_page_pixel(&page0, '8', x, y), *p1 = font_page_pixel(&page1, '8', x, y);
                // Only opaque white pixels of page 0 are followed. The black edge and the clear
                // ground are left out, since only white changes colour in an alarm copy.
                if (p0[3] != 255 || p0[0] != 255) continue;
                ++whites;
                alarms += memcmp(p1, FONT_ALARM_COLOUR, 3) == 0 && p1[3] == 255;
            }
        // Without this a blank '8' would give 0 whites and 0 alarms, and the next check would pass
        // having compared nothing.
        EXPECT_GT(whites, 0) << c.file;
        // An alarm copy must recolour every white pixel. A font with its own page 1 must show the
        // alarm colour at none of them, or its glyphs were replaced by copies.
        EXPECT_EQ(alarms, c.page1 ? 0 : whites) << c.file;
    }
    // The digit glyphs of a real font are drawn in white on black.
    mcm_font font;
    std::string error;
    ASSERT_TRUE(mcm_read_file(shared_fonts() + "/betaflight_default.mcm", &font, &error)) << error;
    // The arguments after the font are the page number and whether to make the HD size.
    font_page_image page = mcm_to_page(font, 0, true);
    int white = 0, black = 0, clear = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 24; ++x) {
            const uint8_t *p = font_page_pixel(&page, '8', x, y);
            if (p[3] == 0) ++clear;
            else if (p[0] == 255) ++white;
            else if (p[0] == 0) ++black;
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
    EXPECT_GT(clear, 0);
    // The three counts must add up to all 864 pixels. A grey or half-clear pixel falls in none of
    // them or breaks the sum, so this shows that scaling does not blend.
    EXPECT_EQ(white + black + clear, 24 * 36);
}

TEST(mcm, pixels_scale_to_blocks_of_the_glyph_size) {
    // Line 0 of glyph 1: pixels 10 (white), 00 (black), 00 (black), 01 (transparent).
    mcm_font font;
    std::string error;
    // Each line holds four pixels of two bits, so "10000001" sets the first four pixels of the
    // glyph's top row and leaves the rest of that row transparent.
    ASSERT_TRUE(mcm_parse(mcm_text(256, "10000001"), "t.mcm", &font, &error)) << error;
    struct expected {
        int mcm_x;
        uint8_t rgba[4];
    } pixels[] = {{0, {255, 255, 255, 255}}, {1, {0, 0, 0, 255}}, {2, {0, 0, 0, 255}}, {3, {0, 0, 0, 0}}};
    // HD doubles each source pixel and SD triples it: a 12 x 18 glyph becomes 24 x 36 or 36 x 54.
    // At scale 3, source pixel 3 must fill columns 9 to 11 of rows 0 to 2.
    for (int scale : {2, 3}) {
        font_page_image page = mcm_to_page(font, 0, scale == 2);
        for (const expected &e : pixels)
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    EXPECT_EQ(memcmp(font_page_pixel(&page, 1, e.mcm_x * scale + dx, dy), e.rgba, 4), 0)
                        << "scale " << scale << " pixel " << e.mcm_x << " +" << dx << "," << dy;
        // 11 is transparent as well; row 1 of the glyph is all 01.
        EXPECT_EQ(font_page_pixel(&page, 1, 0, scale)[3], 0);
        // Glyph 0 is all transparent in the text, so ink here would mean that glyph 1 was stored
        // one place too early.
        EXPECT_EQ(font_page_pixel(&page, 0, 0, 0)[3], 0);
    }
    // The same font object is parsed into again, so a parse has to replace the glyphs left from
    // the one before.
    ASSERT_TRUE(mcm_parse(mcm_text(256, "11111111"), "t.mcm", &font, &error));
    font_page_image all_ones = mcm_to_page(font, 0, true);
    EXPECT_EQ(font_page_pixel(&all_ones, 1, 0, 0)[3], 0) << "11 must be transparent";
}

TEST(mcm, bad_files_are_refused_with_line_and_reason) {
    std::string good = mcm_text(256, "01010101");
    std::string crlf = good;
    // After the insert the line end sits at at + 1, so the search goes on from at + 2. A smaller
    // step would find the same line end again and never finish.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    mcm_font font;
    std::string error;
    EXPECT_TRUE(mcm_parse(crlf, "crlf.mcm", &font, &error)) << error;

    struct bad {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"wrong header", "MAX7457\n" + good.substr(8), "t.mcm:1: header"},
        {"empty", "", "t.mcm:1:"},
        {"short line", good.substr(0, 8 + 9 * 3) + "0101\n" + good.substr(8 + 9 * 4), "t.mcm:5: line has 4 characters"},
        {"bad character", good.substr(0, 8 + 9) + "0101x101\n" + good.substr(8 + 18), "t.mcm:3: character 5 is 'x'"},
        {"255 glyphs", mcm_text(255, "01010101"), "255 glyphs"},
        {"a glyph cut short", good.substr(0, good.size() - 9 * 10), "256 or 512 glyphs"},
    };
    for (const bad &c : cases) {
        // Clears the message of the case before, which could otherwise satisfy the search if this
        // parse set none.
        error.clear();
        EXPECT_FALSE(mcm_parse(c.text, "t.mcm", &font, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(font_maker, bad_input_files_end_the_tool_with_a_message) {
    std::string bad_mcm = scratch_root_path(&root, "/bad.mcm");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the tool runs.
    std::ofstream(bad_mcm) << "MAX7456\n0101\n";
    tool_result r = tool_run(tool_path("varnel-fontmaker"), {"mcm", bad_mcm, "-o", dir("/out")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("bad.mcm:2: line has 4 characters"), std::string::npos) << r.output;

    std::string not_a_font = scratch_root_path(&root, "/not.ttf");
    std::ofstream(not_a_font) << "plain text";
    r = tool_run(tool_path("varnel-fontmaker"), {"ttf", not_a_font, "-o", dir("/out")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("not.ttf: "), std::string::npos) << r.output;

    // The same path now holds a valid font, so the folder is all that can fail. Its parent is
    // absent too: the tool makes a missing last folder, as the sheet test relies on, but not a
    // chain of them.
    std::ofstream(bad_mcm) << mcm_text(256, "01010101");
    r = tool_run(tool_path("varnel-fontmaker"), {"mcm", bad_mcm, "-o", scratch_root_path(&root, "/missing/out")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("missing/out: cannot make the folder"), std::string::npos) << r.output;

    std::string short_page = scratch_root_path(&root, "/short.bin");
    // One byte less than an HD page of 884736, so a check for merely large enough or nearly right
    // would show itself here.
    std::ofstream(short_page) << std::string(884735, '\0');
    r = tool_run(tool_path("varnel-fontmaker"), {"sheet", short_page, scratch_root_path(&root, "/s.png")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("884735 bytes"), std::string::npos) << r.output;
}

// A font FreeType cannot read is named for what it is, with what to give
// instead, never by FreeType's error number.
TEST_F(font_maker, font_files_it_cannot_read_are_named_for_what_they_are) {
    std::ifstream dejavu(DEJAVU, std::ios::binary);
    const std::string real((std::istreambuf_iterator<char>(dejavu)), std::istreambuf_iterator<char>());
    // Makes sure that the 3000 bytes taken below are a real cut of a longer font and not the whole
    // file.
    ASSERT_GT(real.size(), 4000u);
    // The name always ends in .ttf, so the verdict has to come from the content. The PNG signature
    // is built with its length, 8, and followed by more bytes that are no valid picture: the
    // signature alone must be enough.
    struct file_case {
        const char *name;
        std::string content, said;
    } cases[] = {
        {"empty.ttf", "", "empty.ttf: the file is empty"},
        {"notes.ttf", "plain text, not a font\n", "notes.ttf: not a font file"},
        {"cut.ttf", real.substr(0, 3000), "cut.ttf: a TrueType font, but damaged or cut short (3000 bytes)"},
        {"osd.ttf", "MAX7456\n01010101\n", "osd.ttf: a MAX7456 font: use varnel-fontmaker mcm"},
        {"sheet.ttf", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "sheet.ttf: a PNG picture: glyph sheets go to varnel-fontmaker png"},
    };
    for (const file_case &c : cases) {
        const std::string path = scratch_root_path(&root, std::string("/") + c.name);
        std::ofstream(path, std::ios::binary) << c.content;
        tool_result r = tool_run(tool_path("varnel-fontmaker"), {"ttf", path, "-o", dir("/out")});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("FreeType error"), std::string::npos) << r.output;
    }
}

// File names reach the terminal escaped, in what it made and in its errors:
// no escape sequence, bell or line end of a name acts on the terminal.
TEST_F(font_maker, file_names_are_printed_escaped) {
    // The folder's name holds a real escape byte, a bell and a line end. The next string is the
    // same name as it must be printed, with each of them as visible characters: \x1b, \x07 and \n.
    const std::string folder = dir("/\x1b]0;owned\a\nfonts");
    const std::string shown = scratch_root_path(&root, "/\\x1b]0;owned\\x07\\nfonts");
    tool_result made = tool_run(tool_path("varnel-fontmaker"), {"ttf", DEJAVU, "--sd", "-o", folder});
    EXPECT_EQ(made.status, 0) << made.output;
    // The whole output is compared, so the only real line ends are the two that the tool puts
    // after its file names. --sd leaves just the two SD pages.
    EXPECT_EQ(made.output, shown + "/font.bin\n" + shown + "/font_2.bin\n");

    // The bad bytes are now in both the folder and the file name, so one message shows that the
    // full path is escaped.
    const std::string bad = folder + "/\x1b[2Jbad\a.mcm";
    std::ofstream(bad) << "MAX7456\n0101\n";
    tool_result refused = tool_run(tool_path("varnel-fontmaker"), {"mcm", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find(shown + "/\\x1b[2Jbad\\x07.mcm:2: "), std::string::npos) << refused.output;
    // Line ends are not searched for, because the tool's own output contains them. The exact
    // comparison above covers those inside a name.
    for (const std::string &said : {made.output, refused.output}) {
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
        EXPECT_EQ(said.find('\a'), std::string::npos) << said;
    }
}

TEST_F(font_maker, glyph_sheet_round_trip_keeps_every_byte) {
    for (bool hd : {true, false}) {
        font_page_image page = font_page_blank(hd);
        uint32_t x = 12345;
        // A fixed seed gives the same bytes on every run. The unsigned product wraps at 32 bits by
        // definition, and the top byte is used because the low bits of such a generator repeat
        // quickly. The result includes clear pixels with colour in them, which a path that
        // multiplies colour by alpha would lose.
        for (uint8_t &b : page.bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        const std::string bin = scratch_root_path(&root, hd ? "/in_hd.bin" : "/in.bin");
        const std::string png = scratch_root_path(&root, hd ? "/sheet_hd.png" : "/sheet.png");
        std::string error;
        ASSERT_TRUE(font_page_write(bin, page, &error)) << error;
        tool_result r = tool_run(tool_path("varnel-fontmaker"), {"sheet", bin, png});
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string out = scratch_root_path(&root, hd ? "/back_hd" : "/back");  // made by the tool
        // No size is given to the tool, so it must tell HD from SD by the dimensions of the
        // picture.
        r = tool_run(tool_path("varnel-fontmaker"), {"png", png, "-o", out, "-v", "bf"});
        ASSERT_EQ(r.status, 0) << r.output;
        font_page_image back;
        // The variant comes before the size in a file name: font_bf_hd.bin, not font_hd_bf.bin.
        ASSERT_TRUE(font_page_read(out + (hd ? "/font_bf_hd.bin" : "/font_bf.bin"), &back, &error)) << error;
        EXPECT_EQ(back.hd, hd);
        EXPECT_TRUE(back.bytes == page.bytes) << (hd ? "HD" : "SD") << " sheet changed the page";
    }
}

TEST_F(font_maker, sheet_of_other_dimensions_is_refused) {
    rgba_image sheet;
    sheet.width = 384;
    // An HD sheet is 16 x 16 glyphs of 24 x 36 pixels, 384 x 576. One extra row of pixels must be
    // refused and not cropped away.
    sheet.height = 577;
    sheet.pixels.assign(384 * 577 * 4, 0);
    std::string error, png = scratch_root_path(&root, "/odd.png");
    ASSERT_TRUE(png_write_rgba(png, sheet, &error)) << error;
    tool_result r = tool_run(tool_path("varnel-fontmaker"), {"png", png, "-o", dir("/out")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("384 x 577"), std::string::npos) << r.output;
    // The message must also give the dimensions that would have been accepted, not just those
    // found.
    EXPECT_NE(r.output.find("384 x 576 (HD"), std::string::npos) << r.output;
}

// Pixels of one glyph: near-opaque light fill, dark outline, anything else.
struct glyph_ink {
    int fill = 0, outline = 0, other = 0;
};

// Sorts the visible pixels of a glyph by brightness and opacity. Fully clear pixels are counted
// nowhere, so the three counts do not add up to the glyph's area.
glyph_ink ink_of(const font_page_image &page, int glyph) {
    glyph_ink ink;
    for (int y = 0; y < page.glyph_height; ++y)
        for (int x = 0; x < page.glyph_width; ++x) {
            const uint8_t *p = font_page_pixel(&page, glyph, x, y);
            // The limits leave room for smoothed edges. White at alpha 255 is fill and black at
            // alpha 128 is outline, but white at alpha 150 is neither and goes to other.
            if (p[3] >= 200 && p[0] >= 200 && p[1] >= 200 && p[2] >= 200) ++ink.fill;
            else if (p[3] >= 128 && p[0] <= 80 && p[1] <= 80 && p[2] <= 80) ++ink.outline;
            else if (p[3] != 0) ++ink.other;
        }
    return ink;
}

// Compares the whole glyph in one go from its first pixel, which relies on a page storing each
// glyph's rows one after another. Both pages must be of the same size, as the length is taken from
// the first.
bool same_glyph(const font_page_image &a, const font_page_image &b, int glyph) {
    const size_t size = static_cast<size_t>(a.glyph_width) * a.glyph_height * 4;
    return memcmp(font_page_pixel(&a, glyph, 0, 0), font_page_pixel(&b, glyph, 0, 0), size) == 0;
}

// The three entries of a row must belong together: the variant is the tool's option and the file
// name's suffix, the firmware picks the symbol table, and the layout writes that firmware's codes
// to the screen.
const struct {
    const char *variant;
    fc_firmware firmware;
    fc_layout_style layout;
} FIRMWARES[] = {{"bf", fc_firmware::betaflight, fc_layout_style::betaflight},
                 {"inav", fc_firmware::inav, fc_layout_style::inav},
                 {"ardu", fc_firmware::ardupilot, fc_layout_style::ardupilot}};

TEST(truetype_symbols, every_symbol_code_holds_a_white_outlined_glyph_that_is_not_its_letter) {
    if (file_size(DEJAVU) <= 0) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
    for (bool hd : {true, false}) {
        std::string error;
        font_page_image letters[2];
        // With no symbol table every code keeps its plain letter. These two pages are the baseline
        // that the symbol pages are compared with.
        ASSERT_TRUE(truetype_render_pages(DEJAVU, hd, truetype_style{}, nullptr, letters, &error)) << error;
        for (const auto &f : FIRMWARES) {
            const fc_symbol_table table = fc_symbols_of(f.firmware);
            font_page_image pages[2];
            ASSERT_TRUE(truetype_render_pages(DEJAVU, hd, truetype_style{}, &table, pages, &error)) << error;
            for (size_t i = 0; i < table.count; ++i)
                for (int k = 0; k < table.symbols[i].count; ++k) {
                    // One table entry can cover a run of codes: an entry at 0x90 with a count of 3
                    // stands for 0x90, 0x91 and 0x92, and each must have its own ink.
                    const int code = table.symbols[i].code + k;
                    SCOPED_TRACE(testing::Message() << f.variant << (hd ? " HD " : " SD ") << std::hex << code << " "
                                                    << table.symbols[i].name);
                    const fc_symbol &symbol = table.symbols[i];
                    // Blank by meaning (SYM_BLANK), the character itself (Betaflight's
                    // "W"), a logo's cells (some share no letter): checked elsewhere.
                    if (symbol.shape == symbol_shape::logo || symbol.unicode == static_cast<uint32_t>(code) ||
                        (symbol.shape == symbol_shape::none && symbol.unicode == 0 && symbol.text == nullptr))
                        continue;
                    // The high byte of a code is the page and the low byte the glyph on it, so
                    // 0x1D8 is glyph 0xD8 of page 1.
                    const glyph_ink ink = ink_of(pages[code >> 8], code & 0xFF);
                    // Legible over video: a body of white with a dark edge.
                    EXPECT_GE(ink.fill, hd ? 12 : 27);
                    // Both sizes ask for the same share of the glyph: an SD glyph has 1944 pixels
                    // and an HD one 864, 2.25 times fewer, and 12 * 2.25 = 27.
                    EXPECT_GE(ink.outline, hd ? 12 : 27);
                    EXPECT_FALSE(same_glyph(pages[code >> 8], letters[code >> 8], code & 0xFF));
                }
            // Codes no table lists keep the letters.
            int step;
            // Runs over the printable ASCII codes, which are all on page 0. A symbol drawn over an
            // unlisted code would spoil ordinary text on the screen.
            for (int code = 0x20; code <= 0x7E; ++code)
                if (fc_symbol_for_code(table, static_cast<uint16_t>(code), &step) == nullptr) {
                    EXPECT_TRUE(same_glyph(pages[0], letters[0], code)) << f.variant << " letter " << char(code);
                }
        }
    }
}

TEST_F(font_maker, each_firmware_layout_draws_its_most_used_symbols_not_letters) {
    if (file_size(DEJAVU) <= 0) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
    const std::string out = dir("/opt/fonts");
    // "all" makes the plain font and one for each of the three firmwares, each with two pages in
    // two sizes: 16 files, checked by name below.
    tool_result r = tool_run(tool_path("varnel-fontmaker"), {"ttf", DEJAVU, "--variant", "all", "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *name : {"font", "font_bf", "font_inav", "font_ardu"})
        for (const char *page : {".bin", "_2.bin", "_hd.bin", "_hd_2.bin"})
            EXPECT_GT(file_size(out + "/" + name + page), 0) << name << page;

    // The path as the goggles see it, without variant, page or size. The loader adds those from
    // its arguments.
    const std::string prefix = "/opt/fonts/font";
    for (const auto &f : FIRMWARES) {
        SCOPED_TRACE(f.variant);
        int variant;
        // The loader takes the variant as a number, not a name. Number 0 is the plain font, which
        // is used further down.
        ASSERT_TRUE(font_variant_from_name(f.variant, &variant));
        const fc_symbol_table table = fc_symbols_of(f.firmware);
        for (bool hd : {true, false}) {
            SCOPED_TRACE(hd ? "HD" : "SD");
            const int columns = hd ? 60 : 30;
            // The symbol codes the layout writes most over a flight.
            std::map<uint16_t, int> uses;
            // Samples about 192 screens from 0 to 900. The codes come from the simulated layouts,
            // so the test follows what a flight controller layout puts on the screen and not just
            // what the table lists.
            for (double t = 0; t < 900; t += 4.7) {
                character_map map;
                fc_layout_fill_map(&map, f.layout, t, columns, hd ? 22 : 16);
                int step;
                for (uint16_t code : map.cells) {
                    const fc_symbol *s = code != 0 ? fc_symbol_for_code(table, code, &step) : nullptr;
                    // A blank, or a symbol that is its own character, draws as the letter does.
                    if (s == nullptr || s->unicode == code || (s->shape == symbol_shape::none && s->text == nullptr))
                        continue;
                    ++uses[code];
                }
            }
            std::vector<std::pair<int, uint16_t>> ranked;
            // The count is negated so that an ascending sort puts the most used first: counts 9
            // and 5 become -9 and -5. Equal counts fall in order of code, which keeps the choice
            // the same on every run.
            for (const auto &[code, count] : uses) ranked.push_back({-count, code});
            std::sort(ranked.begin(), ranked.end());
            // 40 codes fit in one HD row or two SD rows, well inside either grid.
            if (ranked.size() > 40) ranked.resize(40);
            // Guards against a test that passes because few or no codes were left to look at. Much
            // less is asked of the ArduPilot layout. The cap above must stay at 30 or more.
            ASSERT_GE(ranked.size(), f.firmware == fc_firmware::ardupilot ? 2u : 30u);

            // Those codes drawn by the goggles' renderer with the variant's
            // font and with the plain one.
            character_map map{};
            // Lays the codes out row by row. In SD, with 30 columns, code 35 goes to column 5 of
            // row 1, and the check below finds it again by the same sum.
            for (size_t i = 0; i < ranked.size(); ++i)
                map.cells[character_map_index(static_cast<int>(i % columns), static_cast<int>(i / columns))] =
                    ranked[i].second;
            std::vector<uint8_t> drawn[2];
            // drawn[0] is the variant's font and drawn[1] the plain one, from the same map, so a
            // difference can only come from the glyphs.
            for (int plain = 0; plain < 2; ++plain) {
                // The SD grid is 30 * 36 = 1080 pixels wide and sits centred in the 1440, which
                // gives the offset of 180 on the left.
                display_mode mode = hd ? display_mode{60, 22, 24, 36, 0, 0, nullptr, nullptr}
                                       : display_mode{30, 15, 36, 54, 180, 0, nullptr, nullptr};
                const int v = plain ? 0 : variant;
                ASSERT_EQ(load_font_page(prefix.c_str(), &mode.font_page_0, 0, hd, v), 0);
                // Page 1 is needed as well, because symbol codes can lie above 0xFF.
                ASSERT_EQ(load_font_page(prefix.c_str(), &mode.font_page_1, 1, hd, v), 0);
                drawn[plain].assign(FRAMEBUFFER_BYTES, 0xFF);
                draw_character_map(&mode, drawn[plain].data(), map.cells);
                // The pages are released only after drawing, since the renderer reads the glyphs
                // from them. Each round loads its own pair.
                font_page_release(&mode.font_page_0);
                font_page_release(&mode.font_page_1);
            }
            // The same two grids again without pages: cell_box only needs the offsets and the
            // glyph size.
            const display_mode geometry = hd ? display_mode{60, 22, 24, 36, 0, 0, nullptr, nullptr}
                                             : display_mode{30, 15, 36, 54, 180, 0, nullptr, nullptr};
            const std::vector<uint8_t> empty(static_cast<size_t>(geometry.glyph_width) * geometry.glyph_height * 4,
                                             0xFF);
            for (size_t i = 0; i < ranked.size(); ++i) {
                const int x = static_cast<int>(i % columns), y = static_cast<int>(i / columns);
                const std::vector<uint8_t> symbol = cell_box(drawn[0], geometry, x, y);
                EXPECT_NE(symbol, empty) << "code 0x" << std::hex << ranked[i].second << " is empty";
                // Differing from an empty cell is not enough: a font without the symbols would
                // show a letter here, and that is the mistake this catches.
                EXPECT_NE(symbol, cell_box(drawn[1], geometry, x, y))
                    << "code 0x" << std::hex << ranked[i].second << " is the letter";
            }
        }
    }
}

TEST_F(font_maker, symbol_sheet_shows_each_code_beside_the_reference_font) {
    if (file_size(DEJAVU) <= 0) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
    if (file_size(shared_fonts() + "/betaflight_default.mcm") <= 0)
        GTEST_SKIP() << "no real .mcm files at " << shared_fonts();
    const std::string png = scratch_root_path(&root, "/bf.png");
    tool_result r = tool_run(tool_path("varnel-fontmaker"),
                             {"symbols", DEJAVU, png, "--variant", "bf", "--compare",
                              shared_fonts() + "/betaflight_default.mcm"});
    ASSERT_EQ(r.status, 0) << r.output;
    rgba_image sheet;
    std::string error;
    ASSERT_TRUE(png_read_rgba(png, &sheet, &error)) << error;
    // The made SD glyph and the reference's glyph of the crosshair's centre
    // both leave their marks on the grey in their places.
    const fc_symbol_table table = fc_symbols_of(fc_firmware::betaflight);
    // The sheet gives each code a cell of its own, so the place of the centre is the sum of the
    // counts of the entries before it, not its index in the table.
    int n = 0;
    for (size_t i = 0; i < table.count && table.symbols[i].code != bf_sym::AH_CENTER; ++i) n += table.symbols[i].count;
    // Cells fill row by row below the title. The glyphs start 4 pixels inside the cell, with the
    // label's room above them.
    const int left = (n % SYMBOL_SHEET_COLUMNS) * SYMBOL_SHEET_CELL_W + 4,
              top = SYMBOL_SHEET_TITLE_H + (n / SYMBOL_SHEET_COLUMNS) * SYMBOL_SHEET_CELL_H + SYMBOL_SHEET_GLYPH_TOP;
    // Counts the bright pixels in a box w wide and 54 high, the height of an SD glyph. The limit
    // of 200 is meant to leave out the grey behind the glyphs.
    auto marked = [&](int x0, int w) {
        int bright = 0;
        for (int y = top; y < top + 54; ++y)
            for (int x = x0; x < x0 + w; ++x) bright += sheet.pixels[(static_cast<size_t>(y) * sheet.width + x) * 4] > 200;
        return bright;
    };
    EXPECT_GT(marked(left, 36), 20) << "made SD glyph";
    // The reference stands 70 pixels to the right, past the SD glyph (36 wide) and the HD one (24
    // wide).
    EXPECT_GT(marked(left + 70, 36), 20) << "reference glyph";

    // Whole names, however long: every label's lines fit a cell and give the name back.
    for (fc_firmware firmware : {fc_firmware::betaflight, fc_firmware::inav}) {
        const fc_symbol_table symbols = fc_symbols_of(firmware);
        for (size_t i = 0; i < symbols.count; ++i) {
            // The + 4 drops the first four characters of the name, so SYM_BLANK gives BLANK. The
            // text before and after it makes the label as long as one with a code and a number.
            const std::string label = std::string("1D8 ") + (symbols.symbols[i].name + 4) + " 39";
            std::vector<std::string> lines;
            ASSERT_TRUE(symbol_sheet_label_lines(DEJAVU, label, SYMBOL_SHEET_CELL_W - 6, &lines, &error)) << error;
            std::string joined;
            for (const std::string &line : lines) {
                int w, h;
                std::vector<int> mask;
                // Each line is measured by drawing it at the label's size, so the check does not
                // trust the splitter's own idea of the width.
                ASSERT_TRUE(truetype_text_mask(DEJAVU, line, SYMBOL_SHEET_LABEL_SIZE, &w, &h, &mask, &error));
                EXPECT_LE(w, SYMBOL_SHEET_CELL_W - 6) << line;
                joined += line;
            }
            // The lines joined without anything between them must give the label back, so a break
            // may not drop or add even a space.
            EXPECT_EQ(joined, label);
            EXPECT_LE(lines.size(), 3u) << label;
        }
    }
    // The title is not cut: the sheet is as wide as it needs.
    r = tool_run(tool_path("varnel-fontmaker"),
                 {"symbols", DEJAVU, png, "--variant", "ardu", "--compare", shared_fonts() + "/betaflight_default.mcm",
                  "--compare-as", "bf"});
    // The reference font is for another firmware here, so its glyphs are matched by meaning
    // through --compare-as and not by equal codes.
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(png_read_rgba(png, &sheet, &error)) << error;
    int title_w, title_h;
    std::vector<int> title_mask;
    // Draws the expected title by itself to learn its width. The sheet must be at least that wide
    // plus 8 pixels of margin, even if its columns need less.
    ASSERT_TRUE(truetype_text_mask(DEJAVU,
                                   "ardu symbols from DejaVuSansMono-Bold.ttf: SD, HD, then betaflight_default.mcm (bf "
                                   "codes of the same meaning)",
                                   16, &title_w, &title_h, &title_mask, &error));
    EXPECT_GE(sheet.width, title_w + 8);

    r = tool_run(tool_path("varnel-fontmaker"), {"symbols", DEJAVU, png, "--variant", "ultra"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("--variant bf, inav or ardu"), std::string::npos) << r.output;
    // No symbol table is known for ultra: plain letters under its name would pass for its font.
    const std::string out = dir("/ultra");
    r = tool_run(tool_path("varnel-fontmaker"), {"ttf", DEJAVU, "--variant", "ultra", "-o", out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("no symbol table is known for ultra"), std::string::npos) << r.output;
    // The refusal must come before anything is written, so no file with ultra's name is left for
    // the goggles to load.
    EXPECT_EQ(file_size(out + "/font_ultra_hd.bin"), -1);
}

}  // namespace
