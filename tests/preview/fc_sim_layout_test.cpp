// SPDX-License-Identifier: GPL-3.0-or-later
// fc_sim's OSD layout messages, spoken to on its own pseudo-terminal with
// the editor's request line: Betaflight's and INAV's reads and writes, the
// element drawn where its position says, saves kept across a restart and
// unsaved writes lost, start-up clamping into the canvas, refusals while
// armed, and replies too long for an MSP v1 frame left unsent.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "common/msp.h"
#include "common/osd_position.h"
#include "tests/common/cell_readback.h"
#include "tests/common/scratch_root.h"
#include "tests/preview/preview_run.h"
#include "tools/preview/editor_fc.h"
#include "tools/preview/editor_link.h"

namespace {

// Each test gets its own scratch folder and its own simulator process. The helpers share one link,
// so start() must have succeeded before any of them is called.
class FcSimLayout : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_root_create(&scratch);
        dir = scratch.path;
    }
    void TearDown() override {
        // The link and the process are both finished with before the folder that holds their files
        // goes. After a failed test the folder stays, with the layout and frame log in it.
        editor_link_close(&link);
        process_stop(&fc);
        if (!HasFailure()) scratch_root_remove(&scratch);
    }
    // Also serves as the restart: a second call ends the running simulator and launches a new one
    // on the same layout.txt, so only what was saved there carries over. The ASSERTs leave just
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start(const std::vector<std::string> &options) {
        editor_link_close(&link);
        process_stop(&fc);
        std::vector<std::string> all = {"--layout-file", dir + "/layout.txt", "-l", dir + "/frames.bin", "--rate", "50"};
        all.insert(all.end(), options.begin(), options.end());
        std::string pty, error;
        ASSERT_TRUE(start_fc_sim(&fc, dir, all, &pty));
        ASSERT_TRUE(editor_link_open(&link, pty, &error)) << error;
    }
    editor_reply v1(uint8_t cmd, const std::vector<uint8_t> &payload = {}) { return editor_link_v1(&link, cmd, payload, 500, 2); }
    editor_reply v2(uint16_t cmd, const std::vector<uint8_t> &payload = {}) { return editor_link_v2(&link, cmd, payload, 500, 2); }
    // A bad reply is recorded with EXPECT and the function still returns, so a test checks the
    // size of the list before it relies on an index.
    std::vector<uint16_t> bf_positions() {
        editor_reply r = v1(MSP_OSD_CONFIG);
        std::vector<uint16_t> positions;
        int profiles = 0, profile = 0;
        EXPECT_TRUE(r.ok && editor_parse_osd_config(r.payload, &positions, &profiles, &profile)) << r.error;
        return positions;
    }
    // Asks for a single item and joins the two reply bytes low byte first: 0x21, 0x08 gives
    // 0x0821. A reply of another size fails the test and yields 0. The item goes out as one byte,
    // so it must stay within 0 to 255.
    uint16_t inav_item(int layout, int item) {
        editor_reply r = v2(MSP2_INAV_OSD_LAYOUTS, {static_cast<uint8_t>(layout), static_cast<uint8_t>(item), 0});
        EXPECT_TRUE(r.ok && r.payload.size() == 2) << r.error;
        return r.payload.size() == 2 ? static_cast<uint16_t>(r.payload[0] | r.payload[1] << 8) : 0;
    }
    // The text of the last screen fc_sim drew, at a cell, waiting for a few draws.
    std::string drawn(int column, int row, size_t length) {
        std::string text;
        // There is no early exit: all 20 rounds run, so a call takes at least 2 seconds and the
        // text comes from the newest screen logged by then, not from one drawn before a write. If
        // no screen was ever logged the result is empty.
        for (int attempt = 0; attempt < 20; attempt++) {
            sleep_ms(100);
            std::vector<cell_map> screens = screens_of_log(dir + "/frames.bin");
            if (screens.empty()) continue;
            text.clear();
            // Cells are stored column by column, so the next character lies MAP_ROWS entries
            // further on. Only the low byte of a cell's code is kept as the character.
            for (size_t i = 0; i < length; i++)
                text += static_cast<char>(screens.back()[static_cast<size_t>(column + static_cast<int>(i)) * MAP_ROWS + row] & 0xFF);
        }
        return text;
    }

    scratch_root scratch;
    std::string dir;
    test_process fc;
    editor_link link;
};

