// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-osd on files made here and on a real INAV stream: info and check on
// sound and damaged files (counters out of order, a huge sparse file, cells
// the grid does not show, elements FakeHD splits), rendering read back cell
// by cell against the records, blank rectangles, GPS and plus-code hiding,
// refused geometry, the goggles' record selection for video frames, burning
// folders (clips whose OSD and video disagree) and finding fonts unasked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/character_map.h"
#include "common/msp.h"
#include "overlay/fakehd.h"
#include "sim/fc_layouts.h"
#include "tests/common/capture_screens.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/osd_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/files/png_io.h"
#include "tools/files/tool_child.h"
#include "tools/fonts/font_page.h"
#include "tools/osd/osd_clip_length.h"
#include "tools/osd/osd_fakehd_split.h"
#include "tools/osd/osd_file.h"
#include "tools/osd/osd_render.h"

namespace {

// The code drawn in cell (x, y) of a rendered HD picture, -1 when the box
// is not one glyph colour, 0 when it is transparent.
int code_in_cell(const rgba_image &image, int x, int y) {
    const uint8_t *first = &image.pixels[((y * 36) * image.width + x * 24) * 4];
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 24; ++c)
            if (memcmp(&image.pixels[((y * 36 + r) * image.width + x * 24 + c) * 4], first, 4) != 0) return -1;
    // Opacity alone decides here, whatever the colour bytes hold. An empty cell and a fully
    // transparent glyph therefore both read as 0.
    if (first[3] == 0) return 0;
    // The coded test fonts mark their glyphs with full opacity and blue 7. Any other colour, such
    // as a picture background or a blended edge, is reported as no glyph instead of being read as
    // a wrong code.
    if (first[3] != 255 || first[2] != 7) return -1;
    // Red holds the low byte of the code and green 150 marks the second page: red 44 with green
    // 150 is 256 + 44 = 300, red 44 with any other green is 44. Codes above 511 cannot come back
    // whole, since just one page bit is kept.
    return (first[1] == 150 ? 256 : 0) + first[0];
}

// Gives the tests below their suite name, and is the base that osd_tool_fake_ffmpeg extends
// further down.
class osd_tool : public osd_tool_fixture {};

// Three HD screens with counters 60, 120 and 180, one second apart. Each fills a third of the
// cells, and the pattern shifts by one cell from record to record, so a frame drawn from the wrong
// record cannot match. Cell (1, 2) of record 0 gets 1 * 22 + 2 = 24; in record 1 it is empty,
// because (1 + 2 + 1) % 3 is 1.
std::vector<record> three_records() {
    std::vector<record> records(3);
    for (int k = 0; k < 3; ++k) {
        records[k].counter = static_cast<uint32_t>(60 * (k + 1));
        records[k].map = {};
        // The modulo keeps codes below 1024: column 50, row 1 of record 0 would be 1101 and
        // becomes 77. Codes on both font pages and beyond 511 occur, which the rendering test
        // needs.
        for (int x = 0; x < 60; ++x)
            for (int y = 0; y < 22; ++y)
                if ((x + y + k) % 3 == 0) records[k].map.cells[character_map_index(x, y)] = static_cast<uint16_t>((x * 22 + y + k * 7) % 1024);
    }
    return records;
}

