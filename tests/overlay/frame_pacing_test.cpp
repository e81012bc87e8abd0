// SPDX-License-Identifier: GPL-3.0-or-later
// Paced renders and records against the DisplayPort handlers, on a clock of
// the test's own: a step that comes due while the next screen is half built
// (its clear done, its draw not yet come) shows the screen drawn last, with
// and without FakeHD, and the screen being built is shown whole once drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/msp.h"
#include "overlay/character_maps.h"
#include "overlay/fakehd.h"
#include "overlay/frame_pacing.h"
#include "overlay/osd_service.h"

namespace {

// What each paced step saw: the map the renderer draws (the FakeHD map,
// remapped as render_frame does, while FakeHD is on) and the recorder records.
std::vector<character_map> rendered, recorded;

const uint16_t *shown_cells() { return fakehd_is_enabled() ? fakehd_map.cells : main_character_map.cells; }

void render_step() {
    if (fakehd_is_enabled()) fakehd_map_sd_character_map_to_hd(main_character_map.cells, fakehd_map.cells);
    character_map seen;
    memcpy(seen.cells, shown_cells(), sizeof seen.cells);
    rendered.push_back(seen);
}

void record_step() {
    character_map seen;
    memcpy(seen.cells, shown_cells(), sizeof seen.cells);
    recorded.push_back(seen);
}

timespec at_ms(int ms) { return timespec{1000 + ms / 1000, static_cast<long>(ms % 1000) * 1000000L}; }

// The cells a screen of SD cells gives: itself, or its FakeHD remap onto an
// empty map.
character_map expected(std::initializer_list<std::pair<int, int>> cells, uint16_t code_base, bool fakehd) {
    character_map screen{};
    uint16_t code = code_base;
    for (auto [x, y] : cells) screen.cells[character_map_index(x, y)] = code++;
    if (!fakehd) return screen;
    character_map hd{};
    fakehd_map_sd_character_map_to_hd(screen.cells, hd.cells);
    return hd;
}

std::string differences(const character_map &seen, const character_map &want) {
    std::string text;
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i)
        if (seen.cells[i] != want.cells[i])
            text += " (" + std::to_string(i / CHARACTER_MAP_ROWS) + "," + std::to_string(i % CHARACTER_MAP_ROWS) +
                    ") " + std::to_string(seen.cells[i]) + " != " + std::to_string(want.cells[i]);
    return text.empty() ? "" : "cells:" + text;
}

struct pacing_case {
    const char *name;
    bool fakehd;
};

void PrintTo(const pacing_case &c, std::ostream *out) { *out << c.name; }

class FramePacingMaps : public ::testing::TestWithParam<pacing_case> {
protected:
    void SetUp() override {
        fakehd_forget_for_testing();
        if (GetParam().fakehd) fakehd_enable();
        osd_service.current_mode = GetParam().fakehd ? &hd_mode : &sd_mode;
        clear_all_character_maps();
        frame_pacing_forget_for_testing();
        frame_pacing_set_steps_for_testing(render_step, record_step);
        rendered.clear();
        recorded.clear();
    }
    void TearDown() override {
        frame_pacing_set_steps_for_testing(nullptr, nullptr);
        frame_pacing_forget_for_testing();
        fakehd_forget_for_testing();
        clear_all_character_maps();
    }
};

TEST_P(FramePacingMaps, AStepDueWhileTheNextScreenIsHalfBuiltShowsTheLastDrawnOne) {
    const bool fakehd = GetParam().fakehd;
    // Screen 1: one cell.
    clear_screen();
    write_character(0, 0, 'A');
    frame_pacing_request();
    frame_pacing_flush(at_ms(0));
    ASSERT_EQ(rendered.size(), 1u);
    ASSERT_EQ(recorded.size(), 1u);

    // One datagram: screen 2 drawn, then screen 3 begun (its clear and one
    // write). Neither step is due yet.
    clear_screen();
    write_character(1, 1, 'B');
    frame_pacing_request();
    clear_screen();
    write_character(2, 2, 'C');
    frame_pacing_flush(at_ms(1));
    ASSERT_EQ(rendered.size(), 1u);

    const character_map screen_2 = expected({{1, 1}}, 'B', fakehd);
    frame_pacing_flush(at_ms(10));  // the render comes due, the record not yet
    ASSERT_EQ(rendered.size(), 2u);
    EXPECT_EQ(differences(rendered[1], screen_2), "") << "render between a clear and its draw";
    frame_pacing_flush(at_ms(18));
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(differences(recorded[1], screen_2), "") << "record between a clear and its draw";

    // The screen being built is untouched by the steps run meanwhile.
    EXPECT_EQ(main_character_map.cells[character_map_index(2, 2)], 'C');
    EXPECT_EQ(main_character_map.cells[character_map_index(1, 1)], 0);

    // Screen 3 completed and drawn: exactly its cells, nothing of screen 2
    // (the FakeHD remap of screen 2 must not stay in its FakeHD map).
    write_character(3, 3, 'D');
    frame_pacing_request();
    frame_pacing_flush(at_ms(20));
    frame_pacing_flush(at_ms(40));
    const character_map screen_3 = expected({{2, 2}, {3, 3}}, 'C', fakehd);
    ASSERT_EQ(rendered.size(), 3u);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(differences(rendered[2], screen_3), "");
    EXPECT_EQ(differences(recorded[2], screen_3), "");
}

// An options message that switches the grid does so at once: a render due
// before the next draw shows the new, empty grid, not the last screen drawn
// in the old one. One at the grid already shown changes nothing on screen:
// the last screen stays until the next draw-screen.
TEST_P(FramePacingMaps, OptionsShowTheirEmptyMapOnlyWhenTheGridChanges) {
    const bool fakehd = GetParam().fakehd;
    struct {
        const char *name;
        uint8_t resolution;
        bool grid_changes;
    } cases[] = {
        {"the HD grid without FakeHD", MSP_DP_RESOLUTION_HD, true},
        {"the resolution already shown", MSP_DP_RESOLUTION_SD, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        clear_screen();
        write_character(0, 0, 'A');
        frame_pacing_request();
        set_options(0, c.resolution);
        write_character(5, 5, 'E');
        frame_pacing_flush(at_ms(0));
        ASSERT_EQ(rendered.size(), 1u);
        const character_map last_drawn = expected({{0, 0}}, 'A', fakehd);
        EXPECT_EQ(differences(rendered[0], c.grid_changes ? character_map{} : last_drawn), "");

        frame_pacing_request();
        frame_pacing_flush(at_ms(100));
        ASSERT_EQ(rendered.size(), 2u);
        EXPECT_EQ(differences(rendered[1], expected({{5, 5}}, 'E', fakehd && !c.grid_changes)), "")
            << "the next draw shows its own screen alone";
    }
}

const pacing_case pacing_cases[] = {{"plain", false}, {"fakehd", true}};

INSTANTIATE_TEST_SUITE_P(Maps, FramePacingMaps, ::testing::ValuesIn(pacing_cases),
                         [](const ::testing::TestParamInfo<pacing_case> &case_info) { return std::string(case_info.param.name); });

}  // namespace
