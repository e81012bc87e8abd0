// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay library loaded into a process that has neither the HAL nor the
// GUI library: it loads (bionic too binds every function a library names when
// it loads it, so the vendor's are weak references), every interposer reports
// the missing function and the HAL ones return -1; once the vendor libraries
// appear at their device paths (under VARNEL_ROOT) the next call finds them
// there and forwards.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/vendor_hal.h"
#include "tests/platform/scratch_root.h"

namespace {

typedef duss_result_t (*mem_alloc_fn)(duss_hal_obj_handle_t, duss_hal_obj_handle_t *, uint32_t, uint32_t, uint32_t,
                                      uint32_t);
typedef duss_result_t (*aquire_plane_fn)(duss_hal_obj_handle_t, int32_t, duss_disp_plane_id_t *);
typedef duss_result_t (*blending_set_fn)(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *);
typedef int (*channel_fn)(void *, int);
typedef int32_t (*task_create_fn)(void *, void *);
typedef bool (*open_gui_handles_fn)(duss_hal_obj_handle_t *, duss_hal_obj_handle_t *);
typedef int (*counter_fn)();
typedef void *(*state_alloc_fn)(uint8_t);
typedef int (*state_call_fn)(void *, uint8_t);
typedef int (*state_close_fn)(void *);

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Loads the overlay library once for the whole program.
class MissingVendorLibraries : public ::testing::Test {
protected:
    // Static, because the suite set-up fills these once, before a fixture object exists.
    static void *overlay;
    static mem_alloc_fn mem_alloc;
    static aquire_plane_fn aquire_plane;
    static blending_set_fn blending_set;
    static channel_fn set_next_video_channel;
    static task_create_fn task_create;

