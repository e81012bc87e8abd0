// Test-side view of the display and memory HAL stand-in (libduml_hal.so):
// what was pushed on each plane, and the handles a GUI would hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/vendor_hal.h"

// Called on the pushing thread for every accepted push, with the pushed
// framebuffer's pixels (1440 x 810 x 4 bytes) and the descriptor's buffer index.
typedef void (*hal_stub_push_observer)(int plane, const uint8_t *pixels, int buffer_index, void *user);

extern "C" {
// Frames accepted on plane so far.
uint64_t hal_stub_push_count(int plane);
// Waits until more than `after` frames were pushed on plane or timeout_ms ran out;
// returns the push count then.
uint64_t hal_stub_wait_for_push(int plane, uint64_t after, int timeout_ms);
// Copies the last frame pushed on plane (a snapshot taken at the push) into out,
// which holds size bytes (at least 1440 * 810 * 4). False when nothing was pushed.
bool hal_stub_copy_last_frame(int plane, uint8_t *out, size_t size, uint64_t *sequence, int *buffer_index);
// Writes the last frame of plane composited over the test picture as a PNG.
bool hal_stub_write_png(int plane, const char *path);
void hal_stub_set_push_observer(hal_stub_push_observer observer, void *user);
// Opens the devices and a display instance the way the GUI does, for tests
// that run the OSD loop without the GUI simulator.
bool hal_stub_open_gui_handles(duss_hal_obj_handle_t *display_instance, duss_hal_obj_handle_t *ion_device);
// The last call that the stand-in refused, as text ("" when none).
const char *hal_stub_last_error();
}
