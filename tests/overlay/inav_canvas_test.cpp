// SPDX-License-Identifier: GPL-3.0-or-later
// INAV's 60 x 22 canvas, which it announces as DisplayPort resolution 2: a
// real INAV 9.0.1 stream drawn through the goggles' handlers and renderer is
// shown whole in the HD grid once the air unit has reported INAV, whether
// that report comes before or after the options message; from other
// firmware, and while no variant is known, 2 stays the 50 x 18 grid.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/character_map.h"
#include "common/monotonic.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fakehd.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "overlay/render.h"
#include "overlay/status_overlay.h"
#include "overlay/toast.h"
#include "tests/common/capture_screens.h"
#include "tests/common/scratch_root.h"

namespace {

const char *const CAPTURE = "inav-9.0.1-60x22-resolution2.bin";

// What the handlers drew, screen by screen: the main map at each draw-screen.
std::vector<character_map> *drawn = nullptr;
void record_draw() { drawn->push_back(main_character_map); }
const displayport_handlers GOGGLES = {write_character, clear_screen, record_draw, set_options};
void on_message(msp_message *message) { displayport_process_message(&GOGGLES, message); }

std::vector<uint8_t> air_status(const char variant[4]) {
    std::vector<uint8_t> datagram = {20, 0, 0xFF, 0xFF, 0, 3, 0, 0, 0, 0};
    memcpy(datagram.data() + 6, variant, 4);
    return datagram;
}

// The stream's frames through the goggles' parser; before_frame(n) runs as
// frame n starts.
template <typename F>
void feed(const std::vector<uint8_t> &bytes, F before_frame) {
    msp_parser parser{};
    parser.callback = on_message;
    int frame = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '$' && parser.state == MSP_IDLE) before_frame(frame++);
        msp_process_data(&parser, bytes[i]);
    }
}

// Cells the map holds that lie outside the 50 x 18 grid.
int cells_beyond_50x18(const character_map &map) {
    int count = 0;
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
            count += map.cells[character_map_index(x, y)] != 0 && (x >= 50 || y >= 18);
    return count;
}

class InavCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_root_create(&root);
        status_overlay_forget_for_testing();
        fakehd_forget_for_testing();
        memset(osd_service.fc_variant, 0, sizeof osd_service.fc_variant);
        clear_all_character_maps();
        osd_service.current_mode = &sd_mode;
        if (!capture_read(CAPTURE, &bytes)) GTEST_SKIP() << "no capture " << CAPTURE << " (../shared/captures)";
        reference = capture_screens(bytes);
        ASSERT_FALSE(reference.empty());
    }
    void TearDown() override {
        status_overlay_forget_for_testing();
        memset(osd_service.fc_variant, 0, sizeof osd_service.fc_variant);
        fonts_variant_change(FONT_VARIANT_NONE);
        while (toast_pop()) {
        }
        scratch_root_remove(&root);
    }
    // The stream through the goggles' handlers, the air status with variant
    // taken just before frame report_at (-1: never).
    std::vector<character_map> run(const char variant[4], int report_at) {
        std::vector<character_map> screens;
        drawn = &screens;
        timespec now = monotonic_now();
        feed(bytes, [&](int frame) {
            if (frame != report_at) return;
            const std::vector<uint8_t> datagram = air_status(variant);
            show_air_status_at(datagram.data(), static_cast<int>(datagram.size()), nullptr, now);
        });
        drawn = nullptr;
        return screens;
    }
    scratch_root root;
    std::vector<uint8_t> bytes;
    std::vector<character_map> reference;
};

TEST_F(InavCanvas, ResolutionTwoFromInavIsDrawnWholeInTheHdGrid) {
    // The capture's elements reach column 52 and row 19: past the 50 x 18 grid.
    const character_map &last = reference.back();
    ASSERT_GT(cells_beyond_50x18(last), 0);
    EXPECT_NE(last.cells[character_map_index(52, 19)], 0);

    // Known from the start: every screen exactly as INAV drew it.
    std::vector<character_map> screens = run("INAV", 0);
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
    ASSERT_EQ(screens.size(), reference.size());
    for (size_t i = 0; i < screens.size(); ++i)
        EXPECT_EQ(memcmp(&screens[i], &reference[i], sizeof screens[i]), 0) << "screen " << i;

    // Shown: the renderer draws the element at (52, 19) in the HD grid.
    static uint8_t glyphs[HD_FONT_FILE_SIZE];
    memset(glyphs, 0x80, sizeof glyphs);
    display_mode mode = hd_mode;
    mode.font_page_0 = mode.font_page_1 = glyphs;
    std::vector<uint8_t> framebuffer(FRAMEBUFFER_BYTES, 0xFF);
    draw_character_map(&mode, framebuffer.data(), screens.back().cells);
    const size_t pixel = (static_cast<size_t>(19 * 36 + 18) * 1440 + 52 * 24 + 12) * 4;
    const uint8_t blank[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(memcmp(&framebuffer[pixel], blank, 4), 0) << "cell (52, 19) not drawn";
}

TEST_F(InavCanvas, AVariantReportAfterTheOptionsMessageMovesToTheHdGrid) {
    // INAV sends its options message twice at start-up (frames 2 and 359 of
    // the capture) and never again; the air status comes every half second,
    // so it may well come after both. INAV clears and redraws its whole
    // screen about once a second: from the next redraw on, all of it shows.
    std::vector<character_map> screens = run("INAV", 400);
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
    ASSERT_EQ(screens.size(), reference.size());
    EXPECT_EQ(memcmp(&screens.back(), &reference.back(), sizeof screens.back()), 0);
}

TEST_F(InavCanvas, ResolutionTwoFromOtherFirmwareKeepsThe50x18Grid) {
    const struct {
        const char *variant;
        int report_at;
    } cases[] = {{"BTFL", 0}, {"ARDU", 0}, {"INA\0", 0}, {"\0\0\0\0", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant);
        TearDown();
        SetUp();
        std::vector<character_map> screens = run(c.variant, c.report_at);
        EXPECT_EQ(osd_service.current_mode, &mode_50x18);
        ASSERT_FALSE(screens.empty());
        EXPECT_EQ(cells_beyond_50x18(screens.back()), 0);
    }
}

}  // namespace
