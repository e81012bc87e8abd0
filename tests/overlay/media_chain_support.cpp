// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the recording and playback tests that run the whole loop.
#include "tests/overlay/media_chain_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/character_map.h"
#include "overlay/character_maps.h"
#include "overlay/osd_service.h"
#include "sim/vendor_media.h"

// Runs a simulator command and returns what it printed.
std::string media(const std::string &line) {
    testing::internal::CaptureStdout();
    bool handled = vendor_media_command(line.c_str());
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(handled) << line;
    return printed;
}

bool frame_shows(const loop_frame &frame, void *user) {
    const cell_is *want = static_cast<cell_is *>(user);
    return loop_harness_read_cells(frame, want->mode)[character_map_index(want->column, want->row)] == want->code;
}

// The rectangle's corners are inclusive, so 1439 and 809 are the last column and line of the 1440
// x 810 frame.
bool frame_blank(const loop_frame &frame, void *) { return frame_region_blank(frame, 0, 0, 1439, 809); }

// Sends one DisplayPort batch, waits for the frame that shows want, then for
// one more push: by then the loop has finished the draw's recording step.
void draw_and_settle(const std::vector<uint8_t> &batch, cell_is want) {
    // A failed ASSERT only leaves this helper, so the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(loop_harness_send(7654, batch));
    loop_frame frame;
    // On a timeout the last frame seen is decoded, and its non-zero cells are listed as (column,
    // row)=code.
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
    // The variant fills bytes 6 to 9 without a terminator, so the argument needs at least four
    // characters.
    memcpy(status + 6, variant, 4);
    ASSERT_TRUE(loop_harness_send(7655, status, sizeof status));
    ASSERT_TRUE(eventually([&] { return memcmp(osd_service.fc_variant, variant, 4) == 0; }));
    loop_frame frame;
    ASSERT_TRUE(loop_harness_wait_frame(loop_harness_push_count(), &frame, 10000));
}

std::string osd_file(const std::vector<uint8_t> &config,
                     const std::vector<std::pair<uint32_t, std::vector<std::pair<int, uint16_t>>>> &records) {
    // The length is given because the literal holds zero bytes, at which a plain string
    // constructor would stop.
    std::string f("VARNEL\0\1\0", 9);
    f.append(config.begin(), config.end());
    for (const auto &r : records) {
        character_map map{};
        for (const auto &cell : r.second) map.cells[cell.first] = cell.second;
        // Counter first, then the cell count, both lowest byte first: 0x28, 0x05 is 0x0528 = 1320.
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
