// SPDX-License-Identifier: GPL-3.0-or-later
// Draw requests through the running OSD loop while the simulated recorder
// records: a datagram packed with draws, a flood of DisplayPort datagrams or
// of compressed frames, and a normal stream of one draw per datagram, counted
// in pushed frames and .osd records; a datagram that ends half way through a
// screen; and a backlog that piled up behind slow renders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/character_map.h"
#include "overlay/character_maps.h"
#include "overlay/recording.h"
#include "platform/hal_stub.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"
#include "tests/overlay/media_chain_support.h"

namespace {

constexpr size_t HEADER = 18, RECORD = 2648;

void setup(const std::string &root) {
    ASSERT_TRUE(write_root_config(root, R"({"rec_enabled": true, "hide_diagnostics": true})"));
}

std::vector<uint8_t> draw_of(char c) { return concat({dp_write(1, 2, 0, std::string(1, c)), dp_draw()}); }

// The same screen as a compressed frame in the SD grid (no dictionary on
// either end).
std::vector<uint8_t> compressed_of(char c) {
    character_map map{};
    map.cells[character_map_index(2, 1)] = static_cast<uint16_t>(c);
    return compressed_osd_frame(1, 0, map);
}

// A stream of screens on one of the two ports that carry them.
struct screen_port {
    const char *name;
    int port;
    std::vector<uint8_t> (*screen_of)(char c);
};
void PrintTo(const screen_port &kind, std::ostream *out) { *out << kind.name; }

const screen_port screen_ports[] = {{"displayport", 7654, draw_of}, {"compressed", 7656, compressed_of}};

struct Pacing : ::testing::Test {
    std::string root, video, osd;
    void SetUp() override {
        ASSERT_TRUE(loop_harness_start(setup));
        root = loop_harness_root();
        std::filesystem::create_directories(root + "/storage/rec");
        // The simulated recorder takes device paths, inside the root.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/') c = '_';
        video = "/storage/rec/" + name + ".mp4";
        osd = root + "/storage/rec/" + name + ".osd";
        send_variant("BTFL");
        media("record start " + video);
    }
    void wait_for_cell(char c) {
        cell_is want{&sd_mode, 2, 1, static_cast<uint16_t>(c)};
        loop_frame frame;
        ASSERT_TRUE(loop_harness_wait_for(frame_shows, &want, &frame));
    }
    // Stops the recorder; the next draw closes the file, which is returned.
    std::vector<uint8_t> stop_recording() {
        media("record stop");
        EXPECT_TRUE(loop_harness_send(7654, dp_draw()));
        EXPECT_TRUE(eventually([] { return rec_is_osd_recording() == 0; }));
        return read_binary_file(osd);
    }
    static size_t records_in(const std::vector<uint8_t> &file) {
        EXPECT_GE(file.size(), HEADER);
        EXPECT_EQ((file.size() - HEADER) % RECORD, 0u);
        return (file.size() - HEADER) / RECORD;
    }
};

TEST_F(Pacing, ADatagramOfManyDrawsCostsOneRenderAndShowsItsLastState) {
    draw_and_settle(draw_of('@'), {&sd_mode, 2, 1, '@'});
    std::vector<uint8_t> batch;
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> one = draw_of(static_cast<char>('A' + k % 26));
        batch.insert(batch.end(), one.begin(), one.end());
    }
    const uint64_t before = loop_harness_push_count();
    ASSERT_TRUE(loop_harness_send(7654, batch));
    wait_for_cell(static_cast<char>('A' + 199 % 26));
    // The last state is pushed once; a half-second refresh may add one.
    EXPECT_LE(loop_harness_push_count() - before, 2u);
    std::vector<uint8_t> file = stop_recording();
    EXPECT_LE(records_in(file), 4u);  // '@', the batch's last state, and at most the closing draws
}

struct PacingFlood : Pacing, ::testing::WithParamInterface<screen_port> {};

TEST_P(PacingFlood, RendersAtMost120AndRecordsAtMost60FramesASecond) {
    const screen_port &kind = GetParam();
    draw_and_settle(draw_of('@'), {&sd_mode, 2, 1, '@'});
    const uint64_t before = loop_harness_push_count();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 3000; ++k) loop_harness_send(kind.port, kind.screen_of(static_cast<char>('A' + k % 26)));
    // The socket may have dropped the end of the flood: the last state is
    // sent until it shows.
    cell_is last{&sd_mode, 2, 1, '!'};
    loop_frame frame;
    bool shown = false;
    for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
        ASSERT_TRUE(loop_harness_send(kind.port, kind.screen_of('!')));
        shown = loop_harness_wait_for(frame_shows, &last, &frame, 1000);
    }
    ASSERT_TRUE(shown);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t pushed = loop_harness_push_count() - before;
    // Bounds that hold on any machine: the slower it is, the longer the flood.
    EXPECT_LE(pushed, static_cast<uint64_t>(120 * seconds + 2 * seconds + 3)) << seconds << " s";
    std::vector<uint8_t> file = stop_recording();
    EXPECT_LE(records_in(file), static_cast<size_t>(60 * seconds + 4)) << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Ports, PacingFlood, ::testing::ValuesIn(screen_ports),
                         [](const ::testing::TestParamInfo<screen_port> &case_info) { return std::string(case_info.param.name); });

