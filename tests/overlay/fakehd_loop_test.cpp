// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD through the running OSD loop, switched on by config.json: an SD
// layout from DisplayPort or from compressed frames drawn spread over the HD
// grid while the flight controller keeps to the default resolution.
#include <gtest/gtest.h>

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

void setup(const std::string &root) {
    std::string config = root + "/opt/etc/package-config/varnel";
    std::error_code error;
    std::filesystem::create_directories(config, error);
    ASSERT_FALSE(error) << error.message();
    std::ofstream out(config + "/config.json", std::ios::binary | std::ios::trunc);
    out << R"({"fakehd_enable": true})";
}

class FakehdLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop_harness_start(setup)); }
    loop_frame frame;
};

TEST_F(FakehdLoopTest, DisplayPortSdLayoutSpreadOverHdGrid) {
    // Options with resolution 0 keep FakeHD and the HD grid.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT,
                                  concat({dp_options(0, 0), dp_write(15, 29, 0, "A"), dp_write(0, 0, 0, "B"),
                                          dp_write(6, 15, 0, "C"), dp_write(3, 12, 0, "D"), dp_draw()})));
    wanted_cells spread = {&hd_mode, {{41, 21, 'A'}, {0, 0, 'B'}, {30, 9, 'C'}, {27, 3, 'D'}, {29, 15, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &spread, &frame));
}

TEST_F(FakehdLoopTest, CompressedFramesAtResolutionZeroStartFromAnEmptyHdMap) {
    character_map first{};
    first.cells[character_map_index(0, 0)] = 'B';
    first.cells[character_map_index(29, 15)] = 'A';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, compressed_osd_frame(1, 0, first)));
    wanted_cells spread = {&hd_mode, {{0, 0, 'B'}, {41, 21, 'A'}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &spread, &frame));

    // 'B' is gone from the SD map: its HD cell must not keep the old code.
    character_map second{};
    second.cells[character_map_index(29, 15)] = 'E';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, compressed_osd_frame(1, 0, second)));
    wanted_cells next = {&hd_mode, {{0, 0, 0}, {41, 21, 'E'}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &next, &frame));
}

}  // namespace
