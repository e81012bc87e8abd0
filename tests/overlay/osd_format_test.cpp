// SPDX-License-Identifier: GPL-3.0-or-later
// The .osd format module: what a reader makes of a file, cut or whole, and
// of a playback position; and the layout of the header and the records.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "overlay/osd_format.h"

namespace {

const std::vector<uint8_t> HD = {60, 22, 24, 36, 0, 0, 0, 0, 1};

// Header, then one record per counter (every cell of record k holds k + 1),
// with the last `trim` bytes cut off.
std::vector<uint8_t> osd_bytes(const std::vector<uint8_t> &config, const std::vector<uint32_t> &counters,
                               size_t trim = 0, const char *magic = "VARNEL", uint16_t version = 1) {
    std::vector<uint8_t> f(magic, magic + 6);
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(version));
    f.push_back(static_cast<uint8_t>(version >> 8));
    f.insert(f.end(), config.begin(), config.end());
    for (size_t k = 0; k < counters.size(); ++k) {
        for (int shift = 0; shift < 32; shift += 8) f.push_back(static_cast<uint8_t>(counters[k] >> shift));
        f.insert(f.end(), {0x28, 0x05, 0, 0});
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) f.insert(f.end(), {static_cast<uint8_t>(k + 1), 0});
    }
    f.resize(f.size() - trim);
    return f;
}