TEST_F(osd_tool, info_reports_geometry_variant_records_and_duration) {
    // The expected duration is the distance between the first and last counter at 60 counts a
    // second: (180 - 60) / 60 = 2.00 s. The time before the first record does not count.
    tool_result r = osd({"info", write("a.osd", osd_bytes(HD_CONFIG, three_records()))});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *line : {"60 x 22 cells of 24 x 36 pixels at (0, 0), the HD mode", "font variant: 2 (inav)",
                             "records: 3\n", "counters: 60 to 180", "duration: 2.00 s"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// Each damaged file is a sound one with one thing changed, so the message can be tied to that
// change. The offsets rest on the layout of the file: an 18 byte header whose bytes 9 to 17 are
// the grid's configuration, then records of 2648 bytes.
TEST_F(osd_tool, check_tells_sound_files_from_damaged_ones) {
    std::string good = osd_bytes(SD_CONFIG, three_records());
    // Copied before the edit, because good itself is still used for the sound, the cut and the
    // cell count cases.
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string huge = osd_bytes(HD_CONFIG, three_records());
    huge[9] = static_cast<char>(200);  // 200 columns
    std::string beyond = osd_bytes(SD_CONFIG, three_records());
    beyond[14] = 1;  // x offset 180 + 256: 436 + 30 x 36 > 1440
    std::string bad_count = good;
    // Record 1 starts at 18 + 2648, and its cell count follows the 4 byte counter. The count 1320
    // is 0x0528, stored low byte first, so writing 1 over the 0x28 gives 0x0501 = 1281, the number
    // the message must name. A record is 4 + 4 + 1320 * 2 = 2648 bytes.
    bad_count[18 + 2648 + 4] = 1;
    struct {
        const char *what;
        std::string bytes;
        int status;
        const char *message;
    } cases[] = {
        {"sound", good, 0, ": ok"},
        {"cut last record", good + std::string(100, '\0'), 1, "last record cut: 100 of 2648 bytes (record 3)"},
        {"bad magic", bad_magic, 1, "bad magic"},
        {"version 2", osd_bytes(SD_CONFIG, three_records(), 2), 1, "unsupported format version 2"},
        {"cut header", good.substr(0, 10), 1, "header cut: 10 of 18 bytes"},
        {"grid beyond the map", huge, 1, "larger than the 60 x 22"},
        {"grid beyond the framebuffer", beyond, 1, "beyond the 1440 x 810"},
        {"cell count", bad_count, 1, "record 1: cell count 1281, expected 1320"},
    };
    // The cases share one file name, each write replacing the file of the case before, so a run
    // must finish before the next one is written.
    for (const auto &c : cases) {
        tool_result r = osd({"check", write("c.osd", c.bytes)});
        // Status 0 stands for a sound file and 1 for a damaged one. The message is checked as
        // well, since status 1 alone would not show that the intended damage was found.
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
}

// Cells outside the grid are a warning and not damage: both commands name them, and check still
// exits with 0. Rows lost at the bottom are reported one by one with their columns, columns lost
// at the right are gathered over the rows they occur in.
TEST_F(osd_tool, info_and_check_name_the_cells_the_recorded_grid_does_not_show) {
    // The order is columns, rows, glyph width, glyph height, x offset, y offset and font variant,
    // with the offsets as two bytes, low one first. The grid is 50 * 24 = 1200 pixels wide and
    // starts at 120, which leaves 120 on the right of the 1440.
    constexpr uint8_t MODE_50X18_CONFIG[9] = {50, 18, 24, 36, 120, 0, 80, 0, 1};
    // A PAL layout (30 x 16) and an HD one (60 x 22) in every record, the
    // PAL one's bottom row in the first record only.
    std::vector<record> pal(2), hd(1);
    // Both records carry counter 0, and check is expected to pass the file: equal counters do not
    // count as out of order.
    for (record &r : pal) r = {0, {}};
    pal[0].map.cells[character_map_index(1, 15)] = 'B';
    // Eight neighbouring columns must be reported as the range 22-29, while the single cell in
    // column 1 stands by itself before it.
    for (int x = 22; x <= 29; ++x) pal[0].map.cells[character_map_index(x, 15)] = 'T';
    // This cell lies inside the SD grid, so the second record loses nothing and the report must
    // say 1 of 2 records.
    pal[1].map.cells[character_map_index(3, 3)] = 'A';
    hd[0] = {0, {}};
    // The two cells beyond column 49 stand in rows 4 and 0, and the report must list the rows in
    // rising order. The cell at (10, 19) is inside the 50 columns but below the 18 rows, so it
    // belongs to the row report.
    hd[0].map.cells[character_map_index(52, 4)] = 'R';
    hd[0].map.cells[character_map_index(59, 0)] = 'R';
    hd[0].map.cells[character_map_index(10, 19)] = 'L';
    struct {
        const char *what;
        std::string bytes;
        std::vector<std::string> lines;  // none: nothing is lost
    } cases[] = {
        {"PAL row 15 in the SD grid", osd_bytes(SD_CONFIG, pal),
         {"cells outside the grid in 1 of 2 records:",
          "row 15 (the 16th), columns 1, 22-29: not shown in the SD grid of 15 rows: move these elements up, or use "
          "FakeHD"}},
        {"HD layout in the 50 x 18 grid", osd_bytes(MODE_50X18_CONFIG, hd),
         {"row 19 (the 20th), column 10: not shown in the 50 x 18 grid of 18 rows: move these elements up",
          "columns 52, 59 (in rows 0, 4): not shown in the 50 x 18 grid of 50 columns: move these elements left"}},
        {"HD layout in the HD grid", osd_bytes(HD_CONFIG, hd), {}},
    };
    for (const auto &c : cases) {
        std::string file = write("g.osd", c.bytes);
        tool_result info = osd({"info", file});
        tool_result check = osd({"check", file});
        EXPECT_EQ(info.status, 0) << c.what << "\n" << info.output;
        EXPECT_EQ(check.status, 0) << c.what << ": a sound file\n" << check.output;
        // info prints the same lines as check, but check puts "warning: " before each of them.
        for (const std::string &line : c.lines) {
            EXPECT_NE(info.output.find(line), std::string::npos) << c.what << "\n" << info.output;
            EXPECT_NE(check.output.find("warning: " + line), std::string::npos) << c.what << "\n" << check.output;
        }
        // The same HD records in the grid they were made for must raise nothing, which shows that
        // the warnings depend on the recorded grid and not on the cells alone.
        if (c.lines.empty()) {
            EXPECT_EQ(info.output.find("outside the grid"), std::string::npos) << info.output;
            EXPECT_EQ(check.output.find("warning"), std::string::npos) << check.output;
        }
    }
}

// Draws every record with fonts whose glyph colours encode their own number, then decodes each
// cell of the pictures and compares it with the record. Without --fps there is one picture per
// record, numbered from 0.
TEST_F(osd_tool, rendered_frames_read_back_as_the_records) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    std::vector<record> records = three_records();
    std::string file = write("r.osd", osd_bytes(HD_CONFIG, records));
    // Two jobs share the three records, so the test also covers pictures that are written out of
    // turn: each must still get the number of its own record.
    tool_result r = osd({"render", file, "-o", root.path + "/frames", "--fonts", root.path + "/fonts", "-j", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (int k = 0; k < 3; ++k) {
        rgba_image image;
        std::string error;
        char name[64];
        snprintf(name, sizeof name, "/frames/frame_%06d.png", k);
        ASSERT_TRUE(png_read_rgba(root.path + name, &image, &error)) << error;
        ASSERT_EQ(image.width, 1440);
        ASSERT_EQ(image.height, 810);
        int mismatches = 0;
        for (int x = 0; x < 60; ++x)
            for (int y = 0; y < 22; ++y) {
                uint16_t code = records[k].map.cells[character_map_index(x, y)];
                // Codes above 255 draw from the second page with their low byte alone. Code 600 is
                // expected as 256 + (600 & 255) = 344, the glyph that 344 itself would draw.
                int expected = code > 255 ? 256 + (code & 255) : code;
                // The count rises with each wrong cell, but just the first four are printed. A
                // font that fails to load would otherwise give hundreds of lines per picture.
                if (code_in_cell(image, x, y) != expected && ++mismatches < 5)
                    ADD_FAILURE() << "record " << k << " cell " << x << "," << y << " code " << code << " drew "
                                  << code_in_cell(image, x, y);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// A blank rectangle is given as column, row, width and height in cells, and the option may be
// repeated. Blanked cells must show the plain background, and the cells around them must be
// untouched.
TEST_F(osd_tool, blank_rectangles_and_background) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0);
    std::vector<record> records(1);
    records[0].counter = 5;
    records[0].map = {};
    // Every cell holds a glyph, so a cell that shows the background can only have been blanked.
    for (uint16_t &c : records[0].map.cells) c = 'A';
    std::string file = write("b.osd", osd_bytes(HD_CONFIG, records));
    // Here -f names a path prefix, fonts/font, and not a folder. The file asks for the INAV
    // variant while fonts of variant 0 alone were written, so the tool must fall back to the plain
    // font and say so.
    tool_result r = osd({"render", file, "-o", root.path + "/frames", "-f", root.path + "/fonts/font", "--blank",
                         "10,2,5,3", "--blank", "0,21,60,1", "-b", "203040"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("no file of the variant, plain font used"), std::string::npos) << r.output;
    rgba_image image;
    std::string error;
    ASSERT_TRUE(png_read_rgba(root.path + "/frames/frame_000000.png", &image, &error)) << error;
    // Takes the pixel one step in from the cell's corner. It points into image, so it may be used
    // only after the picture was read.
    auto pixel = [&](int x, int y) { return &image.pixels[((y * 36 + 1) * 1440 + x * 24 + 1) * 4]; };
    const uint8_t background[4] = {0x20, 0x30, 0x40, 255};
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 22; ++y) {
            // 10,2,5,3 covers columns 10 to 14 and rows 2 to 4, the far ends not included.
            // 0,21,60,1 covers the whole last row.
            bool blank = (x >= 10 && x < 15 && y >= 2 && y < 5) || y == 21;
            if (blank)
                EXPECT_EQ(memcmp(pixel(x, y), background, 4), 0) << x << "," << y;
            else
                EXPECT_EQ(pixel(x, y)[0], 'A') << x << "," << y;
        }
    EXPECT_EQ(memcmp(&image.pixels[(800 * 1440 + 5) * 4], background, 4), 0) << "below the grid";

    // In turn: a number missing, a rectangle that ends at column 55 + 6 = 61 of 60, a width of
    // zero, and text for numbers. They are mistakes in the command line, which give status 2,
    // where a file that cannot be drawn gives 1.
    for (const char *bad : {"10,2,5", "55,0,6,1", "0,0,0,1", "a,b,c,d"}) {
        r = osd({"render", file, "-o", root.path + "/x", "--blank", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.output.find("blank rectangle"), std::string::npos) << r.output;
    }
}

// Each file fails for another reason, and the tool must name it and exit with 1. The fonts written
// are for the HD cell size, which is why a sound SD file is refused as well.
TEST_F(osd_tool, render_refuses_what_it_cannot_draw) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0);
    std::string huge = osd_bytes(HD_CONFIG, three_records());
    // Byte 10 is the number of rows. One row more than the map's 22 is enough to be refused.
    huge[10] = 23;  // 23 rows
    struct {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"too many rows", huge, "larger than the 60 x 22"},
        {"bad magic", "NOTOSD" + huge.substr(6), "bad magic"},
        {"no records", osd_bytes(HD_CONFIG, {}), "no records"},
        {"SD without SD fonts", osd_bytes(SD_CONFIG, three_records()), "no SD font file found"},
    };
    for (const auto &c : cases) {
        // -f is given the folder itself here, while the test above gives it a path prefix; both
        // forms are accepted.
        tool_result r = osd({"render", write("x.osd", c.bytes), "-o", root.path + "/out", "-f", root.path + "/fonts"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
}

TEST_F(osd_tool, video_frames_are_refused_for_counters_beyond_any_recording) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0);
    std::vector<record> records(1);
    // At 60 counts a second this is 71,582,788 seconds, and --fps 30 would turn it into more than
    // two billion frames. The refusal therefore has to come before any frame is drawn.
    records[0].counter = 0xFFFFFFF0u;  // a damaged counter must not plan billions of frames
    records[0].map = {};
    std::string file = write("h.osd", osd_bytes(HD_CONFIG, records));
    tool_result r = osd({"render", file, "-o", root.path + "/out", "-f", root.path + "/fonts", "--fps", "30"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("more than any recording"), std::string::npos) << r.output;
}

TEST_F(osd_tool, alpha_video_through_ffmpeg) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    std::string movie = root.path + "/-osd.mov";  // a name ffmpeg would take for an option
    tool_result r = osd({"render", write("v.osd", osd_bytes(HD_CONFIG, three_records())), "-o", movie, "-f",
                         root.path + "/fonts", "--fps", "5"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The probe prints bare key=value lines. pix_fmt is compared by its beginning, yuva, so that
    // any bit depth or chroma layout with an alpha channel will do.
    tool_result probe = tool_run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=pix_fmt,width,height",
                                                      "-of", "default=noprint_wrappers=1", "file:" + movie});
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("width=1440"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("height=810"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("pix_fmt=yuva"), std::string::npos) << "no alpha channel: " << probe.output;
}

// Checks the drawing itself without the tool around it: every one of the 1440 x 810 pixels is
// worked out here a second time from the font pages and compared, once with a transparent
// background and once with a solid one.
TEST(osd_render_cells, every_pixel_follows_the_glyph_bytes) {
    scratch_root root;
    scratch_root_create(&root);
    unsetenv("VARNEL_ROOT");  // the page is named by its path on this machine
    // Pages whose pixels all differ: colour bytes from glyph, place and page,
    // opacity through every value.
    write_hd_fonts(root.path, 0, [](int page, int g, int x, int y, uint8_t *px) {
        // The casts let each sum wrap at 256. Since place, glyph and page all enter, a glyph drawn
        // one pixel off, from the wrong page or with colour bytes swapped gives differing pixels.
        px[0] = static_cast<uint8_t>(g + x);
        px[1] = static_cast<uint8_t>(y * 7 + page);
        px[2] = static_cast<uint8_t>(g * 3 + y);
        px[3] = static_cast<uint8_t>(x * 11 + y * 5 + g);
    });
    // About a quarter of the cells stay empty, and the others get codes up to 599. That covers
    // both pages and the codes from 512 on, of which the low byte counts.
    character_map map{};
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 22; ++y)
            if ((x * 5 + y) % 4 != 0) map.cells[character_map_index(x, y)] = static_cast<uint16_t>((x * 37 + y * 11) % 600);
    osd_renderer renderer;
    std::string note, error;
    // The page pointers in renderer.mode are read by the comparison below, so preparing has to
    // succeed before anything else and the renderer must stay alive through both passes.
    ASSERT_TRUE(osd_renderer_prepare(&renderer, HD_MODE_GEOMETRY, 0, {root.path + "/font"}, &note, &error)) << error;
    std::vector<uint8_t> framebuffer(1440 * 810 * 4);
    // Both passes use the same framebuffer, so the second one starts from whatever the first left
    // in it. Anything not drawn anew would show up as wrong pixels.
    for (bool transparent : {true, false}) {
        renderer.transparent = transparent;
        const uint8_t background[3] = {0x20, 0x90, 0xF0};
        memcpy(renderer.background, background, 3);
        rgba_image image;
        osd_render_cells(&renderer, map.cells, framebuffer.data(), &image);
        ASSERT_EQ(image.pixels.size(), 1440u * 810u * 4u);
        int wrong = 0;
        for (int line = 0; line < 810; ++line)
            for (int column = 0; column < 1440; ++column) {
                // In a transparent picture an untouched pixel is white with opacity 0. Its colour
                // is compared too, although it cannot be seen.
                uint8_t want[4] = {255, 255, 255, 0};  // nothing drawn
                int x = column / 24, y = line / 36;
                // 810 lines are 22 rows of 36 and 18 lines more. For those y becomes 22, which is
                // outside the map, so they are taken as empty without looking up a cell.
                uint16_t code = y < 22 ? map.cells[character_map_index(x, y)] : 0;
                if (code != 0) {
                    // A page holds its glyphs one after the other, each 24 * 36 pixels of 4 bytes,
                    // line by line. Code 300 is glyph 44 of page 1, so its first pixel is at byte
                    // 44 * 864 * 4 = 152064.
                    const uint8_t *page = code > 255 ? renderer.mode.font_page_1 : renderer.mode.font_page_0;
                    memcpy(want, page + ((code & 255) * 24 * 36 + (line % 36) * 24 + column % 24) * 4, 4);
                }
                if (!transparent) {
                    // The mix is rounded to the nearest value by adding 127 before the division.
                    // Colour 100 with opacity 128 over background 32 gives (12800 + 4064 + 127) /
                    // 255 = 66. The renderer must round in the same way, since the comparison is
                    // exact.
                    for (int k = 0; k < 3; ++k)
                        want[k] = static_cast<uint8_t>((want[k] * want[3] + background[k] * (255 - want[3]) + 127) / 255);
                    // Set after the loop, because the mixing above still needs the glyph's own
                    // opacity.
                    want[3] = 255;
                }
                if (memcmp(&image.pixels[(static_cast<size_t>(line) * 1440 + column) * 4], want, 4) != 0 && ++wrong < 5)
                    ADD_FAILURE() << (transparent ? "transparent" : "background") << " pixel " << column << "," << line;
            }
        EXPECT_EQ(wrong, 0);
    }
    // The release comes after the last comparison, which still reads the font pages through
    // renderer.mode.
    osd_renderer_release(&renderer);
    scratch_root_remove(&root);
}

// The target is the video's time in counts less 45: 1000 ms is 60 - 45 = 15. The record shown is
// the last one not past the target, and a counter equal to it counts, as 300 does. Before the
// first counter, and with no records at all, the answer is 0. With 100, 200, 50, 300 and target
// 150 it is record 0: the 50 that follows the 200 is not picked.
TEST(osd_playback_rule, selects_the_record_the_goggles_show) {
    struct {
        std::vector<uint32_t> counters;
        int64_t target;
        uint64_t record;
    } cases[] = {
        {{10, 20, 30}, osd_playback_target(0), 0},     // T = -45
        {{10, 20, 30}, osd_playback_target(1000), 0},  // T = 15
        {{100, 200, 300}, 300, 2},
        {{100, 200, 300}, 250, 1},
        {{100, 200, 50, 300}, 150, 0},
        {{}, 100, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(osd_select_record(c.counters.data(), c.counters.size(), c.target), c.record) << c.target;
    EXPECT_EQ(osd_playback_target(1000), 15);
}

}  // namespace

// ---- GPS hiding, burning into videos, folders of clips ----

namespace {

// Writes text into row y of map from column x, one code per character.
void put_text(character_map *map, int x, int y, const std::string &text) {
    // The cast to uint8_t matters for symbols from 0x80 on: where char is signed, 0x89 would
    // otherwise become the code 0xFF89. Text must end within the 60 columns, since the row's end
    // is not checked here.
    for (size_t i = 0; i < text.size(); ++i)
        map->cells[character_map_index(x + static_cast<int>(i), y)] = static_cast<uint8_t>(text[i]);
}

// Covers the two ways a coordinate is found. A known symbol empties itself and what follows,
// padding included, up to 12 cells or a space after the number. Without a known symbol, a number
// counts by its shape: one to three digits, a point and at least five decimals, with an optional
// sign, standing free of longer runs of digits and points.
TEST(osd_hide_gps, empties_the_symbol_and_the_number_after_it) {
    const osd_gps_symbols bf = osd_gps_symbols_for(1);
    // The symbol and its digits are separate literals, because a hex escape takes in every hex
    // digit that follows: in one literal the 4 of 47 would become part of the escape.
    struct {
        const char *what;
        std::string row;       // row 5 from column 2
        std::string expected;  // '_' where a cell must end up empty
        osd_gps_symbols symbols;
    } cases[] = {
        {"Betaflight latitude, then nothing", "\x89" "47.1234567", "___________", bf},
        {"longitude, then a space and another element", "\x98" "-8.1234567 12V", "___________ 12V", bf},
        {"INAV's padding before the number", "\x03" "  7.1234567", "____________", osd_gps_symbols_for(2)},
        {"at most 12 cells", "\x89" "123456789012345", "____________2345", bf},
        {"ArduPilot's own font", "\xA6" "1.5 \xA7" "2.5", "____ ____", osd_gps_symbols_for(3)},
        {"another font's symbol is kept", "\x03" "47.12", "\x03" "47.12", bf},
        {"a file without a variant uses Betaflight's", "\x89" "1.0", "____", osd_gps_symbols_for(0)},
        // Symbols the table does not know: the numbers go by their shape.
        {"unknown symbol, number kept by shape", "\x1F" "52.5219100", "\x1F" "__________", bf},
        {"negative, five decimals", "\x1F" "-13.40634 6", "\x1F" "_________ 6", bf},
        {"three digits before the point", "152.1234567", "___________", bf},
        {"plus sign", "+1.12345", "________", bf},
        {"four decimals are no coordinate", "12.3456", "12.3456", bf},
        {"four digits before the point", "1234.56789", "1234.56789", bf},
        {"inside a longer run", "1.2.34567", "1.2.34567", bf},
        {"voltage and distance", "16.4V 1520.5M", "16.4V 1520.5M", bf},
    };
    for (const auto &c : cases) {
        character_map map{};
        put_text(&map, 2, 5, c.row);
        // The symbol stands in column 58 and the digit in column 59, the last of the row. The
        // search has room for 12 cells but must stop there.
        put_text(&map, 58, 7, "\x89" "9");  // at the row's end: never into the next row
        // Code 0x189 has the low byte of Betaflight's latitude symbol but lies on the second page.
        // Comparing low bytes alone would empty it by mistake.
        map.cells[character_map_index(2, 6)] = 0x100 | 0x89;  // the same code on page 1 is no symbol
        // The function reads map and writes to out, so out starts as a copy: cells that are left
        // alone must still hold their codes when they are compared.
        character_map out = map;
        osd_gps_found found = osd_hide_gps(map.cells, c.symbols, out.cells);
        int emptied_in_row = 0;
        for (char e : c.expected) emptied_in_row += e == '_';
        // Besides the underscores of the row, a table with latitude 0x89 also empties the symbol
        // and digit at the end of row 7. For the first case that makes 11 + 2 = 13. With the other
        // tables that 0x89 is no symbol, and a lone 9 has no coordinate's shape.
        EXPECT_EQ(found.cells_emptied, emptied_in_row + (c.symbols.latitude == 0x89 ? 2 : 0)) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            uint16_t want = c.expected[i] == '_' ? 0 : static_cast<uint8_t>(c.expected[i]);
            EXPECT_EQ(out.cells[character_map_index(2 + static_cast<int>(i), 5)], want) << c.what << " cell " << i;
        }
        bool bf_table = c.symbols.latitude == 0x89;
        // A single digit goes when it follows a known symbol and stays when it does not.
        EXPECT_EQ(out.cells[character_map_index(59, 7)], bf_table ? 0 : '9') << c.what;
        EXPECT_EQ(out.cells[character_map_index(2, 6)], 0x189) << c.what;
    }
}

// The same screen is read with two symbol tables. symbols counts the known symbols that were
// found, shaped_alone the numbers recognised by shape with no known symbol before them. The second
// figure is what the tool's warning about a wrong font variant rests on.
TEST(osd_hide_gps, tells_symbols_from_numbers_found_by_shape_alone) {
    character_map map{};
    put_text(&map, 1, 20, "\x89" "52.5219100");  // Betaflight's symbols in an INAV file
    put_text(&map, 20, 20, "\x98" "13.4063370");
    put_text(&map, 40, 20, "\x04" "33");  // INAV's longitude code, here the throttle
    character_map out = map;
    // With INAV's table the one symbol found is 0x04, which here stands before a throttle value
    // and is emptied along with it. The two real coordinates are found by their shape.
    osd_gps_found found = osd_hide_gps(map.cells, osd_gps_symbols_for(2), out.cells);
    EXPECT_EQ(found.symbols, 1);
    EXPECT_EQ(found.shaped_alone, 2);
    // The numbers start one cell after their symbols and have 10 characters each, so they fill
    // columns 2 to 11 and 21 to 30.
    for (int x = 2; x <= 11; ++x) EXPECT_EQ(out.cells[character_map_index(x, 20)], 0) << x;
    for (int x = 21; x <= 30; ++x) EXPECT_EQ(out.cells[character_map_index(x, 20)], 0) << x;
    // The second call reads map again, which the first did not change. Just its counts are looked
    // at, because out is already emptied from the call before.
    found = osd_hide_gps(map.cells, osd_gps_symbols_for(1), out.cells);
    EXPECT_EQ(found.symbols, 2);
    EXPECT_EQ(found.shaped_alone, 0) << "numbers behind the variant's symbols are no stray coordinates";
}

// HD pages of the variant in which every glyph but 0 and the space is opaque
// white, so that a burned frame shows, cell by cell, whether anything is drawn.
void write_white_fonts(const std::string &directory, int variant) {
    write_hd_fonts(directory, variant, [](int page, int g, int, int, uint8_t *px) {
        // The two blank glyphs are on page 0. Glyph 0 of page 1, which is code 256, is white like
        // the others.
        if (page != 0 || (g != 0 && g != ' ')) memset(px, 255, 4);
    });
}

// A black 480 x 270 video of the given length at 5 frames a second: a third
// of the OSD's size, so that the burned copy has cells of 8 x 12 pixels.
void write_black_video(const std::string &path, const char *seconds) {
    // The length is passed as text because it goes straight into the filter's description. A
    // failed ASSERT leaves this helper only; the calling test goes on and fails later for want of
    // the video.
    tool_result r = tool_run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                 std::string("color=black:size=480x270:rate=5:duration=") + seconds,
                                                 "-pix_fmt", "yuv420p", "-preset", "ultrafast", "file:" + path});
    ASSERT_EQ(r.status, 0) << r.output;
}

// The mean brightness of each HD cell of the video's frame at the position.
std::vector<int> cell_brightness(const std::string &video, const char *position) {
    // The frame comes as raw grey, one byte a pixel, on the standard output. With -ss before -i
    // ffmpeg seeks in the input first and then hands over the first frame from that position.
    tool_result r = tool_run("/usr/bin/ffmpeg", {"-v", "error", "-ss", position, "-i", "file:" + video, "-frames:v",
                                                 "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<int> cells(CHARACTER_MAP_CELLS, -1);
    // One frame is exactly 480 * 270 = 129600 bytes; another size is no picture that could be
    // indexed below. The cells then stay at -1, which would pass a test for darkness, so the
    // failure is recorded here.
    if (r.status != 0 || r.output.size() != 480u * 270u) {
        ADD_FAILURE() << video << ": no frame at " << position << ": " << r.output.substr(0, 200);
        return cells;
    }
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 22; ++y) {
            long sum = 0;  // the inner 4 x 8 pixels, clear of the scaled neighbours
            for (int r2 = 2; r2 < 10; ++r2)
                for (int c = 2; c < 6; ++c) sum += static_cast<uint8_t>(r.output[(y * 12 + r2) * 480 + x * 8 + c]);
            cells[character_map_index(x, y)] = static_cast<int>(sum / (8 * 4));
        }
    return cells;
}

}  // namespace

// The file claims INAV but draws its coordinates behind codes that are in no table used here. The
// numbers must go all the same, and the user must be told that they were found by shape alone.
TEST_F(osd_tool, hide_gps_fails_safe_on_a_layout_with_symbols_it_does_not_know) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    std::vector<record> records(3);
    for (int k = 0; k < 3; ++k) {
        records[k].counter = static_cast<uint32_t>(k * 30);
        records[k].map = {};
        // The voltage is there in all three records, as the text that hiding must leave alone.
        put_text(&records[k].map, 1, 2, "16.4V");
        // One record without coordinates tells the count of frames changed, 2, from the count of
        // frames drawn, 3.
        if (k < 2) {  // the last frame has no fix
            put_text(&records[k].map, 1, 20, "\x1E" "52.5219100");
            put_text(&records[k].map, 20, 20, "\x1F" "-13.4063370");
        }
    }
    std::string file = write("g.osd", osd_bytes(HD_CONFIG, records));  // INAV
    // Without --fps each record is one frame, which is why the report can be compared with the
    // number of records.
    tool_result r = osd({"render", file, "-o", root.path + "/frames", "-f", root.path + "/fonts", "--hide-gps"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("--hide-gps: coordinates emptied in 2 of 3 frames"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("warning: in 2 frames, numbers shaped like coordinates stand without the inav GPS "
                            "symbols (0x03, 0x04)"),
              std::string::npos)
        << r.output;
    rgba_image image;
    std::string error;
    ASSERT_TRUE(png_read_rgba(root.path + "/frames/frame_000000.png", &image, &error)) << error;
    EXPECT_EQ(code_in_cell(image, 1, 20), 0x1E) << "the unknown symbol itself stays";
    // The latitude has 10 characters from column 2 on, the longitude 11 from column 21 on because
    // of its minus sign. The last cell of each is in the loop, so a digit left at the end would be
    // noticed.
    for (int x = 2; x <= 11; ++x) EXPECT_EQ(code_in_cell(image, x, 20), 0) << "latitude cell " << x;
    for (int x = 21; x <= 31; ++x) EXPECT_EQ(code_in_cell(image, x, 20), 0) << "longitude cell " << x;
    EXPECT_EQ(code_in_cell(image, 1, 2), '1');
}

// Burns two clips of a folder and looks at the brightness of their cells. The fonts are white and
// the video black, so a cell is either bright or dark and no glyph has to be recognised after the
// video compression.
TEST_F(osd_tool, burn_hides_the_gps_coordinates_of_betaflight_and_inav_layouts) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    std::filesystem::create_directories(root.path + "/card");
    // Plain fonts serve both layouts. The variant in each .osd still decides which symbols are
    // looked for.
    write_white_fonts(root.path + "/fonts", 0);
    struct layout {
        const char *name;
        uint8_t variant;
        std::string latitude, longitude;  // symbol and number as the firmware draws them
    } layouts[] = {
        {"VIDEO0001", 1, "\x89" "-33.8567844", "\x98" "151.2152967"},
        {"VIDEO0002", 2, "\x03" " 47.3769000", "\x04" "  8.5417000"},
    };
    for (const layout &l : layouts) {
        std::vector<record> records(2);
        for (int k = 0; k < 2; ++k) {
            records[k].counter = static_cast<uint32_t>(k * 30);
            records[k].map = {};
            put_text(&records[k].map, 1, 2, "16.4V");
            put_text(&records[k].map, 1, 20, l.latitude);
            // The longitude starts in column 20 in the first record and in column 21 in the
            // second. Positions remembered from the first frame would leave its last digit visible
            // in the second.
            put_text(&records[k].map, 20 + k, 20, l.longitude);  // moves: found frame by frame
            put_text(&records[k].map, 40, 20, "ALT 120");
        }
        // The ninth byte is the variant, the one thing in which the two configurations differ.
        uint8_t config[9] = {60, 22, 24, 36, 0, 0, 0, 0, l.variant};
        write("card/" + std::string(l.name) + ".osd", osd_bytes(config, records));
        write_black_video(root.path + "/card/" + l.name + ".mp4", "2");
    }
    tool_result r = osd({"burn", root.path + "/card", "-f", root.path + "/fonts", "--hide-gps", "--fps", "5"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const layout &l : layouts)
        for (int k = 0; k < 2; ++k) {
            // Records at 0 and 0.5 s are shown from 0.75 s and 1.25 s of video on.
            std::vector<int> cells = cell_brightness(root.path + "/card/burned/" + l.name + ".mp4", k == 0 ? "1.0" : "1.6");
            // The two limits leave a gap: a cell between 40 and 100 is neither drawn nor empty and
            // fails either check. Compression shifts the values a little, so exact black and white
            // cannot be asked for.
            auto drawn = [&](int x, int y) { return cells[character_map_index(x, y)] > 100; };
            auto empty = [&](int x, int y) { return cells[character_map_index(x, y)] < 40; };
            for (int x = 1; x <= 5; ++x) EXPECT_TRUE(drawn(x, 2)) << l.name << " voltage cell " << x;
            for (int x = 40; x <= 46; ++x) {
                if (x == 43) continue;  // the space
                EXPECT_TRUE(drawn(x, 20)) << l.name << " altitude cell " << x;
            }
            // Each latitude and longitude takes 12 cells with its symbol and padding: 0x89 and the
            // 11 characters of -33.8567844, or 0x03, a space and the 10 characters of 47.3769000.
            // That is also the most the symbol search empties.
            for (int i = 0; i < 12; ++i) {
                EXPECT_TRUE(empty(1 + i, 20)) << l.name << " record " << k << " latitude cell " << i;
                EXPECT_TRUE(empty(20 + k + i, 20)) << l.name << " record " << k << " longitude cell " << i;
            }
        }
}

// The four clips have four different fates: one fails, one is burned, one has no .osd and one has
// its copy already. The run must go through all of them, count each under its own heading and exit
// with 1 for the failure.
TEST_F(osd_tool, burn_goes_through_a_folder_clip_by_clip) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    std::filesystem::create_directories(root.path + "/card");
    std::filesystem::create_directories(root.path + "/out");
    write_coded_fonts(root.path + "/fonts", 0);
    const std::string card = root.path + "/card/";
    std::string hd = osd_bytes(HD_CONFIG, three_records());
    write("card/VIDEO0001.mp4", "not a video");  // fails, and does not stop the others
    write("card/VIDEO0001.osd", hd);
    write_black_video(card + "VIDEO0002.mp4", "1");
    write("card/VIDEO0002.osd", hd);
    write_black_video(card + "VIDEO0003.mp4", "1");  // no .osd beside it
    write_black_video(card + "VIDEO0004.mp4", "1");
    write("card/VIDEO0004.osd", hd);
    // Plain text stands in for an earlier copy. Its content shows later whether the file was left
    // alone or replaced.
    write("out/VIDEO0004.mp4", "burned before");
    // The one second video at 5 frames a second makes the 5/5 frames in the progress line.
    tool_result r = osd({"burn", card, "-o", root.path + "/out", "-f", root.path + "/fonts", "--fps", "5", "-j", "2"});
    EXPECT_EQ(r.status, 1) << r.output;
    for (const char *line : {"VIDEO0003.mp4: skipped, no VIDEO0003.osd beside it", "VIDEO0004.mp4: skipped",
                             "(--force replaces it)", "4 clips: 1 burned", "1 without an .osd file",
                             "1 already burned, 1 failed", "[2/4] VIDEO0002.mp4: 5/5 frames (100%), overall 50%"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // The copy keeps the video's width of 480; it is the OSD that is scaled down from 1440, not
    // the video that is enlarged.
    tool_result probe = tool_run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=width", "-of",
                                                      "default=noprint_wrappers=1", "file:" + root.path + "/out/VIDEO0002.mp4"});
    EXPECT_NE(probe.output.find("width=480"), std::string::npos) << probe.output;
    // Neither a failed clip nor a skipped one may leave a file under the final name, since the
    // next run would take it for a finished copy.
    EXPECT_FALSE(std::filesystem::exists(root.path + "/out/VIDEO0001.mp4"));
    EXPECT_FALSE(std::filesystem::exists(root.path + "/out/VIDEO0003.mp4"));
    std::ifstream kept(root.path + "/out/VIDEO0004.mp4");
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "burned before");

    // With --force the second and the fourth clip are burned, the existing copies notwithstanding.
    // The first fails again, so the status stays 1.
    r = osd({"burn", card, "-o", root.path + "/out", "-f", root.path + "/fonts", "--fps", "5", "--force"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("4 clips: 2 burned"), std::string::npos) << r.output;
    EXPECT_GT(std::filesystem::file_size(root.path + "/out/VIDEO0004.mp4"), 1000u);
    // Names with .part belong to copies still being written. After a run none may be left, not
    // even from the clip that failed.
    for (const auto &entry : std::filesystem::directory_iterator(root.path + "/out"))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(osd_tool, a_burned_copy_is_as_long_as_its_video_and_ffmpeg_failures_are_reported) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    // Records up to 1.0 s, a video of 1 s: the frames past its end are not asked for.
    std::vector<record> records = three_records();
    // The last record, counter 60, is due at (60 + 45) / 60 = 1.75 s by the playback rule, after
    // the video's end at 1 s. Exactly 5 frames therefore mean that the video set the length and
    // not the OSD.
    for (int k = 0; k < 3; ++k) records[k].counter = static_cast<uint32_t>(k * 30);
    std::string file = write("r.osd", osd_bytes(HD_CONFIG, records));
    write_black_video(root.path + "/v.mp4", "1");
    write("broken.mp4", "not a video");
    struct {
        const char *video;
        int status;
        const char *message;
    } cases[] = {
        {"v.mp4", 0, "out.mp4: 5 frames"},
        {"broken.mp4", 1, "failed with status 1"},
    };
    for (const auto &c : cases) {
        // Removed before each case: otherwise the copy made by the first would still be there when
        // the second is checked for leaving none.
        std::filesystem::remove(root.path + "/out.mp4");
        tool_result r = osd({"render", file, "--video", root.path + "/" + c.video, "-o", root.path + "/out.mp4", "-f",
                             root.path + "/fonts", "--fps", "5"});
        EXPECT_EQ(r.status, c.status) << c.video << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.video << "\n" << r.output;
        EXPECT_EQ(std::filesystem::exists(root.path + "/out.mp4"), c.status == 0) << c.video;
    }
}

// The value of key= in ffprobe's output of one stream or the format.
std::string probe_value(const std::string &video, const char *entries, const char *key) {
    // Without wrappers the probe prints one key=value line per entry, and the first match is
    // taken. An error or a missing key gives a question mark, which equals none of the expected
    // values.
    tool_result r = tool_run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", entries, "-of",
                                                  "default=noprint_wrappers=1", "file:" + video});
    size_t at = r.output.find(std::string(key) + "=");
    if (r.status != 0 || at == std::string::npos) return "?";
    at += strlen(key) + 1;
    // When no line break follows, find returns npos and the length becomes huge, which substr cuts
    // down to the rest of the text.
    return r.output.substr(at, r.output.find('\n', at) - at);
}

// Both ways of making a copy, burn over a folder and render with --video, have to give the same
// kind of file. The source is made to differ where it matters: yuv444p instead of yuv420p, 25
// frames a second, and with sound.
TEST_F(osd_tool, burned_copies_are_h264_high_yuv420p_at_the_rate_and_length_of_their_source) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    std::filesystem::create_directories(root.path + "/card");
    write_coded_fonts(root.path + "/fonts", 2);
    write("card/VIDEO0001.osd", osd_bytes(HD_CONFIG, three_records()));
    // 25 frames a second with sound, as a PAL camera records; not the 30 of the OSD frames.
    const std::string source = root.path + "/card/VIDEO0001.mp4";
    tool_result made = tool_run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "color=black:size=480x270:rate=25:duration=2", "-f", "lavfi", "-i",
                                                    "sine=f=440:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv444p",
                                                    "-preset", "ultrafast", "-c:a", "aac", "-shortest", "file:" + source});
    ASSERT_EQ(made.status, 0) << made.output;
    // burn gets its own quality and speed settings and render gets none, so the properties checked
    // below may not depend on these options.
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {"burn", {"burn", root.path + "/card", "--crf", "30", "--preset", "ultrafast"}, root.path + "/card/burned/VIDEO0001.mp4"},
        {"render --video",
         {"render", root.path + "/card/VIDEO0001.osd", "--video", source, "-o", root.path + "/copy.mp4"},
         root.path + "/copy.mp4"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // The font option is added for both cases here, so that the table shows what differs
        // between them.
        args.insert(args.end(), {"-f", root.path + "/fonts"});
        tool_result r = osd(args);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.output;
        EXPECT_EQ(probe_value(c.output, "stream=codec_name", "codec_name"), "h264") << c.what;
        EXPECT_EQ(probe_value(c.output, "stream=profile", "profile"), "High") << c.what;
        EXPECT_EQ(probe_value(c.output, "stream=pix_fmt", "pix_fmt"), "yuv420p") << c.what;
        EXPECT_EQ(probe_value(c.output, "stream=r_frame_rate", "r_frame_rate"), "25/1") << c.what;
        // A video frame lasts 0.04 s at this rate, so the tolerance allows for about one frame of
        // difference.
        EXPECT_NEAR(std::stod(probe_value(c.output, "format=duration", "duration")),
                    std::stod(probe_value(source, "format=duration", "duration")), 0.05)
            << c.what;
        tool_result audio = tool_run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                          "stream=codec_name", "-of", "csv=p=0", "file:" + c.output});
        EXPECT_EQ(audio.output, "aac\n") << c.what << ": the sound copied";
        // +faststart: the index before the media, so that it plays while it downloads.
        std::ifstream in(c.output, std::ios::binary);
        // Only the first 4096 bytes are read and searched for the name of the index box. An index
        // written after the media would be at the end of the file.
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_NE(head.find("moov"), std::string::npos) << c.what << ": moov not at the start";
    }
    // The H.264 encoder's scale ends at 51, and quick is none of its presets. Both are refused as
    // mistakes in the command line, status 2. --force is given so that the copy already there
    // cannot be what keeps the clip from being burned.
    tool_result r = osd({"burn", root.path + "/card", "--force", "--crf", "52"});
    EXPECT_EQ(r.status, 2) << r.output;
    r = osd({"burn", root.path + "/card", "--force", "--preset", "quick"});
    EXPECT_EQ(r.status, 2) << r.output;
}

