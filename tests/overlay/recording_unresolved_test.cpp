// SPDX-License-Identifier: GPL-3.0-or-later
// The task-creation interposer in a process without the vendor's task
// creation: it reports the missing function and forwards nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

// The library's device table names these four HAL functions as data, so the
// loader needs them at once; they are never called here. Everything else of
// the HAL, the task creation included, is absent from this process.
extern "C" {
__attribute__((visibility("default"))) int duss_hal_attach_disp(const char *, void **) { return -1; }
__attribute__((visibility("default"))) int duss_hal_detach_disp(void *) { return -1; }
__attribute__((visibility("default"))) int duss_hal_attach_ion_mem(const char *, void **) { return -1; }
__attribute__((visibility("default"))) int duss_hal_detach_ion_mem(void *) { return -1; }

#if defined(__ANDROID__)
// bionic binds every function a library names when it loads it (glibc at the
// first call), so the rest of the HAL that the library calls directly is here
// too, never called. The task creation stays absent.
#define UNCALLED_HAL_FUNCTION(name) \
    __attribute__((visibility("default"))) int name() { return -1; }
UNCALLED_HAL_FUNCTION(duss_hal_initialize)
UNCALLED_HAL_FUNCTION(duss_hal_deinitialize)
UNCALLED_HAL_FUNCTION(duss_hal_device_open)
UNCALLED_HAL_FUNCTION(duss_hal_device_start)
UNCALLED_HAL_FUNCTION(duss_hal_device_stop)
UNCALLED_HAL_FUNCTION(duss_hal_device_close)
UNCALLED_HAL_FUNCTION(duss_hal_display_open)
UNCALLED_HAL_FUNCTION(duss_hal_display_close)
UNCALLED_HAL_FUNCTION(duss_hal_display_reset)
UNCALLED_HAL_FUNCTION(duss_hal_display_release_plane)
UNCALLED_HAL_FUNCTION(duss_hal_display_register_frame_cycle_callback)
UNCALLED_HAL_FUNCTION(duss_hal_display_port_enable)
UNCALLED_HAL_FUNCTION(duss_hal_display_push_frame)
UNCALLED_HAL_FUNCTION(duss_hal_mem_map)
UNCALLED_HAL_FUNCTION(duss_hal_mem_get_phys_addr)
UNCALLED_HAL_FUNCTION(duss_hal_mem_sync)
UNCALLED_HAL_FUNCTION(duss_hal_mem_free)
#endif
}

namespace {

typedef int32_t (*task_create_fn)(void *, void *);

TEST(TaskCreationWithoutTheVendor, ReportsTheMissingFunctionAndCapturesNothing) {
    // The library as the goggles load it, into a process that has no HAL.
    void *library = dlopen(OVERLAY_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<task_create_fn>(dlsym(library, "duss_osal_task_create"));
    auto *recorder_slot = static_cast<std::atomic<void *> *>(dlsym(library, "rec_lv_transcode"));
    auto *real_slot = static_cast<std::atomic<void *> *>(dlsym(library, "duss_osal_task_create_orig"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(recorder_slot, nullptr);
    ASSERT_NE(real_slot, nullptr);

    alignas(8) uint8_t recorder[512] = {};
    alignas(8) uint8_t attributes[32] = {};
    const char *name = "record_thread";
    void *argument = recorder;
    memcpy(attributes, &name, sizeof name);
    memcpy(attributes + 8, &argument, sizeof argument);

    for (int call = 0; call < 2; ++call) {  // tried again at every call
        testing::internal::CaptureStdout();
        int32_t result = create(attributes, nullptr);
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(printed.rfind("dlsym: ", 0), 0u) << printed;
        EXPECT_EQ(printed.back(), '\n');
        EXPECT_EQ(recorder_slot->load(), nullptr);
        EXPECT_EQ(real_slot->load(), nullptr);
    }
}

}  // namespace
