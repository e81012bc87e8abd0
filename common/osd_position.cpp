// SPDX-License-Identifier: GPL-3.0-or-later
// Position words and status flags of Betaflight and INAV.
#include "common/osd_position.h"

#include "common/byte_order.h"

namespace {

constexpr uint16_t BF_COLUMN_LOW = 0x001F;
constexpr uint16_t BF_ROW = 0x03E0;
constexpr uint16_t BF_COLUMN_HIGH = 0x0400;  // column bit 5
constexpr int BF_PROFILE_SHIFT = 11;
constexpr uint16_t INAV_COLUMN = 0x003F;
constexpr uint16_t INAV_ROW = 0x0FC0;
constexpr uint16_t INAV_VISIBLE = 0x2000;

constexpr uint32_t BF_FLIGHT_MODE_ARMED = 1u << 0;
constexpr uint32_t BF_DISABLED_CLI = 1u << 13;
constexpr uint32_t BF_DISABLED_CMS_MENU = 1u << 14;
constexpr uint32_t INAV_ARMED = 1u << 2;
constexpr uint32_t INAV_CLI = 1u << 20;
constexpr uint32_t INAV_CMS_MENU = 1u << 21;
constexpr uint32_t INAV_OSD_MENU = 1u << 22;

}  // namespace

osd_cell osd_position_cell(osd_firmware firmware, uint16_t raw) {
    if (firmware == osd_firmware::inav) return {raw & INAV_COLUMN, (raw & INAV_ROW) >> 6};
    return {(raw & BF_COLUMN_LOW) | ((raw & BF_COLUMN_HIGH) ? 32 : 0), (raw & BF_ROW) >> 5};
}

osd_cell osd_position_limit(osd_firmware firmware, bool hd_columns) {
    if (firmware == osd_firmware::inav) return {63, 63};
    return {hd_columns ? 63 : 31, 31};
}

uint16_t osd_position_moved(osd_firmware firmware, uint16_t raw, int column, int row) {
    if (firmware == osd_firmware::inav)
        return static_cast<uint16_t>((raw & ~(INAV_COLUMN | INAV_ROW)) | (column & 0x3F) | (row & 0x3F) << 6);
    // Before API 1.45 bit 10 is unused (0), and the column stays below 32.
    const uint16_t kept = raw & static_cast<uint16_t>(~(BF_COLUMN_LOW | BF_ROW | BF_COLUMN_HIGH));
    return static_cast<uint16_t>(kept | (column & 0x1F) | (row & 0x1F) << 5 | (column & 0x20 ? BF_COLUMN_HIGH : 0));
}

bool osd_position_visible(osd_firmware firmware, uint16_t raw, int profile) {
    if (firmware == osd_firmware::inav) return (raw & INAV_VISIBLE) != 0;
    if (profile < 1 || profile > 3) profile = 1;
    return (raw >> (BF_PROFILE_SHIFT + profile - 1) & 1) != 0;
}

uint16_t osd_position_with_visible(osd_firmware firmware, uint16_t raw, int profile, bool visible) {
    uint16_t bit = INAV_VISIBLE;
    if (firmware == osd_firmware::betaflight) {
        if (profile < 1 || profile > 3) profile = 1;
        bit = static_cast<uint16_t>(1u << (BF_PROFILE_SHIFT + profile - 1));
    }
    return static_cast<uint16_t>(visible ? raw | bit : raw & ~bit);
}

osd_fc_flags osd_flags_betaflight(const uint8_t *payload, int size) {
    // cycle u16, i2c u16, sensors u16, flight modes u32, PID profile u8,
    // load u16, profile count u8, rate profile u8, n u8 + n more flight-mode
    // bytes, arming-disable count u8, arming-disable flags u32.
    osd_fc_flags flags;
    if (size < 16) return flags;
    const int extra = payload[15];
    if (size < 21 + extra) return flags;
    const uint32_t modes = get_le32(payload + 6);
    const uint32_t disabled = get_le32(payload + 17 + extra);
    flags.valid = true;
    flags.armed = (modes & BF_FLIGHT_MODE_ARMED) != 0;
    flags.cli = (disabled & BF_DISABLED_CLI) != 0;
    flags.menu = (disabled & BF_DISABLED_CMS_MENU) != 0;
    return flags;
}

osd_fc_flags osd_flags_inav(const uint8_t *payload, int size) {
    // cycle u16, i2c u16, sensors u16, load u16, profiles u8, arming flags u32.
    osd_fc_flags flags;
    if (size < 13) return flags;
    const uint32_t arming = get_le32(payload + 9);
    flags.valid = true;
    flags.armed = (arming & INAV_ARMED) != 0;
    flags.cli = (arming & INAV_CLI) != 0;
    flags.menu = (arming & (INAV_CMS_MENU | INAV_OSD_MENU)) != 0;
    return flags;
}
