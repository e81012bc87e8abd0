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
#include "tests/overlay/loop_harness.h"

namespace {

void setup(const std::string &root) {
    std::filesystem::create_directories(root + "/opt/etc/package-config/varnel");
    std::ofstream(root + "/opt/etc/package-config/varnel/config.json")
        << "{\"rec_enabled\": true, \"rec_pb_enabled\": true, \"fakehd_enable\": true, \"hide_diagnostics\": true}";
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Runs a simulator command and returns what it printed.
std::string media(const std::string &line) {
    testing::internal::CaptureStdout();
    bool handled = vendor_media_command(line.c_str());
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(handled) << line;
    return printed;
}

// Waits until a condition that the loop's thread makes true holds.
template <typename F>
bool eventually(F condition, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

struct cell_is {
    const display_mode *mode;
    int column, row;
    uint16_t code;
};
bool frame_shows(const loop_frame &frame, void *user) {
    const cell_is *want = static_cast<cell_is *>(user);
    return loop_harness_read_cells(frame, want->mode)[character_map_index(want->column, want->row)] == want->code;
}

bool frame_blank(const loop_frame &frame, void *) { return frame_region_blank(frame, 0, 0, 1439, 809); }

// Sends one DisplayPort batch, waits for the frame that shows want, then for
// one more push: by then the loop has finished the draw's recording step.
void draw_and_settle(const std::vector<uint8_t> &batch, cell_is want) {
    ASSERT_TRUE(loop_harness_send(7654, batch));
    loop_frame frame;
    if (!loop_harness_wait_for(frame_shows, &want, &frame, 10000)) {
        std::vector<uint16_t> cells = loop_harness_read_cells(frame, want.mode);
        std::string seen;
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i)
            if (cells[i] != 0) seen += " (" + std::to_string(i / 22) + "," + std::to_string(i % 22) + ")=" + std::to_string(cells[i]);
        FAIL() << "frame shows" << seen << " disabled=" << int(osd_service.osd_disabled);
    }
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame, 10000));
}

// Sets the variant; returns once the loop has reloaded its fonts for it.
void send_variant(const char *variant) {
    uint8_t status[10] = {};
    memcpy(status + 6, variant, 4);
    ASSERT_TRUE(loop_harness_send(7655, status, sizeof status));
    ASSERT_TRUE(eventually([&] { return memcmp(osd_service.fc_variant, variant, 4) == 0; }));
    loop_frame frame;
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame, 10000));
}

std::string osd_file(const std::vector<uint8_t> &config,
                     const std::vector<std::pair<uint32_t, std::vector<std::pair<int, uint16_t>>>> &records) {
    std::string f("VARNEL\0\1\0", 9);
    f.append(config.begin(), config.end());
    for (const auto &r : records) {
        character_map map{};
        for (const auto &cell : r.second) map.cells[cell.first] = cell.second;
        uint8_t head[8] = {static_cast<uint8_t>(r.first), static_cast<uint8_t>(r.first >> 8),
                           static_cast<uint8_t>(r.first >> 16), static_cast<uint8_t>(r.first >> 24), 0x28, 0x05, 0, 0};
        f.append(reinterpret_cast<char *>(head), 8);
        for (uint16_t code : map.cells) {
            f.push_back(static_cast<char>(code & 0xFF));
            f.push_back(static_cast<char>(code >> 8));
        }
    }
    return f;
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

    std::vector<uint8_t> f = read_file(root + "/storage/fhd/video.osd");
    ASSERT_EQ(f.size(), 18u + 2648u);
    const uint8_t hd_config[9] = {60, 22, 24, 36, 0, 0, 0, 0, 2};
    EXPECT_EQ(memcmp(f.data() + 9, hd_config, 9), 0);
    EXPECT_EQ(le32(f, 18), 7u);
    EXPECT_EQ(le16(f, 26 + 2 * character_map_index(30, 9)), 'X');
    EXPECT_EQ(le16(f, 26 + 2 * character_map_index(15, 6)), 0) << "the SD map is not what was drawn";
}

TEST_F(FakeHdChain, PlaybackTurnsFakeHdOffAndBackOnAfterwards) {
    std::filesystem::create_directories(root + "/storage/clips");
    std::ofstream(root + "/storage/clips/clip.osd", std::ios::binary)
        << osd_file({60, 22, 24, 36, 0, 0, 0, 0, 0}, {{0, {{character_map_index(10, 5), 'A'}}},
                                                      {60, {{character_map_index(20, 7), 'B'}}}});
    ASSERT_TRUE(eventually([] { return fakehd_is_enabled() == 1 && osd_service.current_mode == &hd_mode; }));
    media("tasks");
    media("play /storage/clips/clip.mp4");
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
    EXPECT_TRUE(eventually([] { return fakehd_is_enabled() == 1 && osd_service.osd_disabled == 1; }));
    EXPECT_EQ(osd_service.current_mode, &hd_mode) << "FakeHD is drawn in the HD grid";
    for (uint16_t cell : main_character_map.cells) ASSERT_EQ(cell, 0);
}

}  // namespace