// Starts the program as a process of its own, waits until output grows on the disk, stops it with
// SIGTERM and checks that the folder holds just what was there before.
TEST_F(osd_tool, a_render_stopped_midway_leaves_no_output_behind) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    std::vector<record> records = three_records();
    records[2].counter = 60 * 600;  // ten minutes of frames: still running when stopped
    std::string file = write("long.osd", osd_bytes(HD_CONFIG, records));
    std::string program = tool_path("varnel-osd"), movie = root.path + "/out.mov", fonts = root.path + "/fonts";
    pid_t pid = fork();
    // In the child the output goes to /dev/null before the program is started. If it cannot be
    // started, _exit ends the child at once, without running the test program's own exit handlers
    // a second time.
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "render", file.c_str(), "-o", movie.c_str(), "-f", fonts.c_str(),
              "-j", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stopped once ffmpeg has begun to write.
    auto written = [&] {
        // Any non-empty file but the input counts, under whatever name, because unfinished output
        // need not have the final name. The fonts are in a folder of their own and are passed
        // over.
        for (const auto &entry : std::filesystem::directory_iterator(root.path))
            if (entry.is_regular_file() && entry.path().filename() != "long.osd" && entry.file_size() > 0) return true;
        return false;
    };
    // Up to 1200 waits of 50 ms, which is one minute. Stopping earlier, before anything was
    // written, would leave nothing to clean up and prove nothing.
    for (int i = 0; i < 1200 && !written(); ++i) usleep(50 * 1000);
    EXPECT_TRUE(written()) << "the render never began to write";
    kill(pid, SIGTERM);
    int status = 0;
    // The folder may be looked at only after this: the wait returns when the program has ended,
    // and so when its clean-up is over.
    waitpid(pid, &status, 0);
    // The program has to die of the signal itself. An ordinary exit after cleaning up would hide
    // from the calling shell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    for (const auto &entry : std::filesystem::directory_iterator(root.path))
        EXPECT_TRUE(entry.path().filename() == "long.osd" || entry.path().filename() == "fonts") << entry.path();
}

