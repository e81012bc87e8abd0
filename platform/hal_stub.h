// SPDX-License-Identifier: GPL-3.0-or-later
// Test-side view of the display and memory HAL stand-in (libduml_hal.so):
// what was pushed on each plane, and the handles a GUI would hold.
//
// The stand-in checks every call the way a strict device would: unknown
// handles, plane numbers outside 0-7 or acquired twice on one instance, a
// selector or pixel-format code that does not match the goggles model (read
// from "ro.product.device" when the display instance is opened), frame
// descriptors or blending records that differ from the documented layout, a
// push on a plane not acquired, allocations with another alignment, flags or
// heap: each such call returns -1 and leaves its reason in hal_stub_last_error().
//
// Handles (devices, instances, buffers) are small nonzero tokens that fit in
// 32 bits, since frame descriptors carry the buffer handle as a 32-bit word.
// Blending records must be exactly the documented 20 bytes; byte 9 must be 2
// on the OSD's plane 6 and may be 1 (the GUI's own value), 2 or 4 (after the
// overlay's rewrite) on every other plane.
//
// Pixels: byte 0..2 of a framebuffer pixel are blue, green, red; byte 3 is
// 255 minus the opacity, so 0xFFFFFFFF is fully transparent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vendor_hal.h"

// Called on the pushing thread for every accepted push, with the pushed
// framebuffer's pixels (1440 x 810 x 4 bytes) and the descriptor's buffer index.
typedef void (*hal_stub_push_observer)(int plane, const uint8_t *pixels, int buffer_index, void *user);

extern "C" {
// Frames accepted on plane so far.
uint64_t hal_stub_push_count(int plane);
// The monotonic times (ns) of the last pushes on plane, oldest first: at most
// max and at most 64; returns how many were written.
size_t hal_stub_push_times(int plane, int64_t *out, size_t max);
// Waits until more than `after` frames were pushed on plane or timeout_ms ran out;
// returns the push count then.
uint64_t hal_stub_wait_for_push(int plane, uint64_t after, int timeout_ms);
// Copies the last frame pushed on plane (a snapshot taken at the push) into out,
// which holds size bytes (at least 1440 * 810 * 4). False when nothing was pushed.
bool hal_stub_copy_last_frame(int plane, uint8_t *out, size_t size, uint64_t *sequence, int *buffer_index);
// Writes the last frame of plane composited over the test picture as an RGB
// PNG (the picture alone when nothing was pushed). False when it cannot write.
bool hal_stub_write_png(int plane, const char *path);
void hal_stub_set_push_observer(hal_stub_push_observer observer, void *user);
// Opens the devices and a display instance the way the GUI does (initialise,
// open display and ION devices, start ION, open the display, reset it), for
// tests that run the OSD loop without the GUI simulator. It acquires no plane
// and allocates nothing: a caller playing the GUI does that itself.
bool hal_stub_open_gui_handles(duss_hal_obj_handle_t *display_instance, duss_hal_obj_handle_t *ion_device);
// The last call that the stand-in refused, as text ("" when none).
const char *hal_stub_last_error();
// Forgets the last refusal, so a test can tell whether the next call was refused.
void hal_stub_clear_last_error();
// Copies the last blending record accepted for plane (any instance) into out.
// False when none was set.
bool hal_stub_last_blending(int plane, uint8_t out[PLANE_BLENDING_SIZE]);
// Frame-cycle callbacks run so far (one per accepted push on a plane that has one).
uint64_t hal_stub_frame_cycle_count();
// The picture the stand-in composites the OSD plane over, standing in for the
// video: RGB of pixel (x, y) of the 1440 x 810 frame.
void hal_stub_test_picture_pixel(int x, int y, uint8_t rgb[3]);
}

// Entry function of a task started by duss_osal_task_create: the pointer at
// TASK_ATTR_ENTRY_OFFSET of the attribute record, run with the argument.
typedef void *(*duss_osal_task_entry)(void *argument);

