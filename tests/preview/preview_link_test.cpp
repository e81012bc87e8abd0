// SPDX-License-Identifier: GPL-3.0-or-later
// What the preview learns from the datagrams tapped from skyrelay: display
// resolution and written grid from DisplayPort batches, the air status
// fields, the compressed frames' resolution.
#include "tools/preview/preview_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/msp.h"

namespace {

// A tapped datagram: the port in front, then the payload.
std::vector<uint8_t> tapped(int port, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// DisplayPort messages from the flight controller, framed, one after another.
std::vector<uint8_t> batch(const std::vector<std::vector<uint8_t>> &payloads) {
    std::vector<uint8_t> out;
    for (const auto &p : payloads) {
        uint8_t frame[MSP_MAX_FRAME];
        construct_msp_command(frame, MSP_DISPLAYPORT, p.data(), static_cast<uint8_t>(p.size()), MSP_DIRECTION_REPLY);
        out.insert(out.end(), frame, frame + p.size() + MSP_FRAME_OVERHEAD);
    }
    return out;
}

void take(const std::vector<uint8_t> &datagram) { link_take(datagram.data(), datagram.size()); }

TEST(PreviewLink, DisplayPortBatchesGiveResolutionAndWrittenGrid) {
    link_reset();
    // Options with resolution 3, then "AB" at row 21, column 58, then a draw.
    take(tapped(7654, batch({{MSP_DP_OPTIONS, 0, 3}, {MSP_DP_WRITE_STRING, 21, 58, 0, 'A', 'B'}, {MSP_DP_DRAW_SCREEN}})));
    link_view v = link_snapshot();
    EXPECT_EQ(v.osd_datagrams, 1u);
    EXPECT_NE(v.last_osd_ms, 0);
    EXPECT_TRUE(v.has_resolution);
    EXPECT_EQ(v.resolution, 3);
    EXPECT_EQ(v.columns_written, 60);
    EXPECT_EQ(v.rows_written, 22);
    EXPECT_FALSE(v.compressed);

    // A message cut between two datagrams is still read whole.
    std::vector<uint8_t> next = batch({{MSP_DP_OPTIONS, 0, 1}});
    std::vector<uint8_t> head(next.begin(), next.begin() + 4), rest(next.begin() + 4, next.end());
    take(tapped(7654, head));
    take(tapped(7654, rest));
    EXPECT_EQ(link_snapshot().resolution, 1);
    EXPECT_EQ(link_snapshot().osd_datagrams, 3u);
}

TEST(PreviewLink, AirStatusAndCompressedFrames) {
    struct status_case {
        const char *what;
        std::vector<uint8_t> payload;
        uint16_t temperature, voltage;
        const char *variant;
    } cases[] = {
        {"full datagram", {47, 0, 0xFF, 0xFF, 0x20, 0x04, 'I', 'N', 'A', 'V'}, 47, 1056, "INAV"},
        {"no variant yet", {30, 0, 0xFF, 0xFF, 0x00, 0x04, 0, 0, 0, 0}, 30, 1024, ""},
        {"sensors unreadable", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'B', 'T', 'F', 'L'}, 0xFFFF, 0xFFFF, "BTFL"},
    };
    for (const status_case &c : cases) {
        link_reset();
        take(tapped(7655, c.payload));
        link_view v = link_snapshot();
        EXPECT_TRUE(v.has_status) << c.what;
        EXPECT_EQ(v.status_datagrams, 1u) << c.what;
        EXPECT_EQ(v.temperature, c.temperature) << c.what;
        EXPECT_EQ(v.voltage, c.voltage) << c.what;
        EXPECT_STREQ(v.variant, c.variant) << c.what;
        EXPECT_EQ(v.osd_datagrams, 0u) << c.what << ": air status is not OSD";
    }
    // A 6-byte datagram leaves the variant known before.
    take(tapped(7655, {50, 0, 0xFF, 0xFF, 0x00, 0x04}));
    EXPECT_STREQ(link_snapshot().variant, "BTFL");
    EXPECT_EQ(link_snapshot().temperature, 50);

    link_reset();
    take(tapped(7656, {1, 0, 3, 0, 0x11, 0x22}));
    link_view v = link_snapshot();
    EXPECT_EQ(v.osd_datagrams, 1u);
    EXPECT_TRUE(v.compressed);
    EXPECT_TRUE(v.has_resolution);
    EXPECT_EQ(v.resolution, 3);
}

}  // namespace