// ---- ffmpeg failing, and varnel-osd stopped while it encodes ----

namespace {

// An ffmpeg on PATH that does what $FAKE_FFMPEG says, to its output (the
// last argument): "full" as on a full card (a cut file, the message, exit
// status 0), "fails" (exit status 1), "silent" (exit 0, no index), "good"
// (a file with an index), "hang" (writes its pid to $FAKE_FFMPEG_PID and
// sleeps, taking no frames). Asked to decode (output on a pipe), it gives
// five black 320 x 180 frames at 5 a second, whatever the case.
const char FAKE_FFMPEG[] = R"(#!/bin/sh
for last; do :; done
out="${last#file:}"
if [ "$last" = pipe:1 ]; then
    printf 'YUV4MPEG2 W320 H180 F5:1 Ip A1:1 C420jpeg\n'
    for i in 1 2 3 4 5; do printf 'FRAME\n'; head -c 86400 /dev/zero; done
    exit 0
fi
if [ "$FAKE_FFMPEG" = hang ]; then echo $$ > "$FAKE_FFMPEG_PID"; exec sleep 300; fi
cat > /dev/null
case "$FAKE_FFMPEG" in
full) printf 'mdat-cut' > "$out"; echo "[mp4 @ 0x55] Error writing trailer: No space left on device" >&2; exit 0 ;;
fails) printf 'mdat' > "$out"; echo "Conversion failed!" >&2; exit 1 ;;
silent) printf '\000\000\000\020mdat12345678' > "$out"; exit 0 ;;
good) printf '\000\000\000\010ftyp\000\000\000\010moov' > "$out"; exit 0 ;;
esac
)";

