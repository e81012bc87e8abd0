// SPDX-License-Identifier: GPL-3.0-or-later
// Recording and playback through the running OSD loop, driven by the
// simulated vendor recorder and player: DisplayPort frames on port 7654, the
// variant on port 7655, pushed frames read back from the HAL stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/character_map.h"
#include "overlay/character_maps.h"
#include "overlay/osd_service.h"
#include "overlay/playback.h"
#include "overlay/recording.h"
#include "platform/hal_stub.h"
#include "sim/vendor_media.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"
#include "tests/overlay/media_chain_support.h"

namespace {

void setup(const std::string &root) {
    ASSERT_TRUE(write_root_config(root, R"({"rec_enabled": true, "rec_pb_enabled": true, "hide_diagnostics": true})"));
}

struct Chain : ::testing::Test {
    std::string root;
    void SetUp() override {
        ASSERT_TRUE(loop_harness_start(setup));
        root = loop_harness_root();
    }
};

TEST_F(Chain, EachDrawIsRecordedWithTheRecordersCounterOnceTheVariantIsKnown) {
    std::filesystem::create_directories(root + "/storage/rec");
    EXPECT_EQ(media("record start /storage/rec/video.mp4"), "record started " + root + "/storage/rec/video.mp4\n");
    media("record frames 100");
    draw_and_settle(concat({dp_clear(), dp_write(1, 2, 0, "A"), dp_draw()}), {&sd_mode, 2, 1, 'A'});
    EXPECT_FALSE(std::filesystem::exists(root + "/storage/rec/video.osd")) << "no variant yet";

    send_variant("BTFL");
    media("record frames 200");
    // Each draw is followed by at least one other render, which records nothing.
    draw_and_settle(concat({dp_write(1, 2, 0, "B"), dp_draw()}), {&sd_mode, 2, 1, 'B'});
    media("record frames 300");
    draw_and_settle(concat({dp_write(2, 3, 1, "C"), dp_draw()}), {&sd_mode, 3, 2, 256 + 'C'});
    media("record stop");
    EXPECT_EQ(rec_is_osd_recording(), 1) << "open until the next draw";
    ASSERT_TRUE(loop_harness_send(7654, dp_draw()));
    ASSERT_TRUE(eventually([] { return rec_is_osd_recording() == 0; }));

    std::vector<uint8_t> f = read_binary_file(root + "/storage/rec/video.osd");
    ASSERT_EQ(f.size(), 18u + 2 * 2648u);
    const uint8_t header[18] = {'V', 'A', 'R', 'N', 'E', 'L', 0, 1, 0, 30, 15, 36, 54, 180, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(f.data(), header, 18), 0);
    EXPECT_EQ(get_le32(f.data() + 18), 200u);
    EXPECT_EQ(get_le32(f.data() + 22), 1320u);
    EXPECT_EQ(get_le16(f.data() + 26 + 2 * character_map_index(2, 1)), 'B');
    EXPECT_EQ(get_le32(f.data() + 18 + 2648), 300u);
    EXPECT_EQ(get_le16(f.data() + 18 + 2648 + 8 + 2 * character_map_index(3, 2)), 256 + 'C');
}

TEST_F(Chain, APlaybackWithoutItsFileIsRetriedOnlyForANewPlaybackAndUsesSdFonts) {
    std::filesystem::create_directories(root + "/storage/play");
    media("tasks");
    EXPECT_EQ(media("play /storage/play/sd.mp4"), "playing " + root + "/storage/play/sd.mp4\n");
    media("play position 0");
    ASSERT_TRUE(eventually([] { return rec_pb_start_attempted == 1; }));
    // The flag is set before the file is opened: let that loop pass end first.
    loop_frame frame;
    uint64_t pushes = loop_harness_push_count();
    ASSERT_TRUE(loop_harness_wait_frame(pushes + 2, &frame, 10000));
    // The file appears while the video keeps playing: no second try.
    std::ofstream(root + "/storage/play/sd.osd", std::ios::binary)
        << osd_file({30, 15, 36, 54, 180, 0, 0, 0, 0}, {{0, {{character_map_index(3, 3), 'S'}}}});
    pushes = loop_harness_push_count();
    ASSERT_TRUE(loop_harness_wait_frame(pushes + 2, &frame, 10000));  // a second of loop passes
    EXPECT_NE(loop_harness_read_cells(frame, &sd_mode)[character_map_index(3, 3)], 'S');
    EXPECT_NE(rec_pb_cp_vdec.load(), nullptr) << "a failed start forgets nothing";

    media("play stop");
    ASSERT_TRUE(eventually([] { return rec_pb_start_attempted == 0; }));
    media("tasks");
    media("play /storage/play/sd.mp4");
    media("play position 0");
    // Drawn in the SD grid with the SD font: a box of the HD font would not match.
    cell_is want{&sd_mode, 3, 3, 'S'};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows, &want, &frame, 10000));

    media("play stop");
    EXPECT_TRUE(loop_harness_wait_for(frame_blank, nullptr, &frame, 10000)) << "OSD disabled after the playback";
    EXPECT_TRUE(eventually([] { return osd_service.current_mode == &sd_mode && osd_service.osd_disabled == 1; }));
    EXPECT_EQ(rec_pb_cp_vdec.load(), nullptr);
}

