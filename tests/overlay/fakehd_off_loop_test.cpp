// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD switched off for good by the flight controller's resolution, through
// the running OSD loop: once a resolution of 1 to 3 has come, neither the
// options message nor a compressed frame brings it back.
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

// One case only: switching FakeHD off cannot be undone in this process.
TEST(FakehdOffLoopTest, ResolutionThreeSwitchesFakehdOffUntilRestart) {
    ASSERT_TRUE(loop_harness_start(setup));
    loop_frame frame;

    // On at start: an SD cell is spread.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_clear(), dp_write(15, 29, 0, "A"), dp_draw()})));
    wanted_cells spread = {&hd_mode, {{41, 21, 'A'}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &spread, &frame));

    // Resolution 3: the HD grid as it is, no spreading.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_options(0, 3), dp_write(15, 29, 0, "B"), dp_draw()})));
    wanted_cells plain_hd = {&hd_mode, {{29, 15, 'B'}, {41, 21, 0}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &plain_hd, &frame));

    // Resolution 0 afterwards, by compressed frame and by options: the SD grid.
    character_map map{};
    map.cells[character_map_index(29, 14)] = 'C';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, compressed_osd_frame(1, 0, map)));
    wanted_cells sd = {&sd_mode, {{29, 14, 'C'}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &sd, &frame));

    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_options(0, 0), dp_write(14, 0, 0, "D"), dp_draw()})));
    wanted_cells sd_again = {&sd_mode, {{0, 14, 'D'}, {29, 14, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &sd_again, &frame));
}

}  // namespace
