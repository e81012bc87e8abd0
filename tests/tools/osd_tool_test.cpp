// varnel-osd on files made here: info and check on sound and damaged files,
// rendering read back cell by cell against the records, blank rectangles,
// refused geometry, and the goggles' record selection for video frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/character_map.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/tool_run.h"
#include "tools/font_page.h"
#include "tools/osd_file.h"
#include "tools/png_io.h"

namespace {

struct record {
    uint32_t counter;
    character_map map;
};

void put16(std::string *out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}
void put32(std::string *out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// An .osd file as the goggles write it.
std::string osd_bytes(const uint8_t config[9], const std::vector<record> &records, uint16_t version = 1) {
    std::string out("VARNEL\0", 7);
    put16(&out, version);
    out.append(reinterpret_cast<const char *>(config), 9);
    for (const record &r : records) {
        put32(&out, r.counter);
        put32(&out, CHARACTER_MAP_CELLS);
        for (uint16_t c : r.map.cells) put16(&out, c);
    }
    return out;
}

constexpr uint8_t HD_CONFIG[9] = {60, 22, 24, 36, 0, 0, 0, 0, 2};
constexpr uint8_t SD_CONFIG[9] = {30, 15, 36, 54, 180, 0, 0, 0, 0};

// HD pages whose every glyph is one opaque colour naming it: red the glyph,
// green the page.
void write_coded_fonts(const std::string &directory, int variant) {
    for (int page = 0; page < 2; ++page) {
        font_page_image p = font_page_blank(true);
        for (int g = 0; g < 256; ++g)
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 24; ++x) {
                    uint8_t *px = font_page_pixel(&p, g, x, y);
                    px[0] = static_cast<uint8_t>(g);
                    px[1] = static_cast<uint8_t>(page * 100 + 50);
                    px[2] = 7;
                    px[3] = 255;
                }
        std::string path, error;
        ASSERT_TRUE(font_page_file_name(directory, true, variant, page, &path));
        ASSERT_TRUE(font_page_write(path, p, &error)) << error;
    }
}

// The code drawn in cell (x, y) of a rendered HD picture, -1 when the box
// is not one glyph colour, 0 when it is transparent.
int code_in_cell(const rgba_image &image, int x, int y) {
    const uint8_t *first = &image.pixels[((y * 36) * image.width + x * 24) * 4];
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 24; ++c)
            if (memcmp(&image.pixels[((y * 36 + r) * image.width + x * 24 + c) * 4], first, 4) != 0) return -1;
    if (first[3] == 0) return 0;
    if (first[3] != 255 || first[2] != 7) return -1;
    return (first[1] == 150 ? 256 : 0) + first[0];
}

class osd_tool : public ::testing::Test {
  protected:
    void SetUp() override { scratch_root_create(&root); }
    void TearDown() override { scratch_root_remove(&root); }
    std::string write(const std::string &name, const std::string &bytes) {
        std::string path = root.path + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    tool_result osd(const std::vector<std::string> &args) { return tool_run(tool_path("varnel-osd"), args); }
    scratch_root root;
};

std::vector<record> three_records() {
    std::vector<record> records(3);
    for (int k = 0; k < 3; ++k) {
        records[k].counter = static_cast<uint32_t>(60 * (k + 1));
        records[k].map = {};
        for (int x = 0; x < 60; ++x)
            for (int y = 0; y < 22; ++y)
                if ((x + y + k) % 3 == 0) records[k].map.cells[character_map_index(x, y)] = static_cast<uint16_t>((x * 22 + y + k * 7) % 1024);
    }
    return records;
}

TEST_F(osd_tool, info_reports_geometry_variant_records_and_duration) {
    tool_result r = osd({"info", write("a.osd", osd_bytes(HD_CONFIG, three_records()))});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *line : {"60 x 22 cells of 24 x 36 pixels at (0, 0), the HD mode", "font variant: 2 (inav)",
                             "records: 3\n", "counters: 60 to 180", "duration: 2.00 s"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST_F(osd_tool, check_tells_sound_files_from_damaged_ones) {
    std::string good = osd_bytes(SD_CONFIG, three_records());
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string huge = osd_bytes(HD_CONFIG, three_records());
    huge[9] = static_cast<char>(200);  // 200 columns
    std::string beyond = osd_bytes(SD_CONFIG, three_records());
    beyond[14] = 1;  // x offset 180 + 256: 436 + 30 x 36 > 1440
    std::string bad_count = good;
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
    for (const auto &c : cases) {
        tool_result r = osd({"check", write("c.osd", c.bytes)});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
}

TEST_F(osd_tool, rendered_frames_read_back_as_the_records) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 2);
    std::vector<record> records = three_records();
    std::string file = write("r.osd", osd_bytes(HD_CONFIG, records));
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
                int expected = code > 255 ? 256 + (code & 255) : code;
                if (code_in_cell(image, x, y) != expected && ++mismatches < 5)
                    ADD_FAILURE() << "record " << k << " cell " << x << "," << y << " code " << code << " drew "
                                  << code_in_cell(image, x, y);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(osd_tool, blank_rectangles_and_background) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0);
    std::vector<record> records(1);
    records[0].counter = 5;
    records[0].map = {};
    for (uint16_t &c : records[0].map.cells) c = 'A';
    std::string file = write("b.osd", osd_bytes(HD_CONFIG, records));
    tool_result r = osd({"render", file, "-o", root.path + "/frames", "-f", root.path + "/fonts/font", "--blank",
                         "10,2,5,3", "--blank", "0,21,60,1", "-b", "203040"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("no file of the variant, plain font used"), std::string::npos) << r.output;
    rgba_image image;
    std::string error;
    ASSERT_TRUE(png_read_rgba(root.path + "/frames/frame_000000.png", &image, &error)) << error;
    auto pixel = [&](int x, int y) { return &image.pixels[((y * 36 + 1) * 1440 + x * 24 + 1) * 4]; };
    const uint8_t background[4] = {0x20, 0x30, 0x40, 255};
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 22; ++y) {
            bool blank = (x >= 10 && x < 15 && y >= 2 && y < 5) || y == 21;
            if (blank)
                EXPECT_EQ(memcmp(pixel(x, y), background, 4), 0) << x << "," << y;
            else
                EXPECT_EQ(pixel(x, y)[0], 'A') << x << "," << y;
        }
    EXPECT_EQ(memcmp(&image.pixels[(800 * 1440 + 5) * 4], background, 4), 0) << "below the grid";

    for (const char *bad : {"10,2,5", "55,0,6,1", "0,0,0,1", "a,b,c,d"}) {
        r = osd({"render", file, "-o", root.path + "/x", "--blank", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.output.find("blank rectangle"), std::string::npos) << r.output;
    }
}

TEST_F(osd_tool, render_refuses_what_it_cannot_draw) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0);
    std::string huge = osd_bytes(HD_CONFIG, three_records());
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
        tool_result r = osd({"render", write("x.osd", c.bytes), "-o", root.path + "/out", "-f", root.path + "/fonts"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
}

TEST_F(osd_tool, video_frames_are_refused_for_counters_beyond_any_recording) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0);
    std::vector<record> records(1);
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
    tool_result probe = tool_run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=pix_fmt,width,height",
                                                      "-of", "default=noprint_wrappers=1", "file:" + movie});
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("width=1440"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("height=810"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("pix_fmt=yuva"), std::string::npos) << "no alpha channel: " << probe.output;
}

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