// Runs the tool with the script above in place of ffmpeg, so that failures which are hard to bring
// about for real can be chosen by name. A test sets FAKE_FFMPEG, adds clips and then looks at the
// exit status and at what is left in the folders.
class osd_tool_fake_ffmpeg : public osd_tool {
  protected:
    void SetUp() override {
        // The base comes first, since the lines that follow already write below root.
        osd_tool::SetUp();
        std::filesystem::create_directories(root.path + "/bin");
        std::filesystem::create_directories(root.path + "/fonts");
        std::filesystem::create_directories(root.path + "/card");
        std::string script = write("bin/ffmpeg", FAKE_FFMPEG);
        // The script has to be executable, or the search along PATH would pass over it.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        write_coded_fonts(root.path + "/fonts", 2);
        saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
        // The script's folder goes in front, so that a search for ffmpeg ends there. The old
        // folders stay behind it, because the script itself needs cat, head and sleep.
        setenv("PATH", (root.path + "/bin:" + saved_path).c_str(), 1);
    }
    void TearDown() override {
        // PATH is put back before the base's own clean-up, so that later tests in the same process
        // find the real ffmpeg again.
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("FAKE_FFMPEG");
        osd_tool::TearDown();
    }
    // A clip of the card: "video" and its .osd beside it.
    void add_clip(const std::string &name) {
        write("card/" + name + ".mp4", "not decoded by the fake");
        write("card/" + name + ".osd", osd_bytes(HD_CONFIG, three_records()));
    }
    std::vector<std::string> leftovers(const std::string &folder) {
        std::vector<std::string> found;
        // A folder that was not created counts as empty, so a test can ask for no leftovers
        // without caring whether the tool got as far as making it. Names that begin with a point
        // are listed too, as unfinished copies have them.
        if (!std::filesystem::exists(folder)) return found;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        return found;
    }
    std::string saved_path;
};

