// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD's display plane: two 1440 x 810 framebuffers of 32-bit pixels in ION
// memory, handed to the plane in turn through the vendor HAL.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/vendor_hal.h"

// 112 bytes handed to duss_hal_display_push_frame; fields at fixed offsets.
struct frame_descriptor {
    uint8_t bytes[FRAME_DESCRIPTOR_SIZE];
};
// 20 bytes handed to duss_hal_display_plane_blending_set.
struct plane_blending {
    uint8_t bytes[PLANE_BLENDING_SIZE];
};

struct vendor_display_state {
    duss_disp_plane_id_t plane_id;
    duss_hal_obj_handle_t display_device;
    duss_hal_obj_handle_t ion_device;
    duss_hal_obj_handle_t fb0_buffer;
    duss_hal_obj_handle_t fb1_buffer;
    void *fb0_virt;
    void *fb0_phys;
    void *fb1_virt;
    void *fb1_phys;
    duss_hal_obj_handle_t display_instance;
    frame_descriptor *frame0;
    frame_descriptor *frame1;
    plane_blending *blending;
    uint8_t is_v2;
};

VARNEL_EXPORT vendor_display_state *vendor_display_state_alloc(uint8_t is_v2);
VARNEL_EXPORT void vendor_display_state_free(vendor_display_state *display_state);
VARNEL_EXPORT void vendor_display_open_framebuffer(vendor_display_state *display_state, duss_disp_plane_id_t plane);
VARNEL_EXPORT void vendor_display_open_framebuffer_injected(vendor_display_state *display_state,
                                                            duss_hal_obj_handle_t display_instance,
                                                            duss_hal_obj_handle_t ion_device,
                                                            duss_disp_plane_id_t plane);
VARNEL_EXPORT int vendor_display_push_frame(vendor_display_state *display_state, uint8_t which);
VARNEL_EXPORT void *vendor_display_get_fb_address(vendor_display_state *display_state, uint8_t which);
VARNEL_EXPORT int vendor_display_close_framebuffer(vendor_display_state *display_state);