// A sender may end a datagram half way through a screen. The render due
// after it, and the half-second refreshes after that, show the screen drawn
// last, never its successor's clear and first writes; the next draw shows
// the successor whole.
TEST_F(Pacing, ADatagramEndingHalfWayThroughAScreenShowsTheLastDrawnOne) {
    draw_and_settle(concat({dp_clear(), dp_write(1, 2, 0, "@"), dp_draw()}), {&sd_mode, 2, 1, '@'});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next render is due at once
    const uint64_t before = loop_harness_push_count();
    ASSERT_TRUE(loop_harness_send(
        7654, concat({dp_clear(), dp_write(1, 2, 0, "B"), dp_draw(), dp_clear(), dp_write(3, 4, 0, "C")})));
    // The paced render, then a refresh half a second later.
    loop_frame frame;
    for (const char *which : {"paced render", "refresh"}) {
        SCOPED_TRACE(which);
        const uint64_t seen = loop_harness_push_count();
        ASSERT_TRUE(loop_harness_wait_frame(which[0] == 'p' ? before : seen, &frame));
        std::vector<uint16_t> cells = loop_harness_read_cells(frame, &sd_mode);
        EXPECT_EQ(cells[character_map_index(2, 1)], 'B') << "the screen drawn last is gone";
        EXPECT_EQ(cells[character_map_index(4, 3)], 0) << "a screen shown before its draw";
    }

    ASSERT_TRUE(loop_harness_send(7654, dp_draw()));
    wanted_cells next = {&sd_mode, {{4, 3, 'C'}, {2, 1, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(frame_shows_cells, &next, &frame));
    stop_recording();
}

// Renders slower than their period (a loaded CPU): 40 screens queue up in
// the socket. The loop takes them all in before it renders again, so the
// last one shows within a few renders, not after one render for each.
TEST_F(Pacing, ABacklogBehindSlowRendersCostsAFewRenders) {
    draw_and_settle(draw_of('@'), {&sd_mode, 2, 1, '@'});
    hal_stub_set_push_observer(
        [](int, const uint8_t *, int, void *) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); },
        nullptr);
    const uint64_t before = loop_harness_push_count();
    ASSERT_TRUE(loop_harness_send(7654, draw_of('A')));  // wakes the loop, which renders slowly
    for (int k = 1; k < 40; ++k) ASSERT_TRUE(loop_harness_send(7654, draw_of(static_cast<char>('A' + k % 26))));
    ASSERT_TRUE(loop_harness_send(7654, draw_of('!')));
    cell_is last{&sd_mode, 2, 1, '!'};
    loop_frame frame;
    const bool shown = loop_harness_wait_for(frame_shows, &last, &frame);
    hal_stub_set_push_observer(nullptr, nullptr);
    ASSERT_TRUE(shown);
    EXPECT_LE(loop_harness_push_count() - before, 10u) << "one render for each waiting screen";
    stop_recording();
}

// One draw per datagram at under 60 a second, as a flight controller sends
// them: every state is pushed, and each draw is one record with the
// recorder's counter of its moment, exactly as without pacing.
TEST_F(Pacing, ANormalStreamKeepsEveryFrameAndRecord) {
    const int draws = 20;
    for (int k = 0; k < draws; ++k) {
        media("record frames " + std::to_string(1000 + k));
        ASSERT_TRUE(loop_harness_send(7654, draw_of(static_cast<char>('a' + k))));
        wait_for_cell(static_cast<char>('a' + k));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<uint8_t> file = stop_recording();
    ASSERT_EQ(records_in(file), static_cast<size_t>(draws));
    for (int k = 0; k < draws; ++k) {
        SCOPED_TRACE(k);
        const size_t at = HEADER + k * RECORD;
        EXPECT_EQ(get_le32(file.data() + at), static_cast<uint32_t>(1000 + k));
        EXPECT_EQ(get_le16(file.data() + at + 8 + 2 * character_map_index(2, 1)), static_cast<uint16_t>('a' + k));
    }
}

}  // namespace