    static void SetUpTestSuite() {
        ASSERT_EQ(dlsym(RTLD_DEFAULT, "duss_hal_mem_alloc"), nullptr) << "this program must not have the HAL";
        // Every function bound now, as bionic's loader does.
        overlay = dlopen(VARNEL_OVERLAY_LIBRARY, RTLD_NOW);
        ASSERT_NE(overlay, nullptr) << dlerror();
        mem_alloc = reinterpret_cast<mem_alloc_fn>(dlsym(overlay, "duss_hal_mem_alloc"));
        aquire_plane = reinterpret_cast<aquire_plane_fn>(dlsym(overlay, "duss_hal_display_aquire_plane"));
        blending_set = reinterpret_cast<blending_set_fn>(dlsym(overlay, "duss_hal_display_plane_blending_set"));
        set_next_video_channel = reinterpret_cast<channel_fn>(
            dlsym(overlay, "_ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId"));
        ASSERT_NE(mem_alloc, nullptr);
        ASSERT_NE(aquire_plane, nullptr);
        ASSERT_NE(blending_set, nullptr);
        task_create = reinterpret_cast<task_create_fn>(dlsym(overlay, "duss_osal_task_create"));
        ASSERT_NE(set_next_video_channel, nullptr);
        ASSERT_NE(task_create, nullptr);
        EXPECT_NE(dlsym(overlay, "_ZN24MMSFBWindowManagerThread10threadMainEv"), nullptr)
            << "the window-manager method under the vendor's mangled name";
    }
};

void *MissingVendorLibraries::overlay = nullptr;
mem_alloc_fn MissingVendorLibraries::mem_alloc = nullptr;
aquire_plane_fn MissingVendorLibraries::aquire_plane = nullptr;
blending_set_fn MissingVendorLibraries::blending_set = nullptr;
channel_fn MissingVendorLibraries::set_next_video_channel = nullptr;
task_create_fn MissingVendorLibraries::task_create = nullptr;

// The display output's own HAL calls, never resolved later: each missing one
// is a failed call, said on standard error, and nothing is called.
TEST_F(MissingVendorLibraries, DisplayOutputCallsFailWithoutTheHal) {
    auto state_alloc = reinterpret_cast<state_alloc_fn>(dlsym(overlay, "vendor_display_state_alloc"));
    auto push_frame = reinterpret_cast<state_call_fn>(dlsym(overlay, "vendor_display_push_frame"));
    auto close_framebuffer = reinterpret_cast<state_close_fn>(dlsym(overlay, "vendor_display_close_framebuffer"));
    auto state_free = reinterpret_cast<void (*)(void *)>(dlsym(overlay, "vendor_display_state_free"));
    ASSERT_TRUE(state_alloc && push_frame && close_framebuffer && state_free);
    void *state = state_alloc(0);
    ASSERT_NE(state, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(push_frame(state, 1), -1);
    EXPECT_EQ(close_framebuffer(state), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "vendor function missing: duss_hal_mem_sync\n"), 1) << err;
    EXPECT_EQ(count_of(err, "vendor function missing: duss_hal_display_push_frame\n"), 1) << err;
    EXPECT_EQ(count_of(err, "vendor function missing: duss_hal_deinitialize\n"), 1) << err;
    state_free(state);
}

// Runs in order: first without the libraries, then with them in the root.
TEST_F(MissingVendorLibraries, ReportEachCallThenForwardOnceTheLibrariesAppear) {
    scratch_root root;
    // Just an address to pass as the manager object; its value plays no part in the checks.
    int gui_object = 0;
    // A recorder task without an entry function: the HAL stand-in refuses it.
    alignas(8) uint8_t recorder[512] = {};
    // The task attributes are a raw byte record. The name and argument fields hold pointers, so
    // memcpy stores the pointer values themselves at their offsets, not the text or the buffer
    // they point to.
    alignas(8) uint8_t task[TASK_ATTR_SIZE] = {};
    const char *task_name = "record_thread";
    void *task_argument = recorder;
    memcpy(task + TASK_ATTR_NAME_OFFSET, &task_name, sizeof task_name);
    memcpy(task + TASK_ATTR_ARGUMENT_OFFSET, &task_argument, sizeof task_argument);
    // For a variable, dlsym returns its address, so each load through this pointer reads the
    // library's current value.
    auto *captured_recorder = static_cast<std::atomic<void *> *>(dlsym(overlay, "rec_lv_transcode"));
    ASSERT_NE(captured_recorder, nullptr);
    // The second round shows that a failed lookup is reported again on the next call, and does not
    // leave behind something that gets called.
    for (int attempt = 0; attempt < 2; ++attempt) {
        duss_hal_obj_handle_t buffer = nullptr;
        duss_disp_plane_id_t plane = 5;
        uint8_t blending[PLANE_BLENDING_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1};
        // Output is captured separately around each call, so the count of one belongs to that
        // interposer and two reports from one call cannot make up for a silent one.
        testing::internal::CaptureStdout();
        EXPECT_EQ(mem_alloc(reinterpret_cast<void *>(0x10), &buffer, 4096, 1024, 0, 23), -1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(out, "dlsym: "), 1) << out;
        EXPECT_EQ(out.back(), '\n');

        testing::internal::CaptureStdout();
        EXPECT_EQ(aquire_plane(reinterpret_cast<void *>(0x20), 0, &plane), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(out, "dlsym: "), 1) << out;

        testing::internal::CaptureStdout();
        EXPECT_EQ(blending_set(reinterpret_cast<void *>(0x20), 5, blending), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(out, "dlsym: "), 1) << out;

        testing::internal::CaptureStdout();
        // The result is not compared here, since -1 is promised for the HAL functions alone; the
        // report is what counts.
        set_next_video_channel(&gui_object, 3);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(out, "dlsym: "), 1) << out;
        EXPECT_EQ(buffer, nullptr) << "nothing was called";

        testing::internal::CaptureStdout();
        EXPECT_EQ(task_create(task, nullptr), -1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(out, "dlsym: "), 1) << out;
        EXPECT_EQ(captured_recorder->load(), nullptr) << "no task, no capture";
    }

