// SPDX-License-Identifier: GPL-3.0-or-later
// The sender filter in the running loop, set to 127.0.0.2: what that sender
// draws shows, what 127.0.0.1 sends on any port is dropped, and the count of
// dropped datagrams shows on the overlay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/udp.h"
#include "overlay/character_maps.h"
#include "overlay/osd_service.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"

namespace {

void setup(const std::string &root) {
    ASSERT_TRUE(write_root_config(root, R"({"osd_source_address": "127.0.0.2", "show_au_data": true})"));
}

std::vector<uint8_t> air_status(uint16_t temperature, const char variant[4]) {
    std::vector<uint8_t> datagram = {static_cast<uint8_t>(temperature), 0, 0xFF, 0xFF, 0, 0};
    datagram.insert(datagram.end(), variant, variant + 4);
    return datagram;
}

// Overlay cells from (x, y) rightwards as text ('_' empty, '?' another code).
std::string overlay_text(const loop_frame &frame, int x, int y, int count) {
    std::vector<uint16_t> cells = loop_harness_read_cells(frame, &overlay_mode);
    std::string text;
    for (int k = 0; k < count; ++k) {
        uint16_t code = cells[character_map_index(x + k, y)];
        text += code == 0 ? '_' : code < 128 ? static_cast<char>(code) : '?';
    }
    return text;
}

struct overlay_wants {
    int x, y;
    std::string text;
};
bool overlay_shows(const loop_frame &frame, void *user) {
    auto *want = static_cast<overlay_wants *>(user);
    return overlay_text(frame, want->x, want->y, static_cast<int>(want->text.size())) == want->text;
}

TEST(SourceFilterLoop, OnlyTheConfiguredSenderIsHandledAndDropsAreCounted) {
    ASSERT_TRUE(loop_harness_start(setup));
    loop_frame frame;
    // Another sender: a draw, a status with a variant, a compressed frame.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_write(5, 5, 0, "Z"), dp_draw()})));
    ASSERT_TRUE(loop_harness_send(PORT_AIR_STATUS, air_status(77, "INAV")));
    character_map map{};
    map.cells[character_map_index(7, 7)] = 'Q';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, compressed_osd_frame(1, 0, map)));

    // The configured sender, after them on each port.
    ASSERT_TRUE(loop_harness_send_from("127.0.0.2", PORT_DISPLAYPORT, concat({dp_write(1, 2, 0, "Y"), dp_draw()})));
    wanted_cells drawn{&sd_mode, {{2, 1, 'Y'}, {5, 5, 0}, {7, 7, 0}}};
    ASSERT_TRUE(loop_harness_wait_for(frame_shows_cells, &drawn, &frame));
    ASSERT_TRUE(loop_harness_send_from("127.0.0.2", PORT_AIR_STATUS, air_status(45, "\0\0\0\0")));
    overlay_wants status{55, 14, "45 C"};
    ASSERT_TRUE(loop_harness_wait_for(overlay_shows, &status, &frame));
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), std::string(4, '\0'));  // INAV was not taken

    overlay_wants count{51, 20, "DROPPED 3"};
    EXPECT_TRUE(loop_harness_wait_for(overlay_shows, &count, &frame)) << overlay_text(frame, 40, 20, 20);
}

}  // namespace
