// SPDX-License-Identifier: GPL-3.0-or-later
// The default fonts (varnel-fontmaker ttf --variant all from DejaVu Sans Mono
// Bold) on real firmware screens and against each firmware's own list of
// symbol codes: Betaflight's alarms stay drawn, and stand out; INAV's digits
// with half a point read as one decimal point; INAV's logo shows; every code
// a firmware's header names is a symbol there, never a letter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "overlay/character_maps.h"
#include "overlay/fonts.h"
#include "overlay/render.h"
#include "tests/common/capture_screens.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/tool_run.h"
#include "tools/fonts/font_page.h"
#include "tools/fonts/truetype.h"

namespace {

const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

bool exists(const std::string &path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && s.st_size > 0;
}

// Pixels of cell (x, y) of a framebuffer drawn in mode.
std::vector<uint8_t> cell_box(const std::vector<uint8_t> &framebuffer, const display_mode &mode, int x, int y) {
    std::vector<uint8_t> pixels;
    for (int r = 0; r < mode.glyph_height; ++r) {
        const size_t at = ((static_cast<size_t>(mode.y_offset) + y * mode.glyph_height + r) * 1440 + mode.x_offset +
                           x * mode.glyph_width) * 4;
        pixels.insert(pixels.end(), &framebuffer[at], &framebuffer[at + mode.glyph_width * 4]);
    }
    return pixels;
}

// True when no pixel of a box shows: the renderer writes opacity
// complemented, so a transparent pixel has byte 3 at 0xFF.
bool clear_box(const std::vector<uint8_t> &box) {
    for (size_t i = 3; i < box.size(); i += 4)
        if (box[i] != 0xFF) return false;
    return true;
}

// The goggles' fonts for a variant, loaded from /opt/fonts as they load them
// (the variant's files, then the plain ones for the pages still missing).
class default_fonts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
        scratch_root_create(&root);
        const std::string out = scratch_root_path(&root, "/opt/fonts");
        std::filesystem::create_directories(out);
        tool_result r = tool_run(tool_path("varnel-fontmaker"), {"ttf", DEJAVU, "--variant", "all", "-o", out});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void TearDown() override {
        fonts_variant_change(FONT_VARIANT_NONE);
        scratch_root_remove(&root);
        fonts_variant_change(FONT_VARIANT_NONE);  // nothing left to load: every page released
    }
    std::vector<uint8_t> draw(const character_map &map) {
        std::vector<uint8_t> framebuffer(FRAMEBUFFER_BYTES, 0xFF);
        draw_character_map(&hd_mode, framebuffer.data(), map.cells);
        return framebuffer;
    }
    scratch_root root;
};

