// SPDX-License-Identifier: GPL-3.0-or-later
// The layout editor's pieces without a browser: which element table a
// flight controller gets, Betaflight's MSP_OSD_CONFIG as captured from
// 2025.12.5, the checks before a write, the cells each element owns on a
// screen, FakeHD's landing places and splits, and the request line's
// matching, skipping, timeout and retry on a pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/msp.h"
#include "tools/preview/editor_extent.h"
#include "tools/preview/editor_fakehd.h"
#include "tools/preview/editor_fc.h"
#include "tools/preview/editor_link.h"
#include "tools/preview/editor_tables.h"

namespace {

// Checks the layout editor's parsing, place checks, cell attribution and FakeHD mapping on
// hand-made data, then its request line against a thread that plays the flight controller. Most
// tests are tables of cases or small screens whose expected cells can be counted by hand.
// hex_bytes turns spaced hex pairs into payloads, put_text draws on a character map, and open_fake
// and send serve the pseudo-terminal test. Only that last test has threads and descriptors to wind
// down, in a fixed order.
std::vector<uint8_t> hex_bytes(const char *text) {
    std::vector<uint8_t> bytes;
    for (const char *p = text; *p != 0;) {
        while (*p == ' ') p++;
        if (*p == 0) break;
        bytes.push_back(static_cast<uint8_t>(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return bytes;
}

TEST(EditorTables, VersionAndCountChooseTheNamesOrAnIndexNote) {
    // Three number bytes 25, 12, 5, then the length 9 and nine ASCII characters, which are the
    // text expected below.
    const std::vector<uint8_t> bf = hex_bytes("19 0c 05 09 32 30 32 35 2e 31 32 2e 35");  // Betaflight 2025.12.5
    editor_version v = editor_parse_fc_version(bf.data(), static_cast<int>(bf.size()));
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.text, "2025.12.5");
    // Three bytes with no text after them, so "9.0.1" has to be built from the numbers.
    const uint8_t inav_reply[] = {9, 0, 1};
    editor_version inav = editor_parse_fc_version(inav_reply, 3);
    EXPECT_EQ(inav.text, "9.0.1");
    struct table_case {
        osd_firmware firmware;
        editor_version version;
        int count;
        bool known;
        const char *name_of_last;
    } cases[] = {
        {osd_firmware::betaflight, v, 86, true, "OSD_LIDAR_DIST"},
        {osd_firmware::betaflight, {true, 4, 4, 0, "4.4.0"}, 77, true, "OSD_SYS_FAN_SPEED"},
        {osd_firmware::betaflight, {true, 4, 4, 0, "4.4.0"}, 80, false, "element 79"},  // count does not match
        {osd_firmware::betaflight, {true, 26, 6, 0, "2026.6.0"}, 90, false, "element 89"},  // no table yet
        {osd_firmware::inav, inav, 169, true, "OSD_THROTTLE_GAUGE"},
        {osd_firmware::inav, {true, 8, 0, 0, "8.0.0"}, 167, true, "OSD_NAV_FW_ALT_CONTROL_RESPONSE"},
        {osd_firmware::inav, {true, 7, 1, 0, "7.1.0"}, 169, false, "element 168"},
    };
    for (const table_case &c : cases) {
        SCOPED_TRACE(c.version.text);
        editor_table table = editor_choose_table(c.firmware, c.version, c.count);
        EXPECT_EQ(table.known, c.known);
        // A note is present exactly when the table is not known, so the user is told why only
        // indexes are shown.
        EXPECT_EQ(table.note.empty(), c.known);
        // Fatal on purpose: back() on an empty list would be undefined. Even an unknown table must
        // hold one name per element, so 80 elements end in "element 79".
        ASSERT_EQ(static_cast<int>(table.names.size()), c.count);
        EXPECT_EQ(table.names.back(), c.name_of_last);
    }
    editor_table table = editor_choose_table(osd_firmware::betaflight, v, 86);
    EXPECT_EQ(editor_table_find(table, "OSD_DISPLAY_NAME"), 50) << "an earlier name is matched";
    EXPECT_EQ(editor_table_find(table, "OSD_NOTHING"), -1);
}

TEST(EditorFc, CapturedBetaflightOsdConfigGivesPositionsAndProfile) {
    // MSP_OSD_CONFIG of Betaflight 2025.12.5, element 7 moved to 0x0842.
    std::vector<uint8_t> payload = hex_bytes("61 03 01 14 98 08 00 56 64 00");
    for (int i = 0; i < 86; i++) {
        // Elements 7 and 21 get words of their own, so a parser that is off by one element is
        // caught. Each word goes out low byte first, 0x0842 as 42 08.
        uint16_t word = i == 7 ? 0x0842 : i == 21 ? 0x39B4 : 0x0155;
        payload.push_back(static_cast<uint8_t>(word));
        payload.push_back(static_cast<uint8_t>(word >> 8));
    }
    const std::vector<uint8_t> tail = hex_bytes(
        "55 01 1f 00 00 01 01 00 01 00 00 01 01 01 00 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "02 00 0a 01 0a ff 0f 13 ff 0f 06 00 03 02 02 18 0b 50 00");
    payload.insert(payload.end(), tail.begin(), tail.end());
    std::vector<uint16_t> positions;
    int profiles = 0, profile = 0;
    ASSERT_TRUE(editor_parse_osd_config(payload, &positions, &profiles, &profile));
    ASSERT_EQ(positions.size(), 86u);
    EXPECT_EQ(positions[7], 0x0842);
    // Positions are expected as whole 16-bit words, with the bits above the place still in them.
    EXPECT_EQ(positions[21], 0x39B4);
    EXPECT_EQ(profiles, 3);
    EXPECT_EQ(profile, 2) << "the selected OSD profile after stats, timers and warnings";
    // The head takes 10 bytes and the 86 words 172, so 100 bytes end after the 45th word, inside
    // the position list.
    payload.resize(100);
    EXPECT_FALSE(editor_parse_osd_config(payload, &positions, &profiles, &profile)) << "a cut reply gave positions";
}

TEST(EditorFc, EveryPlaceIsCheckedBeforeAWrite) {
    editor_fc bf;
    bf.identified = bf.read = true;
    bf.element_count = 86;
    bf.columns = 60, bf.rows = 22;
    bf.api_major = 1, bf.api_minor = 47;
    // The other controllers are copies, so a field must be set on bf before this line to reach
    // them. Each copy then changes only what its cases need.
    editor_fc old_bf = bf;
    old_bf.api_minor = 44;  // no column bit 5
    // Column 32 lies inside these 53 columns, so its case can only be refused for the encoding,
    // not for the canvas.
    old_bf.columns = 53, old_bf.rows = 20;
    editor_fc inav = bf;
    inav.firmware = osd_firmware::inav;
    inav.element_count = 169;
    inav.layout_count = 4;
    inav.columns = 30, inav.rows = 16;
    editor_fc ardu = bf;
    // The ArduPilot case uses a place that is valid otherwise, so the refusal must come from this
    // flag.
    ardu.read_only = true;
    ardu.read_only_reason = "read-only";
    struct place_case {
        const char *what;
        const editor_fc *fc;
        int layout, index, column, row;
        const char *refusal;  // part of the reason, "" when the write may go
    } cases[] = {
        {"Betaflight HD place", &bf, 0, 8, 59, 21, ""},
        {"past the canvas", &bf, 0, 8, 60, 0, "outside the flight controller's 60 x 22 canvas"},
        {"element count", &bf, 0, 86, 1, 1, "element 86 does not exist"},
        {"column bit 5 before API 1.45", &old_bf, 0, 8, 32, 1, "cannot be encoded"},
        {"INAV layout count", &inav, 4, 1, 1, 1, "layout 4 does not exist"},
        {"INAV item count", &inav, 0, 169, 1, 1, "element 169 does not exist"},
        {"INAV 16th row", &inav, 3, 1, 2, 15, ""},
        {"INAV below the canvas", &inav, 0, 1, 2, 16, "outside"},
        {"negative", &inav, 0, 1, -1, 0, "cannot be encoded"},
        {"ArduPilot", &ardu, 0, 1, 1, 1, "read-only"},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why = editor_check_place(*c.fc, c.layout, c.index, c.column, c.row);
        // An empty refusal needs an exact comparison, because find("") succeeds in every string
        // and would let any reason pass.
        if (c.refusal[0] == 0) EXPECT_EQ(why, "");
        else EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

// A screen with strings written from the given cells.
void put_text(character_map *screen, int column, int row, const char *text) {
    // An underscore leaves its cell untouched but still takes up a column: "i_###" from column 40
    // writes 40, 42, 43 and 44.
    for (int i = 0; text[i] != 0; i++)
        if (text[i] != '_') screen->cells[character_map_index(column + i, row)] = static_cast<uint8_t>(text[i]);
}

TEST(EditorExtent, EachElementOwnsTheCellsItWrites) {
    character_map screen{};
    put_text(&screen, 40, 9, "i_###");    // INAV's voltage: a symbol, an empty cell, the value
    put_text(&screen, 1, 1, "12.3VABC");  // two elements side by side: the second starts at column 6
    put_text(&screen, 13, 8, "-=-+-=-");  // crosshairs "-+-" at 14 between horizon bars at 13 and 17..19
    put_text(&screen, 16, 5, "-");        // a horizon bar three rows up
    put_text(&screen, 8, 7, "|");         // a sidebar tick
    put_text(&screen, 20, 20, "x");       // nobody's
    // Results come back in the order of this list, so owned[3] is the crosshairs with id 2. The
    // horizon and the sidebars share the place 15,8, so only their shape can tell their cells
    // apart.
    std::vector<editor_anchor> anchors = {
        {1, 40, 9, editor_shape::text},       {11, 1, 1, editor_shape::text},        {12, 6, 1, editor_shape::text},
        {2, 14, 8, editor_shape::crosshairs}, {3, 15, 8, editor_shape::horizon},     {4, 15, 8, editor_shape::sidebars},
        {30, 50, 3, editor_shape::text},  // hidden content: draws nothing
    };
    std::vector<editor_cells> owned = editor_attribute(screen, anchors, 60, 22);
    EXPECT_EQ(owned[0], (editor_cells{{40, 9}, {42, 9}, {43, 9}, {44, 9}}));
    // The text fills columns 1 to 8. The anchor at column 6 ends the first element after 1 to 5,
    // though no empty cell separates the two.
    EXPECT_EQ(owned[1].size(), 5u) << "ran into the next element";
    EXPECT_EQ(owned[2], (editor_cells{{6, 1}, {7, 1}, {8, 1}}));
    EXPECT_EQ(owned[3], (editor_cells{{14, 8}, {15, 8}, {16, 8}}));
    // The crosshairs take 14 to 16 of the seven cells on row 8. The horizon gets the other four,
    // plus the bar at 16,5.
    EXPECT_EQ(owned[4], (editor_cells{{16, 5}, {13, 8}, {17, 8}, {18, 8}, {19, 8}}));
    EXPECT_EQ(owned[5], (editor_cells{{8, 7}}));
    EXPECT_TRUE(owned[6].empty());
    // The learner keeps what the horizon drew a moment ago, relative to its position.
    editor_extent_learner learner;
    // The last argument is the time in milliseconds. This is the only frame with the bar at 16,5,
    // so its age counts from 1000.
    editor_extent_learn(&learner, screen, anchors, 60, 22, 1000);
    character_map level{};
    put_text(&level, 13, 8, "-=-+-=-");
    editor_extent_learn(&learner, level, anchors, 60, 22, 2000);
    // The bar is 1000 ms old here, so the check relies on EDITOR_EXTENT_KEEP_MS being no shorter
    // than that.
    EXPECT_EQ(editor_extent_of(learner, 3).size(), 5u) << "the bar three rows up was forgotten at once";
    // The level screen is fed again so that the four cells on row 8 stay fresh and only the old
    // bar runs out.
    editor_extent_learn(&learner, level, anchors, 60, 22, 2000 + EDITOR_EXTENT_KEEP_MS + 1);
    EXPECT_EQ(editor_extent_of(learner, 3).size(), 4u) << "a bar not drawn for long is kept";
}

TEST(EditorFakehd, LandingPlacesAndSplitElements) {
    // The default tables: SD columns 0-9, 10-19 and 20-29 go to three HD blocks.
    EXPECT_EQ(editor_fakehd_cell(9, 0), std::make_pair(9, 0));
    // Neighbouring columns 9 and 10 land on 9 and 25. That gap is what tears an element lying
    // across a block's edge.
    EXPECT_EQ(editor_fakehd_cell(10, 0), std::make_pair(25, 0));
    EXPECT_EQ(editor_fakehd_cell(29, 0).first, 59);
    // On row 15, column 29 moves by 12 instead of the 30 it moves on row 0.
    EXPECT_EQ(editor_fakehd_cell(29, 15).first, 41) << "the last row is one centred block";
    // "1234" at SD columns 8-11 on row 3 crosses after column 9.
    std::vector<editor_fakehd_split> splits = editor_fakehd_splits({{8, 3}, {9, 3}, {10, 3}, {11, 3}});
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].row, 3);
    EXPECT_EQ(splits[0].first_column, 8);
    EXPECT_EQ(splits[0].last_column, 11);
    EXPECT_EQ(splits[0].cut_after, 9);
    EXPECT_TRUE(editor_fakehd_splits({{1, 3}, {2, 3}, {3, 3}}).empty());
    EXPECT_TRUE(editor_fakehd_splits({{9, 3}, {10, 4}}).empty()) << "cells on two rows are no split";
    // Columns 8 and 22 lie in different blocks, but the cells do not touch, so no run is torn.
    EXPECT_TRUE(editor_fakehd_splits({{8, 5}, {22, 5}}).empty()) << "a sidebar's two ticks are no split";
    int shift = 0;
    // Columns 8 to 11 fit in one block at 6 to 9 or at 10 to 13, both two columns away. The test
    // fixes the tie to the left.
    ASSERT_TRUE(editor_fakehd_shift(3, 8, 11, &shift));
    EXPECT_EQ(shift, -2) << "columns 6-9 are a nearest place in one block";
    EXPECT_FALSE(editor_fakehd_shift(3, 1, 12, &shift)) << "12 cells fit no 10-column block";
}

// A pseudo-terminal whose master plays the flight controller.
struct fake_fc {
    // Opened by open_fake and closed by the test, as the struct has no destructor of its own.
    int master = -1;
    std::string slave;
    // Must be joined before the struct goes away, since destroying a joinable std::thread ends the
    // program.
    std::thread thread;
    // Atomic, like stop, because the fake's thread and the test's thread share the struct.
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
};

bool open_fake(fake_fc *f) {
    f->master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt have succeeded.
    if (f->master < 0 || grantpt(f->master) != 0 || unlockpt(f->master) != 0) return false;
    f->slave = ptsname(f->master);
    return true;
}

// Returns void because ASSERT_EQ needs that. A failed write ends only this function, not the
// caller's loop.
void send(int fd, uint8_t cmd, const std::vector<uint8_t> &payload) {
    uint8_t frame[MSP_MAX_FRAME];
    construct_msp_command(frame, cmd, payload.data(), static_cast<uint8_t>(payload.size()), MSP_DIRECTION_REPLY);
    ASSERT_EQ(::write(fd, frame, payload.size() + MSP_FRAME_OVERHEAD), static_cast<ssize_t>(payload.size() + MSP_FRAME_OVERHEAD));
}

TEST(EditorLink, RepliesAreMatchedByCommandAfterTimeoutsAndStrayFrames) {
    fake_fc f;
    ASSERT_TRUE(open_fake(&f));
    editor_link link;
    std::string error;
    ASSERT_TRUE(editor_link_open(&link, f.slave, &error)) << error;
    // The first request gets nothing; the second a DisplayPort frame, a reply
    // to another command and then its own.
    f.thread = std::thread([&] {
        uint8_t buffer[256];
        while (!f.stop.load()) {
            pollfd in{f.master, POLLIN, 0};
            // The 50 ms limit brings the loop back to look at stop, so the join at the end cannot
            // hang on a quiet line.
            if (poll(&in, 1, 50) <= 0) continue;
            if (read(f.master, buffer, sizeof buffer) <= 0) continue;
            // The first request is counted and dropped, which makes the link wait out its 300 ms
            // and send again.
            if (++f.requests == 1) continue;
            send(f.master, MSP_DISPLAYPORT, {MSP_DP_DRAW_SCREEN});
            send(f.master, MSP_STATUS, {1, 2, 3});
            send(f.master, MSP_OSD_CANVAS, {60, 22});
        }
    });
    // Three attempts are allowed and two must do: one lost to the timeout, one answered after two
    // frames that have to be skipped.
    editor_reply reply = editor_link_v1(&link, MSP_OSD_CANVAS, {}, 300, 3);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.attempts, 2);
    EXPECT_EQ(reply.payload, (std::vector<uint8_t>{60, 22}));
    EXPECT_GE(link.skipped, 2u);
    // Wrong inner command inside 255: not the reply.
    editor_reply none = editor_link_v2(&link, 0x2012, {}, 200, 2);
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error.find("no reply in 200 ms, 2 attempts"), std::string::npos) << none.error;
    // The thread polls and writes to the master, so it is stopped and joined before that
    // descriptor is closed.
    f.stop = true;
    f.thread.join();
    editor_link_close(&link);
    close(f.master);
}

}  // namespace
