// SPDX-License-Identifier: GPL-3.0-or-later
// Recording and playback through the running OSD loop while FakeHD is on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/character_map.h"
#include "overlay/character_maps.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"
#include "overlay/playback.h"
#include "overlay/recording.h"
#include "sim/vendor_media.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"
#include "tests/overlay/media_chain_support.h"

namespace {

void setup(const std::string &root) {
    ASSERT_TRUE(write_root_config(
        root, R"({"rec_enabled": true, "rec_pb_enabled": true, "fakehd_enable": true, "hide_diagnostics": true})"));
}

struct FakeHdChain : ::testing::Test {
    std::string root;
    void SetUp() override {
        ASSERT_TRUE(loop_harness_start(setup));
        root = loop_harness_root();
    }
};

TEST_F(FakeHdChain, TheRecordingDescribesTheHdGridAndHoldsTheSpreadMap) {
    std::filesystem::create_directories(root + "/storage/fhd");
    media("record start /storage/fhd/video.mp4");
    send_variant("INAV");
    media("record frames 7");
    // SD cell (15, 6) of the flight controller's layout lands at HD (30, 9).
    draw_and_settle(concat({dp_clear(), dp_write(6, 15, 0, "X"), dp_draw()}), {&hd_mode, 30, 9, 'X'});
    media("record stop");
    ASSERT_TRUE(loop_harness_send(7654, dp_draw()));
    ASSERT_TRUE(eventually([] { return rec_is_osd_recording() == 0; }));

    std::vector<uint8_t> f = read_binary_file(root + "/storage/fhd/video.osd");
    ASSERT_EQ(f.size(), 18u + 2648u);
    const uint8_t hd_config[9] = {60, 22, 24, 36, 0, 0, 0, 0, 2};
    EXPECT_EQ(memcmp(f.data() + 9, hd_config, 9), 0);
    EXPECT_EQ(get_le32(f.data() + 18), 7u);
    EXPECT_EQ(get_le16(f.data() + 26 + 2 * character_map_index(30, 9)), 'X');
    EXPECT_EQ(get_le16(f.data() + 26 + 2 * character_map_index(15, 6)), 0) << "the SD map is not what was drawn";
}

TEST_F(FakeHdChain, PlaybackTurnsFakeHdOffAndBackOnAfterwards) {
    std::filesystem::create_directories(root + "/storage/clips");
    std::ofstream(root + "/storage/clips/clip.osd", std::ios::binary)
        << osd_file({60, 22, 24, 36, 0, 0, 0, 0, 0}, {{0, {{character_map_index(10, 5), 'A'}}},
                                                      {60, {{character_map_index(20, 7), 'B'}}}});
    // FakeHD has to be seen on first, or the check for 0 during playback would not prove that
    // playback turned it off.
    ASSERT_TRUE(eventually([] { return fakehd_is_enabled() == 1 && osd_service.current_mode == &hd_mode; }));
    media("tasks");
    media("play /storage/clips/clip.mp4");
    // Position 0 gives the target 0 - 45 = -45, below both counters, and the first record is then
    // shown.
    media("play position 0");
    // Drawn as recorded: with FakeHD still on, (10, 5) would be spread elsewhere.
    cell_is first{&hd_mode, 10, 5, 'A'};
    loop_frame frame;
    EXPECT_TRUE(loop_harness_wait_for(frame_shows, &first, &frame, 10000));
    EXPECT_EQ(fakehd_is_enabled(), 0);
    media("play position 2000");  // 120 sixtieths, 0.75 s early: the record at 60
    cell_is second{&hd_mode, 20, 7, 'B'};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows, &second, &frame, 10000));

    media("play stop");
    EXPECT_TRUE(loop_harness_wait_for(frame_blank, nullptr, &frame, 10000)) << "OSD disabled after the playback";
    // These are set on the loop's thread, so they are polled: the blank frame alone does not tell
    // that FakeHD is back.
    EXPECT_TRUE(eventually([] { return fakehd_is_enabled() == 1 && osd_service.osd_disabled == 1; }));
    EXPECT_EQ(osd_service.current_mode, &hd_mode) << "FakeHD is drawn in the HD grid";
    // Cells left from the clip would show again as soon as the OSD is enabled.
    for (uint16_t cell : main_character_map.cells) ASSERT_EQ(cell, 0);
}

}  // namespace
