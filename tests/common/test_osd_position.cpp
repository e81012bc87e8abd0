// SPDX-License-Identifier: GPL-3.0-or-later
// OSD position words, the armed / CLI / menu flags and MSP v2 inside v1,
// checked against words and frames captured from Betaflight 2025.12.5 and
// INAV 9.0.1.
#include <gtest/gtest.h>

#include <vector>

#include "common/msp_v2.h"
#include "common/osd_position.h"

namespace {

TEST(OsdPosition, CapturedWordsDecodeToTheirCells) {
    struct word_case {
        osd_firmware firmware;
        uint16_t raw;
        int column, row;
        bool visible;
    } cases[] = {
        {osd_firmware::betaflight, 0x0842, 2, 2, true},    // moved element 7
        {osd_firmware::betaflight, 0x39B4, 20, 13, true},  // warnings, all three profiles
        {osd_firmware::betaflight, 0x0155, 21, 10, false},
        {osd_firmware::betaflight, 0x0DE8, 40, 15, true},  // column 40: bit 10 is column bit 5
        {osd_firmware::inav, 0x22B4, 52, 10, true},
        {osd_firmware::inav, 0x2414, 20, 16, true},
        {osd_firmware::inav, 0x0081, 1, 2, false},
    };
    for (const word_case &c : cases) {
        SCOPED_TRACE(c.raw);
        osd_cell cell = osd_position_cell(c.firmware, c.raw);
        EXPECT_EQ(cell.column, c.column);
        EXPECT_EQ(cell.row, c.row);
        EXPECT_EQ(osd_position_visible(c.firmware, c.raw, 1), c.visible);
        EXPECT_EQ(osd_position_moved(c.firmware, c.raw, c.column, c.row), c.raw) << "a move to the same cell changes the word";
    }
}

TEST(OsdPosition, AMoveChangesColumnAndRowOnly) {
    // Betaflight: profiles 2 and 3 and variant 3 set, bit 10 in use by column 40.
    const uint16_t bf = 0xF000 | 0x0400 | (13 << 5) | 8;
    const uint16_t moved = osd_position_moved(osd_firmware::betaflight, bf, 5, 21);
    EXPECT_EQ(moved & 0xF800, bf & 0xF800) << "profile or variant bits changed";
    EXPECT_EQ(osd_position_cell(osd_firmware::betaflight, moved).column, 5);
    EXPECT_EQ(osd_position_cell(osd_firmware::betaflight, moved).row, 21);
    EXPECT_EQ(osd_position_cell(osd_firmware::betaflight, osd_position_moved(osd_firmware::betaflight, moved, 59, 0)).column, 59);
    // INAV: the visible bit and the bits above it stay.
    const uint16_t inav = 0xE000 | 0x1000 | (10 << 6) | 52;
    const uint16_t inav_moved = osd_position_moved(osd_firmware::inav, inav, 1, 21);
    EXPECT_EQ(inav_moved & 0xF000, inav & 0xF000);
    EXPECT_EQ(osd_position_cell(osd_firmware::inav, inav_moved).row, 21);
    // Visibility: only the selected profile's bit.
    EXPECT_EQ(osd_position_with_visible(osd_firmware::betaflight, 0x0842, 2, true), 0x0842 | 0x1000);
    EXPECT_EQ(osd_position_with_visible(osd_firmware::inav, 0x22B4, 1, false), 0x02B4);
}

TEST(OsdFlags, CapturedStatusRepliesAndEachFlag) {
    // MSP_STATUS_EX of Betaflight 2025.12.5 (disarmed, CLI closed).
    std::vector<uint8_t> bf = {0x76, 0, 0, 0, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0x1d, 0x04, 0x11, 0, 0, 0, 0, 0, 4};
    osd_fc_flags f = osd_flags_betaflight(bf.data(), static_cast<int>(bf.size()));
    EXPECT_TRUE(f.valid);
    EXPECT_FALSE(f.armed || f.cli || f.menu);
    bf[6] |= 1;      // armed
    bf[18] |= 0x20;  // arming disabled: CLI (bit 13)
    f = osd_flags_betaflight(bf.data(), static_cast<int>(bf.size()));
    EXPECT_TRUE(f.armed && f.cli && !f.menu);
    bf[18] = 0x40;  // CMS menu (bit 14)
    EXPECT_TRUE(osd_flags_betaflight(bf.data(), static_cast<int>(bf.size())).menu);
    // Extra flight-mode bytes move the arming-disable flags along.
    std::vector<uint8_t> extra = bf;
    extra[15] = 2;
    extra.insert(extra.begin() + 16, {0, 0});
    EXPECT_TRUE(osd_flags_betaflight(extra.data(), static_cast<int>(extra.size())).menu);
    EXPECT_FALSE(osd_flags_betaflight(bf.data(), 18).valid) << "a cut reply says nothing";

    // MSP2_INAV_STATUS of INAV 9.0.1: arming flags 0x00042200, disarmed.
    std::vector<uint8_t> inav = {0x05, 0x02, 0, 0, 0x8f, 0, 0x07, 0, 0, 0, 0x22, 0x04, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    f = osd_flags_inav(inav.data(), static_cast<int>(inav.size()));
    EXPECT_TRUE(f.valid && !f.armed && !f.cli && !f.menu);
    struct bit_case {
        int bit;
        bool osd_fc_flags::*flag;
    } bits[] = {{2, &osd_fc_flags::armed}, {20, &osd_fc_flags::cli}, {21, &osd_fc_flags::menu}, {22, &osd_fc_flags::menu}};
    for (const bit_case &b : bits) {
        std::vector<uint8_t> one = inav;
        one[9 + b.bit / 8] |= static_cast<uint8_t>(1 << (b.bit % 8));
        EXPECT_TRUE(osd_flags_inav(one.data(), static_cast<int>(one.size())).*b.flag) << "bit " << b.bit;
    }
}

TEST(MspV2InV1, CapturedFramesWrapAndUnwrap) {
    // MSP2_INAV_OSD_SET_LAYOUT_ITEM layout 0 item 9 = 0x2185, as sent through the relay.
    const std::vector<uint8_t> captured = {0x00, 0x13, 0x20, 0x04, 0x00, 0x00, 0x09, 0x85, 0x21, 0x21};
    uint8_t out[32];
    const uint8_t item[] = {0x00, 0x09, 0x85, 0x21};
    ASSERT_EQ(msp_v2_wrap(out, 0x2013, item, 4), 10);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), captured);
    // INAV's reply: item 9 reads 0x2081.
    const std::vector<uint8_t> reply = {0x00, 0x12, 0x20, 0x02, 0x00, 0x81, 0x20, 0x04};
    uint16_t cmd = 0;
    const uint8_t *payload = nullptr;
    int size = 0;
    ASSERT_TRUE(msp_v2_unwrap(reply.data(), static_cast<int>(reply.size()), &cmd, &payload, &size));
    EXPECT_EQ(cmd, 0x2012);
    ASSERT_EQ(size, 2);
    EXPECT_EQ(payload[0] | payload[1] << 8, 0x2081);
    std::vector<uint8_t> broken = reply;
    broken[5] ^= 1;
    EXPECT_FALSE(msp_v2_unwrap(broken.data(), static_cast<int>(broken.size()), &cmd, &payload, &size)) << "bad CRC taken";
    EXPECT_FALSE(msp_v2_unwrap(reply.data(), 7, &cmd, &payload, &size)) << "size that disagrees taken";
    EXPECT_EQ(msp_v2_wrap(out, 0x2013, nullptr, MSP_V2_IN_V1_MAX_PAYLOAD + 1), 0) << "too long for one v1 frame";
}

}  // namespace