TEST_F(FcSimLayout, BetaflightMovesDrawSavesSurviveARestartAndUnsavedWritesDoNot) {
    ASSERT_NO_FATAL_FAILURE(start({"--variant", "BTFL", "-F", "2025.12.5", "--api-minor", "47"}));
    std::vector<uint16_t> positions = bf_positions();
    ASSERT_EQ(positions.size(), 86u);
    osd_cell name = osd_position_cell(osd_firmware::betaflight, positions[8]);
    EXPECT_EQ(drawn(name.column, name.row, 7), "SKYQUAD");
    const uint16_t moved = osd_position_moved(osd_firmware::betaflight, positions[8], 3, 4);
    // The payload is the element's index, then its position, low byte first.
    ASSERT_TRUE(v1(MSP_SET_OSD_CONFIG, {8, static_cast<uint8_t>(moved), static_cast<uint8_t>(moved >> 8)}).ok);
    EXPECT_EQ(bf_positions()[8], moved);
    EXPECT_EQ(drawn(3, 4, 7), "SKYQUAD") << "the element is not drawn where its position says";
    // With 86 elements the valid indexes are 0 to 85, so 86 is the first one past the end.
    editor_reply refused = v1(MSP_SET_OSD_CONFIG, {86, 0x21, 0x08});
    EXPECT_TRUE(refused.refused) << "an index past the element count was taken";
    // The save falls between the two writes on purpose: element 8 is already moved, element 0 not
    // yet.
    ASSERT_TRUE(v1(MSP_EEPROM_WRITE).ok);
    // Written after the save: lost at the restart.
    const uint16_t unsaved = osd_position_moved(osd_firmware::betaflight, positions[0], 4, 4);
    ASSERT_TRUE(v1(MSP_SET_OSD_CONFIG, {0, static_cast<uint8_t>(unsaved), static_cast<uint8_t>(unsaved >> 8)}).ok);
    ASSERT_NO_FATAL_FAILURE(start({"--variant", "BTFL", "-F", "2025.12.5", "--api-minor", "47"}));
    std::vector<uint16_t> after = bf_positions();
    ASSERT_EQ(after.size(), 86u);
    EXPECT_EQ(after[8], moved) << "the saved position was lost";
    EXPECT_EQ(after[0], positions[0]) << "an unsaved write survived the restart";
}

TEST_F(FcSimLayout, BetaflightClampsIntoItsCanvasAtStartUpAndRefusesSavingWhileArmed) {
    const uint16_t far = osd_position_with_visible(osd_firmware::betaflight, osd_position_moved(osd_firmware::betaflight, 0, 50, 20), 1, true);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the simulator starts and reads it.
    std::ofstream(dir + "/layout.txt") << "canvas 30 16\nelement 0 8 " << far << "\n";
    ASSERT_NO_FATAL_FAILURE(start({"--variant", "BTFL", "-F", "4.5.1", "--armed", "--input", "-"}));
    std::vector<uint16_t> positions = bf_positions();
    ASSERT_EQ(positions.size(), 80u);
    osd_cell cell = osd_position_cell(osd_firmware::betaflight, positions[8]);
    // Column 50 and row 20 lie outside the 30 by 16 canvas, so they are pulled to its last cell:
    // 30 - 1 = 29 and 16 - 1 = 15.
    EXPECT_EQ(cell.column, 29);
    EXPECT_EQ(cell.row, 15);
    editor_reply status = v1(MSP_STATUS_EX);
    ASSERT_TRUE(status.ok);
    // Confirms the armed state first, so that the refusal below can be put down to it.
    EXPECT_TRUE(osd_flags_betaflight(status.payload.data(), static_cast<int>(status.payload.size())).armed);
    EXPECT_TRUE(v1(MSP_EEPROM_WRITE).refused) << "saved while armed";
}

TEST_F(FcSimLayout, InavReadsItemByItemChecksNothingAndSendsNoOversizedReply) {
    ASSERT_NO_FATAL_FAILURE(start({"--variant", "INAV", "-F", "9.0.1", "-s", dir + "/stats"}));
    editor_reply counts = v2(MSP2_INAV_OSD_LAYOUTS);
    ASSERT_TRUE(counts.ok);
    EXPECT_EQ(counts.payload, (std::vector<uint8_t>{4, 169})) << "INAV 9.0 sends the counts in two bytes";
    // A layout number alone asks for all its items: 169 items of 2 bytes make 338, while the
    // length byte of an MSP v1 frame ends at 255.
    editor_reply whole = v2(MSP2_INAV_OSD_LAYOUTS, {0});
    EXPECT_FALSE(whole.ok) << "a 338-byte layout came back in an MSP v1 frame";
    // The single whole-layout request above has to account for both counted replies.
    EXPECT_NE(file_text(dir + "/stats").find("oversized_replies 2"), std::string::npos) << file_text(dir + "/stats");
    const uint16_t before = inav_item(0, 7);
    EXPECT_TRUE(osd_position_visible(osd_firmware::inav, before, 1));
    const uint16_t moved = osd_position_moved(osd_firmware::inav, before, 2, 15);
    ASSERT_TRUE(v2(MSP2_INAV_OSD_SET_LAYOUT_ITEM, {0, 7, static_cast<uint8_t>(moved), static_cast<uint8_t>(moved >> 8)}).ok);
    EXPECT_EQ(inav_item(0, 7), moved);
    EXPECT_EQ(drawn(2, 15, 4), "ANGL");
    // Also shows that the write to layout 0 did not reach the same item in layout 1.
    EXPECT_EQ(inav_item(1, 7) & 0x2000, 0) << "another layout starts hidden";
    // Out of range: INAV takes it without a word, which is why the editor checks first.
    EXPECT_TRUE(v2(MSP2_INAV_OSD_SET_LAYOUT_ITEM, {9, 250, 0x21, 0x20}).ok);
}

}  // namespace
