// SPDX-License-Identifier: GPL-3.0-or-later
// Compressed OSD frames through the running OSD loop: datagrams on port 7656
// compressed against the dictionary file the loop loads, read back from the
// pushed frame in the display mode of their resolution.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/udp.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "tests/overlay/loop_harness.h"

namespace {

// Stands in for the shipped dictionary: any bytes do, as long as both ends
// hold the same.
std::string dictionary_bytes() {
    std::string bytes;
    for (int k = 0; k < 2000; ++k) bytes += "ALT BAT RSSI 00:00 ARMED "[k % 25];
    return bytes;
}

void setup(const std::string &root) {
    std::error_code error;
    std::filesystem::create_directories(root + "/opt/mspdictionaries", error);
    ASSERT_FALSE(error) << error.message();
    std::ofstream out(root + "/opt/mspdictionaries/dictionary_1.bin", std::ios::binary | std::ios::trunc);
    out << dictionary_bytes();
}

std::vector<uint8_t> frame_datagram(uint16_t format, uint16_t resolution, const character_map &map) {
    static const std::string dictionary = dictionary_bytes();
    return compressed_osd_frame(format, resolution, map, dictionary);
}

character_map map_with(std::initializer_list<cell_code> cells) {
    character_map map{};
    for (const cell_code &c : cells) map.cells[character_map_index(c.x, c.y)] = c.code;
    return map;
}

class CompressedOsdLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop_harness_start(setup)); }
    loop_frame frame;
};

TEST_F(CompressedOsdLoopTest, DrawnInTheModeOfItsResolution) {
    // Resolution 1: the 50 x 18 grid, then 0: the SD grid.
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(1, 1, map_with({{0, 0, 'A'}, {49, 17, 'B'}}))));
    wanted_cells grid_50x18 = {&mode_50x18, {{0, 0, 'A'}, {49, 17, 'B'}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &grid_50x18, &frame));

    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(1, 0, map_with({{0, 0, 'C'}, {29, 14, 'D'}}))));
    wanted_cells sd = {&sd_mode, {{0, 0, 'C'}, {29, 14, 'D'}, {1, 0, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &sd, &frame));

    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(1, 3, map_with({{59, 21, 256 + 'E'}}))));
    wanted_cells hd = {&hd_mode, {{59, 21, 256 + 'E'}, {0, 0, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &hd, &frame));
}

TEST_F(CompressedOsdLoopTest, FrameAfterLostOnesShowsTheWholeScreen) {
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD,
                                  frame_datagram(1, 3, map_with({{30, 1, 'A'}, {40, 2, 'B'}, {50, 3, 'C'}}))));
    wanted_cells first = {&hd_mode, {{30, 1, 'A'}, {40, 2, 'B'}, {50, 3, 'C'}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &first, &frame));
    // The frames between are lost; this one alone carries the screen.
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(1, 3, map_with({{40, 2, 'X'}, {45, 11, 'Y'}}))));
    wanted_cells current = {&hd_mode, {{30, 1, 0}, {40, 2, 'X'}, {50, 3, 0}, {45, 11, 'Y'}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &current, &frame));
}

TEST_F(CompressedOsdLoopTest, OtherFormatChangesNothing) {
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(1, 3, map_with({{10, 10, 'E'}}))));
    wanted_cells before = {&hd_mode, {{10, 10, 'E'}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &before, &frame));

    // Format 2 asks for another mode and another screen; neither may happen.
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(2, 1, map_with({{10, 10, 'F'}}))));
    // Two DisplayPort updates after it: by the second, the loop has handled
    // the format 2 datagram, which was queued before the first.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_write(11, 11, 0, "H"), dp_draw()})));
    wanted_cells with_h = {&hd_mode, {{11, 11, 'H'}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &with_h, &frame));
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_write(12, 12, 0, "I"), dp_draw()})));
    wanted_cells after = {&hd_mode, {{10, 10, 'E'}, {11, 11, 'H'}, {12, 12, 'I'}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &after, &frame));
}

}  // namespace
