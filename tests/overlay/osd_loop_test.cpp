// SPDX-License-Identifier: GPL-3.0-or-later
// The whole OSD loop in this process: DisplayPort datagrams on 7654 become
// cells and pixels on plane 6; enable and disable requests; the idle refresh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "common/monotonic.h"
#include "common/udp.h"
#include "overlay/character_maps.h"
#include "overlay/osd_service.h"
#include "overlay/render.h"
#include "tests/overlay/loop_harness.h"

namespace {

// Toasts would cover rows 5-8 of the overlay for the first seconds.
void quiet_setup(const std::string &root) {
    std::string dir = root + "/opt/etc/package-config/varnel";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    ASSERT_FALSE(error) << error.message();
    FILE *f = fopen((dir + "/config.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(R"({"hide_diagnostics": true})", f);
    fclose(f);
}

struct cell_expectation {
    const display_mode *mode;
    int column, row;
    uint16_t code;
};

bool cell_is(const loop_frame &frame, void *user) {
    auto *e = static_cast<cell_expectation *>(user);
    return loop_harness_read_cells(frame, e->mode)[character_map_index(e->column, e->row)] == e->code;
}

bool whole_frame_blank(const loop_frame &frame, void *) { return frame_region_blank(frame, 0, 0, 1439, 809); }

// A pass handles 7654 before the event descriptor, so a datagram sent right
// after osd_enable may still meet the disabled state: send again until shown.
bool send_until_shown(const std::vector<uint8_t> &datagram, const display_mode *mode, int column, int row,
                      uint16_t code, loop_frame *frame) {
    cell_expectation e{mode, column, row, code};
    for (int attempt = 0; attempt < 20; ++attempt) {
        EXPECT_TRUE(loop_harness_send(PORT_DISPLAYPORT, datagram));
        if (loop_harness_wait_for(cell_is, &e, frame, 1000)) return true;
    }
    return false;
}

class OsdLoop : public ::testing::Test {
protected:
    loop_frame frame;
    void SetUp() override {
        ASSERT_TRUE(loop_harness_start(quiet_setup));
        osd_enable();
    }
    // Sends one datagram and waits until cell (column, row) of mode reads code.
    bool show(const std::vector<uint8_t> &datagram, const display_mode *mode, int column, int row, uint16_t code) {
        return send_until_shown(datagram, mode, column, row, code, &frame);
    }

    void expect_only_cell(const display_mode *mode, int column, int row, uint16_t code) {
        std::vector<uint16_t> cells = loop_harness_read_cells(frame, mode);
        for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
            for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
                EXPECT_EQ(cells[character_map_index(x, y)], (x == column && y == row) ? code : 0)
                    << "cell " << x << "," << y;
    }
};

TEST_F(OsdLoop, FrameSplitOverTwoDatagramsIsDecodedOnce) {
    std::vector<uint8_t> write = dp_write(0, 0, 0, "A");
    std::vector<uint8_t> first = concat({dp_options(0, 0), dp_clear(), std::vector<uint8_t>(write.begin(), write.begin() + 5)});
    std::vector<uint8_t> second = concat({std::vector<uint8_t>(write.begin() + 5, write.end()), dp_draw()});
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, first));
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, nullptr, 0));  // an empty datagram changes nothing
    ASSERT_TRUE(show(second, &sd_mode, 0, 0, 'A'));
    expect_only_cell(&sd_mode, 0, 0, 'A');
    // SD cell (0, 0) covers columns 180-215 and lines 0-53, pixel for pixel.
    EXPECT_TRUE(frame_region_drawn(frame, 180, 0, 215, 53));
    EXPECT_TRUE(frame_region_blank(frame, 179, 0, 179, 809));
    EXPECT_TRUE(frame_region_blank(frame, 216, 0, 216, 809));
    EXPECT_TRUE(frame_region_blank(frame, 180, 54, 215, 54));
    uint8_t want[4];
    loop_harness_framebuffer_pixel(0, 0, 'A', 35, 53, want);
    EXPECT_EQ(0, memcmp(frame_pixel(frame, 215, 53), want, 4));
}