    // The vendor libraries at their device paths inside the root.
    ASSERT_EQ(mkdir((root.path + "/system").c_str(), 0755), 0);
    // mkdir makes one level at a time, so the parent directory has to come first.
    ASSERT_EQ(mkdir((root.path + "/system/lib").c_str(), 0755), 0);
    ASSERT_EQ(symlink(VARNEL_HAL_LIBRARY, (root.path + "/system/lib/libduml_hal.so").c_str()), 0);
    ASSERT_EQ(symlink(VARNEL_GUI_LIBRARY, (root.path + "/system/lib/libtp1801_gui.so").c_str()), 0);
    // RTLD_NOLOAD asks whether a library is loaded without loading it. Both must still be absent
    // here, or finding them further down would not prove that the interposers brought them in.
    ASSERT_EQ(dlopen(VARNEL_HAL_LIBRARY, RTLD_LAZY | RTLD_NOLOAD), nullptr);
    ASSERT_EQ(dlopen(VARNEL_GUI_LIBRARY, RTLD_LAZY | RTLD_NOLOAD), nullptr);

    // The first calls find the libraries at their device paths; the stand-in
    // refuses the made-up handles, which shows that the call reached it.
    testing::internal::CaptureStdout();
    duss_hal_obj_handle_t refused = nullptr;
    EXPECT_EQ(mem_alloc(reinterpret_cast<void *>(0x10), &refused, 4096, 1024, 0, 23), -1);
    set_next_video_channel(&gui_object, 3);
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(first, "dlsym: "), 0) << first;
    // The library was opened through the symlink, yet asking by its real path finds it, because
    // the loader compares the files behind the names.
    void *hal = dlopen(VARNEL_HAL_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    void *gui = dlopen(VARNEL_GUI_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(hal, nullptr) << "the interposer loaded the HAL from its device path";
    ASSERT_NE(gui, nullptr) << "the interposer loaded the GUI library from its device path";
    auto last_error = reinterpret_cast<const char *(*)()>(dlsym(hal, "hal_stub_last_error"));
    ASSERT_NE(last_error, nullptr);
    EXPECT_NE(std::string(last_error()).find("mem_alloc"), std::string::npos) << last_error();
    // Task creation falls back on the HAL library too.
    testing::internal::CaptureStdout();
    EXPECT_EQ(task_create(task, nullptr), -1);
    std::string task_out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(task_out, "dlsym: "), 0) << task_out;
    EXPECT_NE(std::string(last_error()).find("task_create"), std::string::npos) << last_error();
    // The recorder is captured although the task was refused with -1. What matters is that the
    // real function was found, which was not so in the loop above, where the pointer stayed null.
    EXPECT_EQ(captured_recorder->load(), static_cast<void *>(recorder));

    auto open_gui_handles = reinterpret_cast<open_gui_handles_fn>(dlsym(hal, "hal_stub_open_gui_handles"));
    auto channel_calls = reinterpret_cast<counter_fn>(dlsym(gui, "gui_stub_channel_calls"));
    ASSERT_NE(open_gui_handles, nullptr);
    ASSERT_NE(channel_calls, nullptr);
    duss_hal_obj_handle_t instance = nullptr, ion = nullptr, buffer = nullptr;
    ASSERT_TRUE(open_gui_handles(&instance, &ion));

    testing::internal::CaptureStdout();
    EXPECT_EQ(mem_alloc(ion, &buffer, 4096, 1024, 0, 23), 0);
    duss_disp_plane_id_t plane = 5;
    // Plane 5 is acquired before its blending is set, on the same instance.
    EXPECT_EQ(aquire_plane(instance, 0, &plane), 0);
    // Byte 9 holds the mode to be rewritten. Bytes 16 to 19 are a little-endian level: 0x3F + 0x02
    // * 256 = 575.
    uint8_t blending[PLANE_BLENDING_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0x3F, 0x02, 0, 0};
    EXPECT_EQ(blending_set(instance, 5, blending), 0);
    // Mode 1 became 4 in the caller's own array, so the interposer still does its rewriting when
    // it had to find the HAL by path.
    EXPECT_EQ(blending[9], 4);
    // Read just before the call, because the switch made earlier with channel 3 has already
    // reached the library.
    int calls = channel_calls();
    EXPECT_EQ(set_next_video_channel(&gui_object, 0), 0);
    EXPECT_EQ(channel_calls(), calls + 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "dlsym: "), 0) << out;
    EXPECT_NE(buffer, nullptr);
}

}  // namespace