// An exit status of 0 is not enough for success. The full mode ends with 0 but reports an error,
// and the silent one ends with 0 and no message but leaves a file without an index. Both must
// count as failures, like the plain status 1.
TEST_F(osd_tool_fake_ffmpeg, a_video_ffmpeg_could_not_finish_is_a_failure_and_leaves_nothing) {
    add_clip("VIDEO0001");
    struct {
        const char *mode;
        const char *message;
    } cases[] = {
        {"full", "ffmpeg could not write the video: No space left on device"},
        {"fails", "ffmpeg failed with status 1: Conversion failed!"},
        {"silent", "no index (moov box)"},
    };
    for (const auto &c : cases) {
        setenv("FAKE_FFMPEG", c.mode, 1);
        // Twice: a failed clip is never taken for one burned before.
        for (int run = 0; run < 2; ++run) {
            tool_result r = osd({"burn", root.path + "/card", "-f", root.path + "/fonts", "--fps", "5"});
            EXPECT_EQ(r.status, 1) << c.mode << "\n" << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << c.mode << "\n" << r.output;
            EXPECT_NE(r.output.find("1 clips: 0 burned"), std::string::npos) << c.mode << "\n" << r.output;
            EXPECT_NE(r.output.find("0 already burned, 1 failed"), std::string::npos) << c.mode << "\n" << r.output;
            // The script wrote something to its output in each of the three modes, so an empty
            // folder means that the tool removed it.
            EXPECT_TRUE(leftovers(root.path + "/card/burned").empty()) << c.mode;
        }
        // The same failure by way of render, which names its output directly: the file must not
        // appear there either.
        tool_result r = osd({"render", root.path + "/card/VIDEO0001.osd", "--video", root.path + "/card/VIDEO0001.mp4",
                             "-o", root.path + "/out.mp4", "-f", root.path + "/fonts", "--fps", "5"});
        EXPECT_EQ(r.status, 1) << c.mode << "\n" << r.output;
        EXPECT_FALSE(std::filesystem::exists(root.path + "/out.mp4")) << c.mode;
    }
    // The same clip is burned once ffmpeg works again, so the six failed runs have left nothing
    // that blocks it. The list must hold the finished copy and no second file.
    setenv("FAKE_FFMPEG", "good", 1);
    tool_result r = osd({"burn", root.path + "/card", "-f", root.path + "/fonts", "--fps", "5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(leftovers(root.path + "/card/burned"), std::vector<std::string>{"VIDEO0001.mp4"});
}

TEST_F(osd_tool_fake_ffmpeg, clip_names_reach_the_terminal_escaped_and_links_out_of_the_folder_are_named) {
    setenv("FAKE_FFMPEG", "good", 1);
    // A file name may hold a line break and an escape character. Printed as they are, they could
    // split a line of the report or change the terminal's colours, so the tool must show them as
    // written escapes.
    add_clip("a\nb\x1b[31m");
    std::filesystem::create_directories(root.path + "/elsewhere");
    write("elsewhere/flight.mp4", "not decoded by the fake");
    // The link lies in the folder while its target does not. Its .osd is found beside the link,
    // under the link's name.
    std::filesystem::create_symlink(root.path + "/elsewhere/flight.mp4", root.path + "/card/VIDEO0002.mp4");
    write("card/VIDEO0002.osd", osd_bytes(HD_CONFIG, three_records()));
    tool_result r = osd({"burn", root.path + "/card", "-f", root.path + "/fonts", "--fps", "5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    // Byte order puts the capital V before the small a, which makes the oddly named clip number 2
    // although it was added first.
    EXPECT_NE(r.output.find("[2/2] a\\nb\\x1b[31m.mp4: "), std::string::npos) << r.output;
    // The path is compared in its resolved form, because the scratch folder may itself be reached
    // through a link.
    EXPECT_NE(r.output.find("[1/2] VIDEO0002.mp4 (a link to " + std::filesystem::canonical(root.path).string() +
                            "/elsewhere/flight.mp4, outside the folder): "),
              std::string::npos)
        << r.output;
}

// The state letter of /proc/PID/stat, or 0 when the process is gone.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line reads: number, name in brackets, state. The name may contain brackets and spaces of
    // its own, so the last closing bracket is the one to look for, and the letter stands two
    // characters after it. A process that is gone has no such file; the text is then empty and the
    // result 0.
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

// Looks every 20 ms, so 5000 ms allow 250 looks. Z and X count as ended: the process no longer
// runs, even if its new parent has not collected it yet.
bool ended_within(pid_t pid, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        char state = process_state(pid);
        if (state == 0 || state == 'Z' || state == 'X') return true;
        usleep(20 * 1000);
    }
    return false;
}

TEST_F(osd_tool_fake_ffmpeg, ffmpeg_ends_with_varnel_osd_however_it_is_stopped) {
    setenv("FAKE_FFMPEG", "hang", 1);
    add_clip("VIDEO0001");
    // The first two signals can be caught, so the tool can still clean up; SIGKILL cannot. It
    // comes last because it leaves an unfinished copy, which would disturb the check of the folder
    // in the other rounds and which the end of the test needs.
    for (int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
        // Each round has its own file. With a shared one the loop below could read the number of
        // the process that ended in the round before.
        const std::string pid_file = root.path + "/ffmpeg." + std::to_string(signal_number);
        setenv("FAKE_FFMPEG_PID", pid_file.c_str(), 1);
        child_options launch;
        launch.argv = {tool_path("varnel-osd"), "render", root.path + "/card/VIDEO0001.osd", "--video",
                     root.path + "/card/VIDEO0001.mp4", "-o", root.path + "/card/out.mp4", "-f", root.path + "/fonts"};
        launch.stdout_fd = CHILD_NULL;
        launch.stderr_fd = CHILD_NULL;
        launch.process_group = 0;  // its own group, ended below whatever happens
        std::string error;
        pid_t osd_pid = child_start(launch, &error);
        ASSERT_GT(osd_pid, 0) << error;
        // The negative number sends the signal to the whole group. As a destructor it also runs
        // when an ASSERT leaves the test early, so no sleeping script stays behind. It must follow
        // the check that osd_pid is above 0, since kill with 0 would hit the test's own group.
        struct group_end {
            pid_t group;
            ~group_end() { kill(-group, SIGKILL); }
        } end_group{osd_pid};
        pid_t ffmpeg_pid = 0;
        // Waits up to 500 times 20 ms, which is 10 seconds. The shell creates the file before it
        // writes the number, so an empty read is normal and is tried again. The script turns into
        // sleep by exec and keeps its number, so the one read here remains the right one.
        for (int i = 0; i < 500 && ffmpeg_pid == 0; ++i) {
            std::ifstream in(pid_file);
            if (!(in >> ffmpeg_pid)) ffmpeg_pid = 0, usleep(20 * 1000);
        }
        ASSERT_GT(ffmpeg_pid, 0) << "the fake ffmpeg never started";
        // Just varnel-osd gets the signal, not its group. If ffmpeg ends too, it is because of the
        // tie between the two and not because of this call.
        kill(osd_pid, signal_number);
        int status = child_wait(osd_pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
        EXPECT_TRUE(ended_within(ffmpeg_pid, 5000)) << "ffmpeg outlived varnel-osd stopped by " << signal_number;
        // After SIGTERM and SIGINT the folder must hold the clip alone; an unfinished copy left by
        // SIGKILL is dealt with after the loop.
        if (signal_number != SIGKILL) {
            for (const std::string &name : leftovers(root.path + "/card"))
                EXPECT_TRUE(name == "VIDEO0001.mp4" || name == "VIDEO0001.osd") << name << " left by " << signal_number;
        }
    }
    // SIGKILL left its unfinished copy; the next run removes it, and keeps
    // the one of a run that still goes on (this test's own process).
    const std::string live = ".out.mp4." + std::to_string(getpid()) + "-0.part.mp4";
    // The file name contains the number of the process that writes it, which is how a living run
    // can be told from a dead one. This test's process is certainly alive, so the file must stay.
    write("card/" + live, "a run still writing");
    setenv("FAKE_FFMPEG", "good", 1);
    tool_result r = osd({"render", root.path + "/card/VIDEO0001.osd", "--video", root.path + "/card/VIDEO0001.mp4",
                         "-o", root.path + "/card/out.mp4", "-f", root.path + "/fonts", "--fps", "5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("removed 1 unfinished copies left by runs that were killed"), std::string::npos) << r.output;
    std::vector<std::string> names = leftovers(root.path + "/card");
    // A folder is listed in no fixed order. After sorting by bytes the name with the leading point
    // comes first, then the capitals, then out.mp4.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{live, "VIDEO0001.mp4", "VIDEO0001.osd", "out.mp4"}));
}

}  // namespace

// ---- plus codes, counters out of order, large files, FakeHD's blocks ----

namespace {

// The screens of a real flight controller's stream, one record per
// draw-screen message, 6 counts (0.1 s) apart.
std::vector<record> capture_records(const std::string &name) {
    std::vector<uint8_t> bytes;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The caller
    // checks the number of screens before it uses any of them.
    EXPECT_TRUE(capture_read(name, &bytes)) << "no capture " << name << " (../shared/captures)";
    std::vector<record> records;
    // The counter is taken from the number of records already stored, so they get 0, 6, 12 and so
    // on.
    for (const character_map &screen : capture_screens(bytes))
        records.push_back({static_cast<uint32_t>(records.size() * 6), screen});
    return records;
}

std::string row_text(const character_map &map, int y, int x, int length) {
    std::string text;
    for (int k = x; k < x + length; ++k) {
        // Empty cells come back as underscores, as in the tables of expected texts. The cast keeps
        // the low byte alone, so a glyph of the second page would read like its partner on the
        // first: 0x141 also gives A.
        uint16_t c = map.cells[character_map_index(k, y)];
        text += c == 0 ? '_' : static_cast<char>(c);
    }
    return text;
}

// A plus code has an even number of digits before the plus: eight for a full code, two, four or
// six for a short one. After it come at least two digits, or none when the code is full. Each near
// miss in the table breaks one of these rules or touches other text, and must stay as it is.
TEST(osd_hide_gps, empties_plus_codes_and_leaves_text_that_only_shares_their_letters) {
    // Range cases: X is the digit 19, and the first two digits count steps of 20 degrees. As
    // latitude it would give 19 * 20 = 380, beyond 180, and as longitude 380 is beyond 360.
    struct {
        const char *what;
        std::string row;       // row 5 from column 2
        std::string expected;  // '_' where a cell must end up empty
        int codes;
    } cases[] = {
        {"INAV's full code beside the failsafe flag", "9F4MGCC7+Q79!FS!", "____________!FS!", 1},
        {"full code of 10 digits", "9F4MGCC7+Q7 ", "___________ ", 1},
        {"full code without digits after the +", "9F4MGCC7+", "_________", 1},
        {"padded full code", "9F4M0000+", "_________", 1},
        {"short code, 4 before", "GCC7+Q79", "________", 1},
        {"short code, 6 before", "4MGCC7+Q79", "__________", 1},
        {"short code, 2 before, behind a symbol", "\x9C" "C7+Q79", "\x9C" "______", 1},
        {"two codes in a row", "GCC7+Q79 CC7X+22", "________ _______", 2},
        // Text made of the code's letters, or with a "+", that is no code.
        {"flight words", "FPV VTX MPH CC 2399", "FPV VTX MPH CC 2399", 0},
        {"odd count before the +", "9F4MGCC+Q79", "9F4MGCC+Q79", 0},
        {"one digit after the +", "9F4MGCC7+Q", "9F4MGCC7+Q", 0},
        {"short code without digits after the +", "GCC7+", "GCC7+", 0},
        {"latitude digit out of range", "XF4MGCC7+Q79", "XF4MGCC7+Q79", 0},
        {"longitude digit out of range", "9X4MGCC7+Q79", "9X4MGCC7+Q79", 0},
        {"part of a longer word", "A9F4MGCC7+Q79", "A9F4MGCC7+Q79", 0},
        {"followed by a letter", "GCC7+Q79A", "GCC7+Q79A", 0},
        {"a sum with a unit", "CC+12V", "CC+12V", 0},
        {"a signed value", "ALT +23M", "ALT +23M", 0},
        {"after a point", "1.22+33", "1.22+33", 0},
        {"lower case is INAV's unit symbols", "9f4mgcc7+q79", "9f4mgcc7+q79", 0},
    };
    for (const auto &c : cases) {
        character_map map{};
        put_text(&map, 2, 5, c.row);
        character_map out = map;
        osd_gps_found found = osd_hide_gps(map.cells, osd_gps_symbols_for(2), out.cells);
        EXPECT_EQ(found.plus_codes, c.codes) << c.what;
        // The whole row is compared, so the test also notices when a neighbour such as the
        // failsafe flag loses a character.
        EXPECT_EQ(row_text(out, 5, 2, static_cast<int>(c.row.size())), c.expected) << c.what;
    }
}

// Uses screens from recorded INAV streams, so the layout is the firmware's own and not one made up
// for the test. They are wrapped into two-record files and go through the complete tool.
TEST_F(osd_tool, hide_gps_empties_the_plus_code_of_real_inav_screens_and_counts_it) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    struct {
        const char *capture;
        size_t screens;
        int first_number_cell;  // the coordinates of rows 8 and 9 from here to column 10
        const char *report;
    } cases[] = {
        // INAV's own symbols: they go with their numbers.
        {"inav-9.0.1-sd-gps.bin", 87, 1, "coordinates emptied in 2 of 2 frames, plus codes in 2\n"},
        // Betaflight's symbols in a file that says INAV: the numbers go by
        // their shape, the symbols stay, and the pilot is warned.
        {"inav-9.0.1-betaflight-codes.bin", 33, 2, "warning: in 2 frames, numbers shaped like coordinates"},
    };
    for (const auto &c : cases) {
        std::vector<record> records = capture_records(c.capture);
        ASSERT_EQ(records.size(), c.screens) << c.capture;
        // Ten before the end, so screen 77 of 87 or 23 of 33. It is used along with the one before
        // it, which gives two frames.
        const size_t shown = c.screens - 10;
        // Makes sure that the chosen screen really shows the code, 12 characters and the 4 of the
        // flag. Otherwise the empty cells found later would prove nothing.
        ASSERT_EQ(row_text(records[shown].map, 12, 1, 16), "9F4MGCC7+Q79!FS!") << c.capture;
        // Drawn in the HD grid so that cells read back with the HD test
        // fonts; what is hidden does not depend on the grid.
        uint8_t config[9] = {60, 22, 24, 36, 0, 0, 0, 0, 2};
        std::string file = write("inav.osd", osd_bytes(config, {records[shown - 1], records[shown]}));
        // Pictures of the case before must go, or an old frame could be read in place of a missing
        // new one.
        std::filesystem::remove_all(root.path + "/frames");
        tool_result r = osd({"render", file, "-o", root.path + "/frames", "-f", root.path + "/fonts", "--hide-gps"});
        ASSERT_EQ(r.status, 0) << c.capture << "\n" << r.output;
        EXPECT_NE(r.output.find("coordinates emptied in 2 of 2 frames, plus codes in 2"), std::string::npos)
            << c.capture << "\n" << r.output;
        EXPECT_NE(r.output.find(c.report), std::string::npos) << c.capture << "\n" << r.output;
        EXPECT_EQ(r.output.find("9F4M"), std::string::npos) << "the report must not give the place away";
        rgba_image image;
        std::string error;
        ASSERT_TRUE(png_read_rgba(root.path + "/frames/frame_000001.png", &image, &error)) << error;
        for (int x = 1; x <= 12; ++x) EXPECT_EQ(code_in_cell(image, x, 12), 0) << c.capture << " plus code cell " << x;
        for (int x = 13; x <= 16; ++x)
            EXPECT_EQ(code_in_cell(image, x, 12), "!FS!"[x - 13]) << c.capture << " failsafe cell " << x;
        // With INAV's symbols the check starts at column 1, because the symbol goes with its
        // number. With Betaflight's it starts at column 2, because a symbol the table does not
        // know stays.
        for (int x = c.first_number_cell; x <= 10; ++x) {
            EXPECT_EQ(code_in_cell(image, x, 8), 0) << c.capture << " latitude cell " << x;
            EXPECT_EQ(code_in_cell(image, x, 9), 0) << c.capture << " longitude cell " << x;
        }
    }
}

// Three ways for the order to break: a step back, a wrap at 2^32 and a jump too large for any
// flight. check calls each a problem and exits with 1. info still succeeds, but gives no duration,
// since the last counter less the first would mean nothing.
TEST_F(osd_tool, counters_out_of_order_are_problems_and_leave_the_duration_unknown) {
    // The jump is (4000000000 - 60) / 60 s = 66,666,666 s, or 18,518.5 hours, printed as 18519.
    // The drop from 4294967290 to 5 is called a wrap because the first value lies just below 2^32;
    // that from 120 to 30 is a step back.
    struct {
        const char *what;
        std::vector<uint32_t> counters;
        std::vector<std::string> lines;  // check's, after the file name
    } cases[] = {
        {"back", {60, 120, 30}, {"counters out of order: record 2: counter goes back from 120 to 30"}},
        {"wrapping", {4294967200u, 4294967290u, 5}, {"record 2: counter wraps from 4294967290 to 5"}},
        {"ahead of any recording", {60, 4000000000u},
         {"record 1: counter jumps from 60 to 4000000000, 18519 hours later: more than any recording"}},
    };
    for (const auto &c : cases) {
        std::vector<record> records;
        for (uint32_t counter : c.counters) records.push_back({counter, {}});
        std::string file = write("o.osd", osd_bytes(HD_CONFIG, records));
        tool_result check = osd({"check", file});
        EXPECT_EQ(check.status, 1) << c.what << "\n" << check.output;
        EXPECT_EQ(check.output.find(": ok"), std::string::npos) << c.what << "\n" << check.output;
        for (const std::string &line : c.lines)
            EXPECT_NE(check.output.find(line), std::string::npos) << c.what << "\n" << check.output;
        tool_result info = osd({"info", file});
        EXPECT_EQ(info.status, 0) << c.what << "\n" << info.output;
        EXPECT_NE(info.output.find("duration: unknown: the counters are out of order"), std::string::npos)
            << c.what << "\n" << info.output;
    }
}

// 64 GiB less the 18 byte header hold 25951464 records of 2648 bytes and 46 bytes more, the cut
// last record. Reading them all would take very long, so the tool has to ask the file system where
// data lies.
TEST_F(osd_tool, a_huge_sparse_file_is_judged_by_what_it_holds) {
    std::string file = write("sparse.osd", osd_bytes(HD_CONFIG, three_records()));
    // truncate moves the end of the file without writing, so everything past the three records
    // becomes a hole that takes no space and reads as zeros.
    ASSERT_EQ(tool_run("/usr/bin/truncate", {"-s", "64G", file}).status, 0);
    {
        // A file system that tells no holes makes every byte data, as it reads.
        int fd = open(file.c_str(), O_RDONLY);
        // Asks for the next data from 1 GiB on, far behind what was written. With holes known
        // there is none and the call fails; otherwise it gives back the same position.
        off_t data = lseek(fd, off_t{1} << 30, SEEK_DATA);
        close(fd);
        if (data == off_t{1} << 30) GTEST_SKIP() << "the scratch file system does not report holes";
    }
    tool_result check = osd({"check", file});
    EXPECT_EQ(check.status, 1) << check.output;
    // Four records fewer than the file holds: the written data end at 18 + 3 * 2648 = 7962, and
    // with blocks of 4096 bytes the allocated part goes on to 8192. The fourth record starts
    // inside it and so does not lie wholly in a hole.
    EXPECT_NE(check.output.find("25951460 records lie in holes of the file, never written"), std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find(": ok"), std::string::npos) << check.output;
    tool_result info = osd({"info", file});
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("records: 25951464 and a cut last record"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("25951460 records lie in holes of the file"), std::string::npos) << info.output;
    // The first counter comes from the written data, the last from the hole, which reads as 0.
    EXPECT_NE(info.output.find("(first 60, last 0)"), std::string::npos) << "the written records read\n" << info.output;
}

// The Betaflight SD layout's longitude at row 14, columns 18-28, as FakeHD
// with its built-in letters draws it: W puts columns 18-19 at HD 33-34 and
// 20-28 at HD 50-58 of HD row 20.
TEST_F(osd_tool, info_and_check_name_the_elements_fakehd_splits) {
    // The same element is given twice: in sd as the flight controller draws it, and in spread as
    // it looks after the goggles have spread it over the HD grid. The tool must name the same SD
    // row and columns for both.
    record sd{60, {}};
    put_text(&sd.map, 18, 14, "\x98" "13.4063727");
    // Two spaces fill columns 8 and 9, and the text starts at column 10, where the second block of
    // W begins. Nothing readable is torn apart, so it must not be reported.
    put_text(&sd.map, 8, 3, "  12V");  // only padding left of the boundary: whole to read
    put_text(&sd.map, 12, 6, "ACRO MODE 1234567");  // row letter C: one block
    record spread{60, {}};
    // The symbol and the first digit end up at 33 and 34, the other nine characters at 50 to 58.
    // Joined again they are the 11 cells of SD columns 18 to 28.
    put_text(&spread.map, 33, 20, "\x98" "1");
    put_text(&spread.map, 50, 20, "3.4063727");
    put_text(&spread.map, 27, 9, "ACRO");  // SD row 6, columns 12-15
    // Otherwise the same as spread, so the one added word alone decides that the file is not taken
    // for a FakeHD recording.
    record hd_layout = spread;
    put_text(&hd_layout.map, 12, 6, "RSSI");  // where FakeHD never draws: a real HD layout
    const std::string split = "row 14, columns 18-28, \"\\x98" "13.4063727\" (in 1 record): row letter W draws "
                              "columns 18-19 at HD 33-34 and columns 20-28 at HD 50-58";
    struct {
        const char *what;
        std::string bytes;
        const char *heading;  // none: nothing named
        const char *kind;     // what check calls it
    } cases[] = {
        {"SD recording", osd_bytes(SD_CONFIG, {sd}), "with FakeHD (its built-in fakehd_rows WWWWWWCCWWWWWWWD), these "
                                                     "elements would be split across its column blocks, in 1 of 1 records:",
         "note: "},
        {"recorded with FakeHD", osd_bytes(HD_CONFIG, {spread}),
         "recorded with FakeHD (its built-in fakehd_rows WWWWWWCCWWWWWWWD), elements split across its column blocks, in "
         "1 of 1 records:",
         "warning: "},
        {"an HD layout", osd_bytes(HD_CONFIG, {hd_layout}), nullptr, nullptr},
    };
    // For an SD file the split is a forecast of what FakeHD would do, and check calls it a note.
    // In a file recorded through FakeHD it has already happened, and check calls it a warning.
    // Neither changes the exit status.
    for (const auto &c : cases) {
        std::string file = write("f.osd", c.bytes);
        tool_result info = osd({"info", file});
        tool_result check = osd({"check", file});
        EXPECT_EQ(info.status, 0) << c.what << "\n" << info.output;
        EXPECT_EQ(check.status, 0) << c.what << ": a sound file\n" << check.output;
        // Without a heading the word FakeHD may not appear at all, since advice about it would
        // mislead the owner of a real HD layout.
        if (c.heading == nullptr) {
            EXPECT_EQ(info.output.find("FakeHD"), std::string::npos) << c.what << "\n" << info.output;
            EXPECT_EQ(check.output.find("FakeHD"), std::string::npos) << c.what << "\n" << check.output;
            continue;
        }
        for (const std::string &line : {std::string(c.heading), split, std::string("move each of them inside one block")}) {
            EXPECT_NE(info.output.find(line), std::string::npos) << c.what << "\n" << info.output;
            EXPECT_NE(check.output.find(c.kind + line), std::string::npos) << c.what << "\n" << check.output;
        }
        EXPECT_EQ(info.output.find("12V"), std::string::npos) << c.what << ": padding split off is no split";
        EXPECT_EQ(info.output.find("ACRO"), std::string::npos) << c.what << ": a row of one block splits nothing";
    }
}

}  // namespace

// ---- burning on a computer: fonts found by themselves, clips that disagree ----

namespace {

// The OSD's end is the time at which its last record comes up: counter 315 gives (315 + 45) / 60 =
// 6.0 s, counter 75 gives 2.0 s and 555 gives 10.0 s. Ending 2.0 s early still agrees, 4.0 s early
// does not. A single record is reported as such even when its time fits the video, and a video
// length of 0 allows no judgement.
TEST(osd_clip_length, tells_how_the_osd_and_its_video_disagree) {
    struct {
        uint64_t records;
        uint32_t last_counter;  // shown from (last + 45) / 60 s
        int64_t video_ms;
        clip_length_fit fit;
        const char *said;
    } cases[] = {
        {50, 315, 6000, clip_length_fit::agree, ""},  // ends at 6.0 s
        {50, 75, 4000, clip_length_fit::agree, ""},   // 2.0 s short: within what a slow controller leaves
        {50, 75, 6000, clip_length_fit::osd_shorter,
         "the OSD ends at 2.0 s of the 6.0 s video: its last frame stays on screen, frozen, for the last 4.0 s"},
        {50, 555, 6000, clip_length_fit::osd_longer,
         "the OSD goes on to 10.0 s, past the video's end at 6.0 s: its last 4.0 s are not burned"},
        {1, 315, 6000, clip_length_fit::one_record,
         "the .osd holds one record: the same OSD frame stays over the whole 6.0 s video"},
        {50, 75, 0, clip_length_fit::unknown, ""},  // ffprobe gave no length
    };
    for (const auto &c : cases) {
        clip_length length = osd_clip_length_compare(c.records, c.last_counter, c.video_ms);
        EXPECT_EQ(length.fit, c.fit) << c.said;
        // The text is empty for agree and unknown, so a caller can print it without looking at the
        // fit first.
        EXPECT_EQ(osd_clip_length_text(length), c.said);
    }
}

// Records every 30 counts up to last, nothing drawn.
std::vector<record> records_to(uint32_t last) {
    std::vector<record> records;
    // The loop stops before last, which is then added once: 75 gives 0, 30, 60, 75, and 60 gives
    // 0, 30, 60 without a double at the end.
    for (uint32_t c = 0; c < last; c += 30) records.push_back({c, {}});
    records.push_back({last, {}});
    return records;
}

// All the clips are burned, so this is not the failure of status 1, but the pilot should look at
// some of them. Status 3 tells a script about that difference.
TEST_F(osd_tool, burn_names_the_clips_whose_osd_and_video_disagree_and_exits_3) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    std::filesystem::create_directories(root.path + "/card");
    write_coded_fonts(root.path + "/fonts", 0);
    const std::string card = root.path + "/card/";
    // 6 s videos; VIDEO0001 at 10 frames a second, twice the OSD's.
    tool_result made = tool_run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "color=black:size=480x270:rate=10:duration=6", "-pix_fmt",
                                                    "yuv420p", "-preset", "ultrafast", "file:" + card + "VIDEO0001.mp4"});
    ASSERT_EQ(made.status, 0) << made.output;
    // The OSD ends at 6.0 s like the video, so this clip gets just the line about frame rates: 10
    // frames of video over 5 of OSD make 2 video frames for each.
    write("card/VIDEO0001.osd", osd_bytes(HD_CONFIG, records_to(315)));
    write_black_video(card + "VIDEO0002.mp4", "6");
    write("card/VIDEO0002.osd", osd_bytes(HD_CONFIG, records_to(75)));
    write_black_video(card + "VIDEO0003.mp4", "6");
    write("card/VIDEO0003.osd", osd_bytes(HD_CONFIG, records_to(555)));
    write_black_video(card + "VIDEO0004.mp4", "6");
    write("card/VIDEO0004.osd", osd_bytes(HD_CONFIG, {{0, {}}}));
    // A recording without a video is named in a line of its own but is not one of the 4 clips,
    // which are counted by their videos.
    write("card/VIDEO0005.osd", osd_bytes(HD_CONFIG, records_to(315)));  // its video not copied
    tool_result r = osd({"burn", card, "-f", root.path + "/fonts", "--fps", "5", "--preset", "ultrafast"});
    EXPECT_EQ(r.status, 3) << r.output;
    for (const char *line :
         {"4 clips: 4 burned",
          "[1/4] VIDEO0001.mp4: the OSD is drawn at 5 frames a second (--fps), the video runs at 10: each OSD frame "
          "stays for 2 video frames",
          "[2/4] VIDEO0002.mp4: warning: the OSD ends at 2.0 s of the 6.0 s video: its last frame stays on screen, "
          "frozen, for the last 4.0 s",
          "[3/4] VIDEO0003.mp4: warning: the OSD goes on to 10.0 s, past the video's end at 6.0 s",
          "[4/4] VIDEO0004.mp4: warning: the .osd holds one record",
          "VIDEO0005.osd: warning: no video of that name beside it",
          "3 clips whose OSD and video differ in length: VIDEO0002.mp4 (OSD 2.0 s, video 6.0 s), VIDEO0003.mp4 (OSD "
          "10.0 s, video 6.0 s), VIDEO0004.mp4 (one OSD record, video 6.0 s)",
          "1 .osd file without a video: VIDEO0005.osd"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_EQ(r.output.find("VIDEO0001.mp4: warning"), std::string::npos) << "its lengths agree\n" << r.output;
}

// Without --fonts the program has to find fonts or make them. Copies of the tools in different
// company show each way: the build folder, a program with no font maker beside it, a pair that
// makes the fonts, and the same pair finding them in the cache.
TEST_F(osd_tool, fonts_are_found_or_made_on_a_computer_when_none_are_named) {
    std::vector<record> records = three_records();
    std::string file = write("f.osd", osd_bytes(HD_CONFIG, records));
    const std::string saved_home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    // With this variable unset the cache falls back to .cache below HOME, which the test redirects
    // for each case.
    unsetenv("XDG_CACHE_HOME");
    // A short PATH keeps a font maker in some folder of the caller's own from being found, which
    // would spoil the case that expects none.
    setenv("PATH", "/usr/bin:/bin", 1);
    // The destructor puts both variables back at every way out of the test, a failed ASSERT
    // included. They were saved before the changes above.
    struct restore {
        std::string home, path;
        ~restore() {
            setenv("HOME", home.c_str(), 1);
            setenv("PATH", path.c_str(), 1);
        }
    } restore_environment{saved_home, saved_path};
    // The build's own tools, then copies of them outside the build folder:
    // varnel-osd alone, and beside the font maker.
    std::filesystem::create_directories(root.path + "/alone");
    std::filesystem::create_directories(root.path + "/pair");
    std::filesystem::copy_file(tool_path("varnel-osd"), root.path + "/alone/varnel-osd");
    std::filesystem::copy_file(tool_path("varnel-osd"), root.path + "/pair/varnel-osd");
    std::filesystem::copy_file(tool_path("varnel-fontmaker"), root.path + "/pair/varnel-fontmaker");
    const std::string cache = root.path + "/home-made/.cache/varnel/fonts";
    // said has three meanings: a text must appear in the output, an empty one means that no fonts
    // may be made in this run, and a null pointer leaves the output unchecked. The last two cases
    // share a home and depend on their order, since the first of them fills the cache for the
    // second.
    struct {
        const char *what;
        std::string program;
        const char *home;  // each its own, but the run after the one that made them
        int status;
        const char *said;  // "" for nothing about fonts
    } cases[] = {
        {"in the build folder", tool_path("varnel-osd"), "home-build", 0, nullptr},
        {"nothing to find or make with", root.path + "/alone/varnel-osd", "home-alone", 1,
         "none could be made: varnel-fontmaker, which makes them, is neither beside varnel-osd nor on PATH. Pass "
         "--fonts DIR, a folder of font*.bin files"},
        {"made on first use", root.path + "/pair/varnel-osd", "home-made", 0,
         "made the inav fonts from DejaVu Sans Mono Bold in"},
        {"kept for the next run", root.path + "/pair/varnel-osd", "home-made", 0, ""},
    };
    // The fonts are made from this typeface, so without it the cases that expect success are left
    // out and the refusal alone is tested.
    const bool have_dejavu = access("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", R_OK) == 0;
    for (const auto &c : cases) {
        if (!have_dejavu && c.status == 0) continue;
        setenv("HOME", (root.path + "/" + c.home).c_str(), 1);
        // Cleared for each case, so that the pictures of an earlier one cannot pass for those of
        // this run.
        std::filesystem::remove_all(root.path + "/frames");
        tool_result r = tool_run(c.program, {"render", file, "-o", root.path + "/frames"});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        if (c.said != nullptr && c.said[0] != 0) {
            EXPECT_NE(r.output.find(c.said), std::string::npos) << c.what << "\n" << r.output;
        } else if (c.said != nullptr) {
            EXPECT_EQ(r.output.find("made the"), std::string::npos) << c.what << "\n" << r.output;
        }
        if (c.status == 0) {
            // Frame 2 is the last of the three records, so its presence shows that the run reached
            // the end.
            EXPECT_TRUE(std::filesystem::exists(root.path + "/frames/frame_000002.png")) << c.what;
        }
    }
    if (have_dejavu) {
        EXPECT_TRUE(std::filesystem::exists(cache + "/font_inav_hd.bin"));
        // One page of 256 glyphs: 256 * 24 * 36 pixels of 4 bytes are 884736 bytes. A shorter or
        // longer file would not be one full HD page.
        EXPECT_EQ(std::filesystem::file_size(cache + "/font_inav_hd.bin"), 884736u);
    }
}

}  // namespace

// ---- the simulator's layout for FakeHD ----

namespace {

// What the demo's FakeHD scenario draws: a pilot's arrangement for FakeHD
// splits nothing over a flight, where the plain Betaflight layout splits
// the coordinates.
TEST(fc_layout_for_fakehd, keeps_every_element_inside_one_block) {
    // Goes through 20 minutes of simulated flight in steps of 7.3 s, which makes 165 screens. The
    // uneven step meets the changing values and warnings at varying moments.
    const fakehd_letters letters = fakehd_default_letters();
    for (double t = 0; t < 1200; t += 7.3) {
        fc_osd_screen screen;
        fc_layout_build(&screen, fc_layout_style::betaflight_fakehd, t, 30, 16);
        // Marks the cells taken by the strings of one screen. A cell taken twice means that two
        // elements overlap, which the finished map could not show, since there one code simply
        // replaces the other.
        bool written[30][16] = {};
        for (int i = 0; i < screen.count; ++i) {
            const fc_osd_string &s = screen.strings[i];
            // Checked before the marks are set, because column and row are used as indices into
            // written.
            ASSERT_LE(s.column + s.length, 30);
            ASSERT_LT(s.row, 16);
            for (int k = 0; k < s.length; ++k) {
                ASSERT_FALSE(written[s.column + k][s.row]) << "cell " << s.column + k << "," << int(s.row) << " at " << t;
                written[s.column + k][s.row] = true;
            }
        }
        character_map map;
        fc_layout_fill_map(&map, fc_layout_style::betaflight_fakehd, t, 30, 16);
        std::vector<fakehd_split> splits = osd_fakehd_splits(map.cells, letters);
        for (const fakehd_split &s : splits)
            ADD_FAILURE() << "row " << s.row << " columns " << s.first << "-" << s.last << " at " << t << " s";
        // One bad moment is enough. Without the stop the same split could be reported again for
        // each of the later screens.
        if (!splits.empty()) break;
        // The counter-test: the plain layout has to be split at the same moment. If the search for
        // splits found nothing at all, the first half would pass without proving anything.
        fc_layout_fill_map(&map, fc_layout_style::betaflight, t, 30, 16);
        EXPECT_FALSE(osd_fakehd_splits(map.cells, letters).empty()) << t;
    }
    // Starts with the other style, so the comparison holds only if the call really stored its
    // result.
    fc_layout_style style = fc_layout_style::betaflight;
    EXPECT_TRUE(fc_layout_style_from_name("betaflight-fakehd", &style));
    EXPECT_EQ(style, fc_layout_style::betaflight_fakehd);
}

}  // namespace

namespace {

// A recording as the goggles make it with FakeHD on: the simulator's
// Betaflight SD layout through the goggles' own remap, in the HD mode. Its
// coordinates (11 cells on a W row) are split; the layout made for FakeHD
// gives none.
TEST_F(osd_tool, check_finds_the_splits_of_a_recording_made_through_the_goggles_fakehd_remap) {
    struct {
        fc_layout_style style;
        bool split;
    } cases[] = {{fc_layout_style::betaflight, true}, {fc_layout_style::betaflight_fakehd, false}};
    for (const auto &c : cases) {
        // Called before each layout and once more after the loop, so that nothing the remap
        // remembers from one set of screens can affect the next set or a later test.
        fakehd_forget_for_testing();
        std::vector<record> records;
        for (int k = 0; k < 20; ++k) {
            character_map sd, hd{};
            // The flight time moves by 0.5 s for each record, and the counter below by 30, which
            // is the same half second at 60 counts a second.
            fc_layout_fill_map(&sd, c.style, 30.0 + k * 0.5, 30, 16);
            fakehd_map_sd_character_map_to_hd(sd.cells, hd.cells);
            records.push_back({static_cast<uint32_t>(k * 30), hd});
        }
        tool_result r = osd({"check", write("fakehd.osd", osd_bytes(HD_CONFIG, records))});
        EXPECT_EQ(r.status, 0) << r.output;
        // Comparing with split tests both directions at once: the warning must be there for the
        // plain layout and absent for the one made for FakeHD.
        EXPECT_EQ(r.output.find("warning: recorded with FakeHD") != std::string::npos, c.split) << r.output;
        // Latitude and longitude are looked for by their place, symbol and first digits. The later
        // decimals are left out, as they depend on the simulated position.
        for (const char *element : {"row 14, columns 1-11, \"\\x89" "52.52", "row 14, columns 18-28, \"\\x98" "13.40"})
            EXPECT_EQ(r.output.find(element) != std::string::npos, c.split) << element << "\n" << r.output;
    }
    fakehd_forget_for_testing();
}

}  // namespace

namespace {

// A pilot's own letters: SD row 2, columns 11-18, spread by "F" (columns
// 0-14 to HD 10-24, 15-29 to HD 35-49). Only with the letters given is the
// file known for FakeHD's.
TEST_F(osd_tool, check_takes_the_pilots_fakehd_letters) {
    record spread{0, {}};
    // F puts SD columns 11 to 14 at HD 10 + 11 = 21 to 24, and columns 15 to 18 at HD 35 to 38.
    // The eight letters stood side by side on the SD screen and are now ten cells apart.
    put_text(&spread.map, 21, 2, "ABCD");
    put_text(&spread.map, 35, 2, "EFGH");
    std::string file = write("own.osd", osd_bytes(HD_CONFIG, {spread}));
    tool_result plain = osd({"check", file});
    // By the built-in letters this row is W, which puts SD column 19 at HD 34 and column 20 at HD
    // 50. Text at 35 to 38 lies between them, so the file looks like an ordinary HD layout and
    // FakeHD is not mentioned.
    EXPECT_EQ(plain.output.find("FakeHD"), std::string::npos) << plain.output;
    // Three letters cover SD rows 0 to 2. The report shows W for the other 13 rows, and not the C
    // and D rows of the built-in set.
    tool_result own = osd({"check", file, "--fakehd-rows", "FFF"});
    EXPECT_EQ(own.status, 0) << own.output;
    EXPECT_NE(own.output.find("warning: recorded with FakeHD (fakehd_rows FFFWWWWWWWWWWWWW), elements split"),
              std::string::npos)
        << own.output;
    EXPECT_NE(own.output.find("row 2, columns 11-18, \"ABCDEFGH\" (in 1 record): row letter F draws columns 11-14 at "
                              "HD 21-24 and columns 15-18 at HD 35-38"),
              std::string::npos)
        << own.output;
}

}  // namespace