TEST_F(OsdLoop, OptionsChooseTheModeByResolution) {
    const struct {
        uint8_t resolution;
        const display_mode *mode;
        int column, row;
        int x0, y0, x1, y1;
    } cases[] = {
        {1, &mode_50x18, 0, 0, 120, 80, 143, 115},
        {2, &mode_50x18, 49, 17, 1296, 692, 1319, 727},
        {3, &hd_mode, 59, 21, 1416, 756, 1439, 791},
        {0, &sd_mode, 29, 14, 1224, 756, 1259, 809},
        {9, &sd_mode, 0, 0, 180, 0, 215, 53},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resolution + 0);
        // Written before the options message: cleared by it. Past the grid: dropped.
        std::vector<uint8_t> datagram =
            concat({dp_write(0, 0, 0, "Q"), dp_options(0, c.resolution),
                    dp_write(static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.column), 1,
                             c.column == c.mode->columns - 1 ? "AZ" : "A"),
                    dp_write(static_cast<uint8_t>(c.mode->rows), 0, 0, "R"), dp_draw()});
        ASSERT_TRUE(show(datagram, c.mode, c.column, c.row, 256 + 'A'));
        expect_only_cell(c.mode, c.column, c.row, 256 + 'A');  // a 'Z' past the right edge is dropped
        EXPECT_TRUE(frame_region_drawn(frame, c.x0, c.y0, c.x1, c.y1));
        EXPECT_TRUE(frame_region_blank(frame, c.x0 - 1, c.y0, c.x0 - 1, c.y1));
        uint8_t want[4];
        loop_harness_framebuffer_pixel(c.mode->glyph_width == 24, 1, 'A', 0, 0, want);
        EXPECT_EQ(0, memcmp(frame_pixel(frame, c.x0, c.y0), want, 4));
        if (c.mode == &hd_mode) {
            EXPECT_TRUE(frame_region_blank(frame, 0, 792, 1439, 809));
        }
    }
}

TEST_F(OsdLoop, DisabledFramesAreBlankAndTrafficIsDropped) {
    ASSERT_TRUE(show(concat({dp_options(0, 3), dp_clear(), dp_write(1, 1, 0, "A"), dp_draw()}), &hd_mode, 1, 1, 'A'));
    osd_disable();
    ASSERT_TRUE(loop_harness_wait_for(whole_frame_blank, nullptr, &frame));
    // Blank frames still move last_render and alternate the buffers.
    timespec rendered = last_render;
    loop_frame next;
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &next));
    EXPECT_TRUE(whole_frame_blank(next, nullptr));
    EXPECT_GT(timespec_diff_ns(last_render, rendered), 0);
    loop_frame after;
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &after));
    EXPECT_NE(after.buffer_index, next.buffer_index);

    // Received while disabled: dropped, not queued.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_clear(), dp_write(2, 2, 0, "Z"), dp_draw()})));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    osd_enable();
    cell_expectation e{&hd_mode, 1, 1, 'A'};
    ASSERT_TRUE(loop_harness_wait_for(cell_is, &e, &frame));
    expect_only_cell(&hd_mode, 1, 1, 'A');
}

TEST_F(OsdLoop, TheLastRequestOfABurstWins) {
    ASSERT_TRUE(show(concat({dp_options(0, 3), dp_clear(), dp_write(0, 0, 0, "B"), dp_draw()}), &hd_mode, 0, 0, 'B'));
    osd_enable();
    osd_disable();  // read together these sum to 3, which alone would mean enable
    ASSERT_TRUE(loop_harness_wait_for(whole_frame_blank, nullptr, &frame));
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame));
    EXPECT_TRUE(whole_frame_blank(frame, nullptr));  // and it stays disabled
    osd_disable();
    osd_enable();
    cell_expectation e{&hd_mode, 0, 0, 'B'};
    EXPECT_TRUE(loop_harness_wait_for(cell_is, &e, &frame));
}

TEST_F(OsdLoop, WithoutTrafficTheFrameIsPushedAgain) {
    loop_frame first, second;
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &first));
    // No datagram is sent: only the idle refresh can push these.
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &second));
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &first));
    EXPECT_NE(first.buffer_index, second.buffer_index);
}

// Needs a fresh process (as under ctest): the request must come before the loop.
TEST(OsdLoopStart, RequestBeforeTheLoopStartsIsKept) {
    if (loop_harness_started()) GTEST_SKIP() << "the loop already runs in this process";
    osd_disable();
    ASSERT_TRUE(loop_harness_start(quiet_setup));
    loop_frame frame;
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_options(0, 3), dp_write(0, 0, 0, "C"), dp_draw()})));
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame));
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame));
    EXPECT_TRUE(whole_frame_blank(frame, nullptr));
    osd_enable();
    EXPECT_TRUE(send_until_shown(concat({dp_options(0, 3), dp_write(0, 0, 0, "C"), dp_draw()}), &hd_mode, 0, 0, 'C',
                                 &frame));
}

// Needs a fresh process: the ports are taken before the loop binds them.
TEST(OsdLoopStart, WithoutItsSocketsTheLoopStillRefreshes) {
    if (loop_harness_started()) GTEST_SKIP() << "the loop already runs in this process";
    int taken[3] = {bind_socket(PORT_DISPLAYPORT), bind_socket(PORT_AIR_STATUS), bind_socket(PORT_COMPRESSED_OSD)};
    for (int fd : taken) ASSERT_GE(fd, 0);
    ASSERT_TRUE(loop_harness_start(quiet_setup));
    loop_frame frame;
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame));
    EXPECT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame)) << "refreshes go on without sockets";
    for (int fd : taken) close(fd);
}

}  // namespace