TEST_F(default_fonts, every_alarm_cell_of_a_real_betaflight_screen_is_drawn_and_stands_out) {
    std::vector<uint8_t> bytes;
    if (!capture_read("betaflight-2025.12.5-hd-gps.bin", &bytes)) GTEST_SKIP() << "no Betaflight capture";
    fonts_variant_change(FONT_VARIANT_BTFL);
    ASSERT_NE(hd_mode.font_page_1, nullptr);
    int alarms = 0;
    std::vector<uint16_t> codes;
    for (const character_map &screen : capture_screens(bytes)) {
        // The same screen with every alarm attribute taken away.
        character_map calm = screen;
        for (uint16_t &code : calm.cells) code &= 0xFF;
        const std::vector<uint8_t> drawn = draw(screen), plain = draw(calm);
        for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
            for (int y = 0; y < CHARACTER_MAP_ROWS; ++y) {
                const uint16_t code = screen.cells[character_map_index(x, y)];
                if (code < 0x100) continue;
                const std::vector<uint8_t> normal = cell_box(plain, hd_mode, x, y);
                if (clear_box(normal)) continue;  // a space in alarm state
                ++alarms;
                codes.push_back(code);
                const std::vector<uint8_t> alarm = cell_box(drawn, hd_mode, x, y);
                EXPECT_FALSE(clear_box(alarm)) << "alarm cell " << x << "," << y << " code 0x" << std::hex << code
                                               << " not drawn";
                EXPECT_TRUE(alarm != normal) << "alarm cell " << x << "," << y << " looks like any other";
                // Legible over sky and ground: red text inside a dark outline
                // (bytes 0 and 2 swapped, opacity complemented in the framebuffer).
                int red = 0, dark = 0;
                for (size_t i = 0; i < alarm.size(); i += 4) {
                    if (alarm[i + 3] > 55) continue;  // less than about 80 % opaque
                    red += alarm[i + 2] >= 200 && alarm[i + 1] <= 120 && alarm[i] <= 120;
                    dark += alarm[i] <= 60 && alarm[i + 1] <= 60 && alarm[i + 2] <= 60;
                }
                EXPECT_GE(red, 8) << "alarm cell " << x << "," << y;
                EXPECT_GE(dark, 8) << "alarm cell " << x << "," << y;
            }
    }
    // RSSI, link quality and the timers warn in this capture.
    ASSERT_GT(alarms, 100);
    for (uint16_t wanted : {0x301, 0x37B, 0x39B, 0x39C})
        EXPECT_NE(std::find(codes.begin(), codes.end(), wanted), codes.end()) << std::hex << wanted;
}

// Connected runs of text pixels (near-white fill) in a cell range of row y.
int text_blobs(const std::vector<uint8_t> &framebuffer, const display_mode &mode, int x0, int cells, int y) {
    const int w = cells * mode.glyph_width, h = mode.glyph_height;
    std::vector<int> seen(static_cast<size_t>(w) * h, 0);
    auto text = [&](int px, int py) {
        const uint8_t *p = &framebuffer[((static_cast<size_t>(mode.y_offset) + y * h + py) * 1440 + mode.x_offset +
                                         x0 * mode.glyph_width + px) * 4];
        return p[0] >= 200 && p[1] >= 200 && p[2] >= 200 && p[3] <= 55;  // opacity complemented
    };
    int blobs = 0;
    for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
            if (seen[sy * w + sx] || !text(sx, sy)) continue;
            ++blobs;
            std::vector<std::pair<int, int>> stack = {{sx, sy}};
            seen[sy * w + sx] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[ny * w + nx] || !text(nx, ny)) continue;
                    seen[ny * w + nx] = 1;
                    stack.push_back({nx, ny});
                }
            }
        }
    return blobs;
}

TEST_F(default_fonts, inav_digits_with_half_a_point_show_one_point_between_them) {
    fonts_variant_change(FONT_VARIANT_INAV);
    // "2." then ".5", as INAV writes 52.5219100; every digit pair likewise.
    for (int a = 0; a <= 9; ++a)
        for (int b = 0; b <= 9; ++b) {
            character_map map{};
            map.cells[character_map_index(0, 0)] = static_cast<uint16_t>('0' + a);
            map.cells[character_map_index(2, 0)] = static_cast<uint16_t>('0' + b);
            map.cells[character_map_index(0, 1)] = static_cast<uint16_t>(0xA1 + a);
            map.cells[character_map_index(1, 1)] = static_cast<uint16_t>(0xB1 + b);
            const std::vector<uint8_t> fb = draw(map);
            const int digits = text_blobs(fb, hd_mode, 0, 1, 0) + text_blobs(fb, hd_mode, 2, 1, 0);
            EXPECT_EQ(text_blobs(fb, hd_mode, 0, 2, 1), digits + 1) << a << "." << b;
        }
}

