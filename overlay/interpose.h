// The vendor symbols the overlay library defines in front of the vendor's own:
// they capture the display instance and the ION device, take over the GUI's
// window-manager thread, follow the video channel and adjust plane blending.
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