TEST(OsdFormat, ReadersCountSelectAndCheckByOneRule) {
    const int64_t overflowing = INT64_MAX / 60 + 1;  // position x 60 overflows
    struct {
        const char *why;
        std::vector<uint8_t> file;
        int64_t position_ms;
        bool header_ok;  // magic and version
        osd_geometry_fault geometry;
        uint64_t records, cut_bytes, shown;
    } cases[] = {
        {"whole", osd_bytes(HD, {10, 20, 30}), 1500, true, OSD_GEOMETRY_DRAWABLE, 3, 0, 2},  // T = 45
        {"before the first counter", osd_bytes(HD, {100, 200, 300}), 2416, true, OSD_GEOMETRY_DRAWABLE, 3, 0, 0},
        {"counters going back", osd_bytes(HD, {100, 200, 50, 300}), 3250, true, OSD_GEOMETRY_DRAWABLE, 4, 0, 0},
        {"1 byte cut", osd_bytes(HD, {10, 20}, 1), 100000, true, OSD_GEOMETRY_DRAWABLE, 1, 2647, 0},
        {"18 bytes cut", osd_bytes(HD, {10, 20}, 18), 100000, true, OSD_GEOMETRY_DRAWABLE, 1, 2630, 0},
        {"only a record head left", osd_bytes(HD, {10, 20}, 2640), 100000, true, OSD_GEOMETRY_DRAWABLE, 1, 8, 0},
        {"one record exactly", osd_bytes(HD, {10, 20}, 2648), 100000, true, OSD_GEOMETRY_DRAWABLE, 1, 0, 0},
        {"no records", osd_bytes(HD, {}), 60000, true, OSD_GEOMETRY_DRAWABLE, 0, 0, 0},
        {"header cut", osd_bytes(HD, {}, 1), 0, false, OSD_GEOMETRY_DRAWABLE, 0, 0, 0},
        {"largest position", osd_bytes(HD, {0, 20, 30}), INT64_MAX, true, OSD_GEOMETRY_DRAWABLE, 3, 0, 2},
        {"overflowing position", osd_bytes(HD, {0, 20, 30}), overflowing, true, OSD_GEOMETRY_DRAWABLE, 3, 0, 2},
        {"smallest position", osd_bytes(HD, {0, 20, 30}), INT64_MIN, true, OSD_GEOMETRY_DRAWABLE, 3, 0, 0},
        {"wrong magic", osd_bytes(HD, {1}, 0, "VARNEX"), 0, false, OSD_GEOMETRY_DRAWABLE, 1, 0, 0},
        {"version 0x0100", osd_bytes(HD, {1}, 0, "VARNEL", 0x0100), 0, false, OSD_GEOMETRY_DRAWABLE, 1, 0, 0},
        {"SD mode", osd_bytes({30, 15, 36, 54, 180, 0, 0, 0, 0}, {1}), 0, true, OSD_GEOMETRY_DRAWABLE, 1, 0, 0},
        {"50 x 18 mode", osd_bytes({50, 18, 24, 36, 120, 0, 80, 0, 0}, {1}), 0, true, OSD_GEOMETRY_DRAWABLE, 1, 0, 0},
        {"no columns", osd_bytes({0, 22, 24, 36, 0, 0, 0, 0, 0}, {1}), 0, true, OSD_GEOMETRY_NO_CELLS, 1, 0, 0},
        {"61 columns", osd_bytes({61, 22, 24, 36, 0, 0, 0, 0, 0}, {1}), 0, true, OSD_GEOMETRY_LARGER_THAN_MAP, 1, 0,
         0},
        {"23 rows", osd_bytes({60, 23, 24, 36, 0, 0, 0, 0, 0}, {1}), 0, true, OSD_GEOMETRY_LARGER_THAN_MAP, 1, 0, 0},
        {"SD width, HD height", osd_bytes({30, 15, 36, 36, 0, 0, 0, 0, 0}, {1}), 0, true, OSD_GEOMETRY_NO_FONT, 1, 0,
         0},
        {"one pixel right", osd_bytes({60, 22, 24, 36, 1, 0, 0, 0, 0}, {1}), 0, true,
         OSD_GEOMETRY_OUTSIDE_FRAMEBUFFER, 1, 0, 0},
        {"one line down", osd_bytes({30, 15, 36, 54, 180, 0, 1, 0, 0}, {1}), 0, true,
         OSD_GEOMETRY_OUTSIDE_FRAMEBUFFER, 1, 0, 0},
        {"offset near 65535", osd_bytes({1, 1, 24, 36, 0xFF, 0xFF, 0, 0, 0}, {1}), 0, true,
         OSD_GEOMETRY_OUTSIDE_FRAMEBUFFER, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const uint64_t size = c.file.size();
        EXPECT_EQ(osd_record_count(size), c.records);
        EXPECT_EQ(osd_cut_bytes(size), c.cut_bytes);
        if (size < OSD_FILE_HEADER_SIZE) {
            EXPECT_FALSE(c.header_ok);
            continue;
        }
        const osd_header header = osd_header_decode(c.file.data());
        EXPECT_EQ(header.magic_ok && header.version == OSD_FILE_VERSION, c.header_ok);
        display_mode mode;
        rec_config_decode(&header.config, &mode);
        EXPECT_EQ(osd_geometry_check(&mode), c.geometry);

        std::vector<uint32_t> counters;
        for (uint64_t k = 0; k < osd_record_count(size); ++k)
            counters.push_back(get_le32(&c.file[osd_record_offset(k) + OSD_RECORD_COUNTER_OFFSET]));
        const uint64_t shown =
            osd_select_record(counters.data(), counters.size(), osd_playback_target(c.position_ms));
        EXPECT_EQ(shown, c.shown);
        if (!counters.empty()) {  // the cells of the selected record are where the module says
            EXPECT_EQ(c.file[osd_record_offset(shown) + OSD_RECORD_CELLS_OFFSET], shown + 1);
        }
    }
}

TEST(OsdFormat, PlaybackTargetIsSixtiethsThreeQuartersOfASecondEarly) {
    const struct {
        int64_t position_ms, target;
    } cases[] = {{0, -45}, {1000, 15}, {1500, 45}, {4916, 249}, {-1, -45}, {INT64_MAX, INT64_MAX / 1000 - 45},
                 {INT64_MIN, INT64_MIN / 1000 - 45}};
    for (const auto &c : cases) EXPECT_EQ(osd_playback_target(c.position_ms), c.target) << c.position_ms;
}

TEST(OsdFormat, HeaderAndRecordHeadAreWrittenAsRecordersAndReadersExpect) {
    const display_mode mode{50, 18, 24, 36, 0x1234, 0x0550, nullptr, nullptr};
    const rec_config config = rec_config_encode(&mode, 3);
    const uint8_t expected_config[9] = {50, 18, 24, 36, 0x34, 0x12, 0x50, 0x05, 3};
    EXPECT_EQ(memcmp(config.bytes, expected_config, 9), 0);

    uint8_t header[OSD_FILE_HEADER_SIZE];
    osd_header_encode(&config, header);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(header), 9), std::string("VARNEL\0\x01\x00", 9));
    EXPECT_EQ(memcmp(header + 9, expected_config, 9), 0);
    const osd_header decoded = osd_header_decode(header);
    EXPECT_TRUE(decoded.magic_ok);
    EXPECT_EQ(decoded.version, 1);
    display_mode back{};
    back.font_page_0 = header;  // decoding leaves no font behind
    rec_config_decode(&decoded.config, &back);
    EXPECT_TRUE(display_mode_same_geometry(back, mode));
    EXPECT_EQ(back.font_page_0, nullptr);

    uint8_t head[OSD_RECORD_HEAD_SIZE];
    osd_record_head_encode(head, 0x01020304, 1320);
    const uint8_t expected_head[8] = {4, 3, 2, 1, 0x28, 0x05, 0, 0};
    EXPECT_EQ(memcmp(head, expected_head, 8), 0);
}

TEST(OsdFormat, EveryBuiltInModeIsDrawable) {
    for (const named_display_mode &m : BUILT_IN_DISPLAY_MODES) {
        EXPECT_EQ(osd_geometry_check(m.geometry), OSD_GEOMETRY_DRAWABLE) << m.name;
        EXPECT_STREQ(display_mode_name(*m.geometry), m.name);
    }
    display_mode moved = HD_MODE_GEOMETRY;
    moved.y_offset = 1;
    EXPECT_EQ(display_mode_name(moved), nullptr);
}

}  // namespace
