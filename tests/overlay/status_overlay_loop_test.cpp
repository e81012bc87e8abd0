// SPDX-License-Identifier: GPL-3.0-or-later
// Air status datagrams through the running OSD loop: real datagrams on port
// 7655, the pushed frame read back cell by cell in the overlay mode.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/udp.h"
#include "overlay/fonts.h"
#include "tests/overlay/loop_harness.h"

namespace {

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void setup(const std::string &root) {
    std::string config = root + "/opt/etc/package-config/varnel";
    std::error_code error;
    for (const std::string &folder : {config, root + "/opt/fonts"}) {
        std::filesystem::create_directories(folder, error);
        ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    write_file(config + "/config.json", R"({"show_au_data": true})");
    // A BTFL page 0 for the HD fonts, drawn in the pattern of the plain page 1,
    // so that a frame tells which file a glyph came from.
    write_file(root + "/opt/fonts/font_bf_hd.bin", loop_harness_font_file(1, 1));
}

std::vector<uint8_t> air_status(uint16_t temperature, uint16_t voltage, const char variant[4]) {
    std::vector<uint8_t> datagram = {static_cast<uint8_t>(temperature), static_cast<uint8_t>(temperature >> 8),
                                     0xFF, 0xFF, static_cast<uint8_t>(voltage), static_cast<uint8_t>(voltage >> 8)};
    datagram.insert(datagram.end(), variant, variant + 4);
    return datagram;
}

// The overlay cell (x, y) read back by the test fonts' pattern alone, not by
// the loaded pages, which the loop replaces while a variant changes: 0 for an
// untouched box, 256 + glyph for a glyph in the plain page-1 pattern (which
// the BTFL page 0 carries), glyph for one in the plain page-0 pattern,
// LOOP_HARNESS_UNMATCHED for anything else.
uint16_t overlay_cell(const loop_frame &frame, int x, int y) {
    const int left = x * HD_GLYPH_WIDTH, top = y * HD_GLYPH_HEIGHT;
    if (frame_region_blank(frame, left, top, left + HD_GLYPH_WIDTH - 1, top + HD_GLYPH_HEIGHT - 1)) return 0;
    const uint8_t *corner = frame_pixel(frame, left, top);
    const int glyph = corner[2];
    const int page = (corner[1] & 0x80) != 0 ? 1 : 0;
    for (int r = 0; r < HD_GLYPH_HEIGHT; ++r)
        for (int c = 0; c < HD_GLYPH_WIDTH; ++c) {
            uint8_t expected[4];
            loop_harness_framebuffer_pixel(1, page, glyph, c, r, expected);
            if (memcmp(frame_pixel(frame, left + c, top + r), expected, 4) != 0) return LOOP_HARNESS_UNMATCHED;
        }
    return static_cast<uint16_t>(page * 256 + glyph);
}

// Overlay cells from (x, y) rightwards as text: '_' empty, '?' unmatched.
std::string overlay_text(const loop_frame &frame, int x, int y, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        uint16_t code = overlay_cell(frame, x + k, y);
        text += code == 0 ? '_' : code == LOOP_HARNESS_UNMATCHED ? '?' : static_cast<char>(code & 0xFF);
    }
    return text;
}

struct expected_text {
    int x, y;
    std::string text;
};

bool shows(const loop_frame &frame, void *user) {
    auto *want = static_cast<std::vector<expected_text> *>(user);
    for (const expected_text &e : *want)
        if (overlay_text(frame, e.x, e.y, static_cast<int>(e.text.size())) != e.text) return false;
    return true;
}

// A toast row (8 to 5) that reads text followed by empty cells.
bool shows_toast(const loop_frame &frame, void *user) {
    const std::string &text = *static_cast<std::string *>(user);
    std::string padded = text + std::string(20 - text.size(), '_');
    for (int row = 5; row <= 8; ++row)
        if (overlay_text(frame, 0, row, 20) == padded) return true;
    return false;
}

// Whether the glyph at overlay cell (x, y) came from the BTFL file.
bool drawn_from_btfl_file(const loop_frame &frame, int x, int y) {
    uint16_t code = overlay_cell(frame, x, y);
    return code != LOOP_HARNESS_UNMATCHED && code > 255;
}

class StatusOverlayLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop_harness_start(setup));
        // An empty OSD beneath, whatever an earlier case left.
        ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_clear(), dp_draw()})));
    }
    loop_frame frame;
};

TEST_F(StatusOverlayLoopTest, TemperatureAndVoltageCells) {
    struct case_t {
        uint16_t temperature, voltage;
        std::vector<expected_text> cells;
    } cases[] = {
        {45, 800, {{51, 13, "AIR UNIT_"}, {55, 14, "45 C_"}, {52, 15, "A 12.5V_"}}},
        {65535, 65535, {{51, 13, "AIR UNIT_"}, {55, 14, "65535"}, {52, 15, "A 1024._"}}},
    };
    for (case_t &c : cases) {
        SCOPED_TRACE(c.temperature);
        ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, air_status(c.temperature, c.voltage, "\0\0\0\0")));
        EXPECT_TRUE(loop_harness_wait_for(shows, &c.cells, &frame));
    }
}

TEST_F(StatusOverlayLoopTest, ShortDatagramShowsOnlyTheTemperature) {
    std::vector<expected_text> full = {{55, 14, "12 C_"}, {52, 15, "A 12.5V_"}};
    ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, air_status(12, 800, "\0\0\0\0")));
    ASSERT_TRUE(loop_harness_wait_for(shows, &full, &frame));
    std::vector<expected_text> temperature_only = {{51, 13, "AIR UNIT_"}, {55, 14, "33 C_"}, {52, 15, "________"}};
    std::vector<uint8_t> datagram = {33, 0, 0xFF};
    ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, datagram));
    EXPECT_TRUE(loop_harness_wait_for(shows, &temperature_only, &frame));
}

TEST_F(StatusOverlayLoopTest, NewVariantRaisesToastAndReloadsFonts) {
    ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, air_status(45, 800, "BTFL")));
    std::string toast_text = "FC BTFL";
    ASSERT_TRUE(loop_harness_wait_for(shows_toast, &toast_text, &frame, 10000));
    std::vector<expected_text> status = {{55, 14, "45 C_"}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &status, &frame));
    EXPECT_TRUE(drawn_from_btfl_file(frame, 55, 14));

    // All-zero variant after BTFL: a change to no variant, plain fonts again.
    ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, air_status(46, 800, "\0\0\0\0")));
    toast_text = "FC ";
    ASSERT_TRUE(loop_harness_wait_for(shows_toast, &toast_text, &frame, 20000));
    status = {{55, 14, "46 C_"}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &status, &frame));
    EXPECT_FALSE(drawn_from_btfl_file(frame, 55, 14));
}

TEST_F(StatusOverlayLoopTest, SixByteDatagramChangesNoVariant) {
    // The loop receives every port into one buffer: leave "ARDU" at offset 6
    // there, so that reading the variant past a short datagram would find it.
    const char stale[] = "xxxxxxARDU";
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, stale, 10));
    std::vector<uint8_t> datagram = air_status(47, 800, "\0\0\0\0");
    datagram.resize(6);
    ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, datagram));
    std::vector<expected_text> status = {{55, 14, "47 C_"}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &status, &frame));
    std::string toast_text = "FC ARDU";
    EXPECT_FALSE(loop_harness_wait_for(shows_toast, &toast_text, &frame, 2000));
}

}  // namespace
