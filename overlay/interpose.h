// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor symbols the overlay library defines in front of the vendor's own:
// they capture the display instance and the ION device, take over the GUI's
// window-manager thread, follow the video channel, adjust plane blending and
// hand the vendor's media tasks to recording and playback.
//
// Defined in interpose.cpp under the vendor's names: duss_hal_mem_alloc,
// duss_hal_display_aquire_plane, duss_hal_display_plane_blending_set and
// duss_osal_task_create (declared in common/vendor_hal.h), and the two GUI
// methods of common/vendor_gui.h. Each finds the vendor's function with
// dlsym(RTLD_NEXT), falling back to the vendor library's path; when it cannot,
// it prints "dlsym: <error>", and a HAL call or task creation returns -1.
#pragma once

#include <atomic>

#include "common/export.h"
#include "common/vendor_hal.h"

// The real blending call and the real task creation once resolved (exported
// under these names).
VARNEL_EXPORT std::atomic<void *> duss_hal_display_plane_blending_set2;
VARNEL_EXPORT std::atomic<void *> duss_osal_task_create_orig;

// Interposes the vendor's task creation: hands the task's name and argument
// to recording (rec_task_created), then forwards both arguments to the real
// function and returns its result. When the real function cannot be found it
// captures nothing and returns -1.
VARNEL_EXPORT int32_t duss_osal_task_create(void *attributes, void *second);

// Captured handles, 0 until set once.
duss_hal_obj_handle_t interpose_captured_display();
duss_hal_obj_handle_t interpose_captured_ion();
// True once the window-manager thread has entered the OSD loop.
bool interpose_osd_started();
