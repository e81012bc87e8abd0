// The vendor symbols the overlay library defines in front of the vendor's own:
// they capture the display instance and the ION device, take over the GUI's
// window-manager thread, follow the video channel and adjust plane blending.
//
// Defined here under the vendor's names (the two GUI methods under their
// mangled names, _ZN24MMSFBWindowManagerThread10threadMainEv and
// _ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId):
// duss_hal_mem_alloc, duss_hal_display_aquire_plane and
// duss_hal_display_plane_blending_set, declared in common/vendor_hal.h. Each
// finds the vendor's function with dlsym(RTLD_NEXT), falling back to the
// vendor library's path; when it cannot, it prints "dlsym: <error>" and a HAL
// call returns -1.
#pragma once

#include <atomic>

#include "../common/export.h"
#include "../common/vendor_hal.h"

typedef duss_result_t (*duss_hal_display_plane_blending_set_fn)(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *);

// The real blending call once resolved (exported under this name).
VARNEL_EXPORT std::atomic<duss_hal_display_plane_blending_set_fn> duss_hal_display_plane_blending_set2;

// Captured handles, 0 until set once.
duss_hal_obj_handle_t interpose_captured_display();
duss_hal_obj_handle_t interpose_captured_ion();
// True once the window-manager thread has entered the OSD loop.
bool interpose_osd_started();