// The player plays on its own clock: the records follow its position, the
// frames come at 15 a second by the two-fifteenths rule, and the end of the
// playback is seen.
TEST_F(Chain, APlayingRecordingIsShownAtFifteenFramesASecondUntilItEnds) {
    std::filesystem::create_directories(root + "/storage/play");
    // Record k at counter 60 k (one a second) shows the letter 'A' + k.
    std::vector<std::pair<uint32_t, std::vector<std::pair<int, uint16_t>>>> records;
    for (uint32_t k = 0; k < 20; ++k)
        records.push_back({60 * k, {{character_map_index(5, 4), static_cast<uint16_t>('A' + k)}}});
    std::ofstream(root + "/storage/play/timed.osd", std::ios::binary)
        << osd_file({30, 15, 36, 54, 180, 0, 0, 0, 0}, records);
    media("tasks");
    media("play /storage/play/timed.mp4");
    // At position p ms the record of second floor((p * 60 / 1000 - 45) / 60):
    // 'A' until 1.75 s, then 'B' until 2.75 s, then 'C'.
    loop_frame frame;
    cell_is first{&sd_mode, 5, 4, 'A'}, third{&sd_mode, 5, 4, 'C'};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows, &first, &frame, 10000));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop_harness_wait_for(frame_shows, &third, &frame, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000))
        << "'C' shown before the position reached it";

    // 33 pushes from the loop alone: nothing else draws while it runs.
    uint64_t pushes = loop_harness_push_count();
    ASSERT_TRUE(loop_harness_wait_frame(pushes + 33, &frame, 20000));
    int64_t times[33];
    ASSERT_EQ(hal_stub_push_times(OSD_PLANE, times, 33), 33u);
    // Every frame at least two fifteenths after the one before the last, so
    // 32 intervals take at least 16 x 133 ms; late frames are followed by
    // early ones, so they take not much more (slack for a loaded machine).
    const int64_t span = times[32] - times[0];
    EXPECT_GE(span, 16 * PLAYBACK_PAIR_WAIT_NS - 20000000) << "faster than 15 frames a second";
    EXPECT_LE(span, 16 * PLAYBACK_PAIR_WAIT_NS + 600000000) << "slower than 15 frames a second";

    media("play stop");
    EXPECT_TRUE(loop_harness_wait_for(frame_blank, nullptr, &frame, 10000)) << "the end was not seen";
    EXPECT_TRUE(eventually([] { return rec_pb_cp_vdec.load() == nullptr && osd_service.osd_disabled == 1; }));
}

TEST_F(Chain, ARecordedVariantWithoutFontFilesOfItsOwnReplaysWithThePlainFonts) {
    std::filesystem::create_directories(root + "/storage/play");
    // Recorded with the INAV variant; only the plain font files are installed.
    std::ofstream(root + "/storage/play/inav.osd", std::ios::binary)
        << osd_file({30, 15, 36, 54, 180, 0, 0, 0, 2}, {{0, {{character_map_index(4, 2), 'I'}}}});
    media("tasks");
    media("play /storage/play/inav.mp4");
    media("play position 0");
    cell_is want{&sd_mode, 4, 2, 'I'};
    loop_frame frame;
    EXPECT_TRUE(loop_harness_wait_for(frame_shows, &want, &frame, 10000));
    media("play stop");
    EXPECT_TRUE(eventually([] { return osd_service.osd_disabled == 1; }));
}

TEST(VendorMedia, CommandsLayOutTheObjectsTheLibraryReads) {
    ASSERT_TRUE(loop_harness_start(setup));
    std::string root = loop_harness_root();
    std::filesystem::create_directories(root + "/storage/sim");
    EXPECT_EQ(media("record sideways"), "record: expected \"start <video path>\", \"stop\" or \"frames <n>\"\n");
    EXPECT_FALSE(vendor_media_command("rewind"));
    EXPECT_FALSE(vendor_media_command("playback"));

    media("record start /storage/sim/a.mp4");
    EXPECT_TRUE(std::filesystem::exists(root + "/storage/sim/a.mp4"));
    const uint8_t *recorder = static_cast<const uint8_t *>(rec_lv_transcode.load());
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(rec_is_gls_recording(), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(recorder + 60), (root + "/storage/sim/a.mp4").c_str());
    EXPECT_EQ(media("record frames 4242"), "record frames 4242\n");
    uint32_t counter;
    memcpy(&counter, recorder + 260, 4);
    EXPECT_EQ(counter, 4242u);
    media("record stop");
    EXPECT_EQ(rec_is_gls_recording(), 0);
    EXPECT_EQ(media("record start"), "record: expected \"start <video path>\", \"stop\" or \"frames <n>\"\n");
    EXPECT_EQ(media("record frames -3").rfind("record: expected", 0), 0u);

    media("tasks");
    const void *decoder = rec_pb_cp_vdec.load();
    media("play /storage/sim/a.mp4");
    EXPECT_EQ(rec_pb_gls_is_playing(), 1);
    const uint8_t *player = static_cast<const uint8_t *>(rec_pb_vdec_local_player.load());
    ASSERT_NE(player, nullptr);
    const char *record;
    memcpy(&record, player + 28, sizeof record);
    EXPECT_STREQ(record + 32, (root + "/storage/sim/a.mp4").c_str());
    media("play position 1234");
    int64_t position;
    memcpy(&position, static_cast<const uint8_t *>(rec_pb_cp_vdec.load()) + 64, 8);
    EXPECT_EQ(position, 1234);
    media("play stop");
    EXPECT_EQ(rec_pb_gls_is_playing(), 0);
    media("tasks");
    EXPECT_NE(rec_pb_cp_vdec.load(), decoder) << "new tasks, new objects";
    EXPECT_NE(std::string(vendor_media_help()).find("record start"), std::string::npos);
}

}  // namespace