TEST_F(default_fonts, inav_start_up_logo_shows) {
    std::vector<uint8_t> bytes;
    if (!capture_read("inav-9.0.1-sd-gps.bin", &bytes)) GTEST_SKIP() << "no INAV capture";
    fonts_variant_change(FONT_VARIANT_INAV);
    const std::vector<character_map> screens = capture_screens(bytes);
    ASSERT_FALSE(screens.empty());
    // The first screen is the start-up screen: the logo at 0x101-0x128.
    const character_map &logo = screens.front();
    const std::vector<uint8_t> fb = draw(logo);
    int logo_cells = 0, drawn = 0;
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y) {
            const uint16_t code = logo.cells[character_map_index(x, y)];
            if (code < 0x101 || code > 0x128) continue;
            ++logo_cells;
            drawn += !clear_box(cell_box(fb, hd_mode, x, y));
        }
    ASSERT_GE(logo_cells, 39);
    // Letters across the block: most of its cells carry some of them.
    EXPECT_GE(drawn, logo_cells / 2) << drawn << " of " << logo_cells << " logo cells drawn";
}

// The codes of a firmware's symbol list (code or first-last, a tab, the name).
struct listed_code {
    int code;
    std::string name;
};
std::vector<listed_code> symbol_list(const std::string &file) {
    const char *source = getenv("VARNEL_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/../shared/fc-symbols/" + file);
    std::vector<listed_code> codes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range, name;
        std::getline(fields, range, '\t');
        std::getline(fields, name, '\t');
        const size_t dash = range.find('-');
        const int first = std::stoi(range.substr(0, dash), nullptr, 16);
        const int last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1), nullptr, 16);
        for (int code = first; code <= last; ++code) codes.push_back({code, name});
    }
    return codes;
}

TEST(symbol_lists, every_code_a_firmware_names_is_a_symbol_of_its_font_not_a_letter) {
    if (!exists(DEJAVU)) GTEST_SKIP() << DEJAVU << " absent (fonts-dejavu-core)";
    const struct {
        const char *file;
        fc_firmware firmware;
    } lists[] = {{"betaflight.tsv", fc_firmware::betaflight}, {"inav.tsv", fc_firmware::inav}};
    for (const auto &list : lists) {
        const std::vector<listed_code> codes = symbol_list(list.file);
        if (codes.empty()) GTEST_SKIP() << "no ../shared/fc-symbols/" << list.file;
        const fc_symbol_table table = fc_symbols_of(list.firmware);
        std::string error;
        font_page_image letters[2], pages[2];
        ASSERT_TRUE(truetype_render_pages(DEJAVU, true, truetype_style{}, nullptr, letters, &error)) << error;
        ASSERT_TRUE(truetype_render_pages(DEJAVU, true, truetype_style{}, &table, pages, &error)) << error;
        const size_t glyph_bytes = 24 * 36 * 4;
        for (const listed_code &c : codes) {
            SCOPED_TRACE(testing::Message() << list.file << " 0x" << std::hex << c.code << " " << c.name);
            int step;
            const fc_symbol *symbol = fc_symbol_for_code(table, static_cast<uint16_t>(c.code), &step);
            ASSERT_NE(symbol, nullptr) << "not in the font maker's table";
            const uint8_t *made = font_page_pixel(&pages[c.code >> 8], c.code & 0xFF, 0, 0);
            const uint8_t *letter = font_page_pixel(&letters[c.code >> 8], c.code & 0xFF, 0, 0);
            const bool blank = c.name == "SYM_NONE" || c.name == "SYM_BLANK";
            bool inked = false;
            for (size_t i = 3; i < glyph_bytes; i += 4) inked = inked || made[i] != 0;
            // A logo's cells share its letters: some stay empty.
            if (blank) {
                EXPECT_FALSE(inked) << "drawn where the firmware means nothing";
            } else if (symbol->shape != symbol_shape::logo) {
                EXPECT_TRUE(inked) << "empty";
            }
            // Only a symbol that is the character itself may look like it.
            if (!blank && c.code >= 0x21 && c.code <= 0x7E && symbol->unicode != static_cast<uint32_t>(c.code)) {
                EXPECT_NE(memcmp(made, letter, glyph_bytes), 0) << "drawn as the letter '" << char(c.code) << "'";
            }
        }
    }
}

}  // namespace
