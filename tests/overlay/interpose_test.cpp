// SPDX-License-Identifier: GPL-3.0-or-later
// The HAL and GUI interposers linked in front of the stand-ins: what they
// capture, what they rewrite, and that every call reaches the real function.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "overlay/interpose.h"
#include "platform/gui_stub.h"
#include "platform/hal_stub.h"
#include "tests/platform/scratch_root.h"

namespace {

void fill_blending(uint8_t *b, uint8_t byte9) {
    memset(b, 0, PLANE_BLENDING_SIZE);
    b[0] = 1;
    b[8] = 1;
    b[9] = byte9;
    uint32_t level = 575;
    memcpy(b + 16, &level, sizeof level);
}

// The captures are set once per process, so their rules are checked in one
// sequence on fresh state.
TEST(Interpose, CapturesOnlyTheFirstIonDeviceAndThePlane5Instance) {
    scratch_root root;
    ASSERT_EQ(interpose_captured_display(), nullptr);
    ASSERT_EQ(interpose_captured_ion(), nullptr);
    duss_hal_obj_handle_t first = nullptr, first_ion = nullptr, second = nullptr, second_ion = nullptr;
    ASSERT_TRUE(hal_stub_open_gui_handles(&first, &first_ion));
    ASSERT_TRUE(hal_stub_open_gui_handles(&second, &second_ion));

    // The OSD's own plane and the GUI's other planes capture nothing.
    for (int number : {OSD_PLANE, 2, 0, 7}) {
        duss_disp_plane_id_t plane = static_cast<duss_disp_plane_id_t>(number);
        EXPECT_EQ(duss_hal_display_aquire_plane(first, 0, &plane), 0) << hal_stub_last_error();
        EXPECT_EQ(interpose_captured_display(), nullptr) << "plane " << number;
    }
    // Plane 5 on the first instance captures it, even though the call is refused
    // for its wrong selector; a later plane 5 elsewhere changes nothing.
    duss_disp_plane_id_t plane = GUI_VIDEO_PLANE;
    EXPECT_NE(duss_hal_display_aquire_plane(second, 6, &plane), 0) << "the stand-in still sees the call";
    EXPECT_EQ(interpose_captured_display(), second);
    plane = GUI_VIDEO_PLANE;
    EXPECT_EQ(duss_hal_display_aquire_plane(first, 0, &plane), 0);
    EXPECT_EQ(interpose_captured_display(), second) << "only the first plane-5 instance counts";
    EXPECT_EQ(plane, GUI_VIDEO_PLANE) << "the plane number is passed on untouched";

    // The first allocation captures its device whatever its outcome.
    duss_hal_obj_handle_t buffer = nullptr;
    EXPECT_NE(duss_hal_mem_alloc(first_ion, &buffer, 4096, ION_ALIGNMENT, ION_FLAGS, 22), 0);
    EXPECT_EQ(interpose_captured_ion(), first_ion);
    EXPECT_EQ(duss_hal_mem_alloc(second_ion, &buffer, 4096, ION_ALIGNMENT, ION_FLAGS, ION_HEAP), 0)
        << hal_stub_last_error();
    EXPECT_NE(buffer, nullptr) << "the real allocation ran";
    EXPECT_EQ(interpose_captured_ion(), first_ion) << "only the first ION device counts";
    EXPECT_FALSE(interpose_osd_started()) << "capturing alone starts nothing";
}

TEST(Interpose, BlendingMode1BecomesMode4InTheCallersRecord) {
    scratch_root root;
    duss_hal_obj_handle_t instance = nullptr, ion = nullptr;
    ASSERT_TRUE(hal_stub_open_gui_handles(&instance, &ion));
    for (int number : {1, OSD_PLANE}) {
        duss_disp_plane_id_t plane = static_cast<duss_disp_plane_id_t>(number);
        ASSERT_EQ(duss_hal_display_aquire_plane(instance, 0, &plane), 0);
    }
    struct blending_case {
        int plane;
        uint8_t given;
        uint8_t after;  // in the caller's record and as the stand-in saw it
    };
    const blending_case cases[] = {{1, 1, 4}, {1, 2, 2}, {1, 4, 4}, {OSD_PLANE, 2, 2}};
    for (const blending_case &c : cases) {
        uint8_t record[PLANE_BLENDING_SIZE];
        fill_blending(record, c.given);
        ASSERT_EQ(duss_hal_display_plane_blending_set(instance, static_cast<duss_disp_plane_id_t>(c.plane), record), 0)
            << hal_stub_last_error();
        uint8_t seen[PLANE_BLENDING_SIZE];
        ASSERT_TRUE(hal_stub_last_blending(c.plane, seen));
        EXPECT_EQ(record[9], c.after) << "given " << int(c.given);
        EXPECT_EQ(seen[9], c.after) << "given " << int(c.given);
        uint8_t expected[PLANE_BLENDING_SIZE];
        fill_blending(expected, c.after);
        EXPECT_EQ(memcmp(record, expected, sizeof record), 0) << "no other byte changes";
    }
    // A value the stand-in refuses is still passed on unchanged.
    uint8_t record[PLANE_BLENDING_SIZE];
    fill_blending(record, 0);
    EXPECT_NE(duss_hal_display_plane_blending_set(instance, 1, record), 0);
    EXPECT_EQ(record[9], 0);

    void *hal = dlopen("libduml_hal.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(duss_hal_display_plane_blending_set2.load()),
              dlsym(hal, "duss_hal_display_plane_blending_set"))
        << "the exported variable holds the real function";
    dlclose(hal);
}

// A GUI bug must not crash the process inside the interposer: the records are
// only looked at when present, and the HAL's own refusal comes back.
TEST(Interpose, MissingRecordsAreForwardedWithoutBeingRead) {
    scratch_root root;
    duss_hal_obj_handle_t instance = nullptr, ion = nullptr;
    ASSERT_TRUE(hal_stub_open_gui_handles(&instance, &ion));
    EXPECT_NE(duss_hal_display_aquire_plane(instance, 0, nullptr), 0);
    EXPECT_NE(duss_hal_display_plane_blending_set(instance, 5, nullptr), 0);
}

TEST(Interpose, ChannelSwitchPassesObjectAndChannelOn) {
    GlassVideoChnlUIManager manager;
    const int channels[] = {3, 0, -1, 7, 3, 3, INT_MIN};
    for (int channel : channels) {
        int calls = gui_stub_channel_calls();
        EXPECT_EQ(manager.setNextVideoChannel(static_cast<GlassVideoChannelId>(channel)), 0);
        EXPECT_EQ(gui_stub_channel_calls(), calls + 1) << "channel " << channel;
        EXPECT_EQ(gui_stub_last_channel(), channel);
        EXPECT_EQ(gui_stub_last_channel_object(), &manager);
    }
}

}  // namespace
