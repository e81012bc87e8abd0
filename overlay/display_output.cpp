// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD's own display plane and its two ION framebuffers.
#include "display_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/byte_order.h"
#include "vendor_calls.h"

// Sets up a display plane with two ION framebuffers through the vendor HAL, and later pushes
// whichever buffer the caller has drawn. A state is allocated first and then opened in one of two
// ways: the standalone open initialises the HAL and opens the devices itself, while the injected
// open works with handles the caller already holds. After that the caller draws at a buffer's
// address and pushes the buffer of the same number. Closing hands resources back to the HAL; the
// state's own memory goes in a separate free, which has to come last.
static_assert(sizeof(frame_descriptor) == 112);
// Both structs are plain bytes filled at fixed offsets, so a change in either size has to stop the
// build.
static_assert(sizeof(plane_blending) == 20);

namespace {

// Devices the HAL attaches at initialisation; an all-zero entry ends the table.
// Its functions are weak references like every HAL call here (vendor_calls.h):
// null in a process without the HAL, which then has nothing to attach.
constinit const hal_device_table_entry hal_device_table[] = {
    {"/dev/vendor_display", duss_hal_attach_disp, duss_hal_detach_disp, nullptr},
    {"/dev/ion", duss_hal_attach_ion_mem, duss_hal_detach_ion_mem, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Handles are opaque words; the descriptor carries the buffer's as 32 bits.
uint32_t handle_word(duss_hal_obj_handle_t handle) {
    // The cast goes through uintptr_t and keeps the low 32 bits, which is the whole handle where
    // pointers are 32 bits wide.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// Clears the block before setting fields, so bytes without a named offset reach the HAL as zero.
void fill_blending(plane_blending *blending) {
    uint8_t *b = blending->bytes;
    memset(b, 0, sizeof blending->bytes);
    b[BLENDING_ENABLE_OFFSET] = BLENDING_ENABLED;
    b[BLENDING_ZERO_BYTE_OFFSET] = 0;
    put_le32(b + BLENDING_ZERO_WORD_OFFSET, 0);
    b[BLENDING_SECOND_ONE_BYTE_OFFSET] = 1;
    b[BLENDING_MODE_OFFSET] = BLENDING_MODE_OSD;
    put_le32(b + BLENDING_SECOND_ZERO_WORD_OFFSET, 0);
    put_le32(b + BLENDING_LEVEL_OFFSET, BLENDING_LEVEL);
}

// Describes one buffer to the HAL. The handle is copied by value, so the buffer must be allocated
// before this runs. Both descriptors share one geometry and differ in handle and index; is_v2
// changes only the pixel format.
void fill_frame(frame_descriptor *frame, duss_hal_obj_handle_t buffer, uint8_t is_v2, uint32_t index) {
    uint8_t *d = frame->bytes;
    memset(d, 0, sizeof frame->bytes);
    put_le32(d + FRAME_BUFFER_HANDLE_OFFSET, handle_word(buffer));
    put_le32(d + FRAME_PIXEL_FORMAT_OFFSET, is_v2 ? PIXEL_FORMAT_V2 : PIXEL_FORMAT_DEFAULT);
    put_le32(d + FRAME_WIDTH_OFFSET, FRAMEBUFFER_WIDTH);
    put_le32(d + FRAME_HEIGHT_OFFSET, FRAMEBUFFER_HEIGHT);
    put_le32(d + FRAME_STRIDE_OFFSET, FRAMEBUFFER_STRIDE);
    put_le32(d + FRAME_ZERO_WORD_OFFSET, 0);
    put_le32(d + FRAME_BUFFER_LINES_OFFSET, FRAMEBUFFER_HEIGHT);
    put_le32(d + FRAME_BUFFER_SIZE_OFFSET, FRAMEBUFFER_BYTES);
    put_le32(d + FRAME_ONE_WORD_OFFSET, 1);
    put_le32(d + FRAME_BUFFER_INDEX_OFFSET, index);
}

// Keeps no record of the call, so nothing here learns from it when a pushed frame has been shown.
int32_t frame_cycle_standalone(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *) { return 0; }
int32_t frame_cycle_injected(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *) { return 0; }

// Standalone open: the first failing step says which and ends the process.
void check(duss_result_t result, const char *message) {
    // Zero is the HAL's success value here; any other result, positive or negative, counts as
    // failure.
    if (result == 0) return;
    printf("%s", message);
    // The messages end without a newline; exit flushes stdout, so the text still comes out.
    exit(0);
}

// Injected open: a failure ends the process without a word.
void check_quiet(duss_result_t result) {
    if (result != 0) exit(0);
}

}  // namespace

// Returns a zeroed state, or null when any of the four allocations fails. is_v2 is stored now
// because both opens read it to acquire the plane and to choose the pixel format.
vendor_display_state *vendor_display_state_alloc(uint8_t is_v2) {
    auto *state = static_cast<vendor_display_state *>(calloc(1, sizeof(vendor_display_state)));
    if (state == nullptr) return nullptr;
    state->frame0 = static_cast<frame_descriptor *>(calloc(1, sizeof(frame_descriptor)));
    state->frame1 = static_cast<frame_descriptor *>(calloc(1, sizeof(frame_descriptor)));
    state->blending = static_cast<plane_blending *>(calloc(1, sizeof(plane_blending)));
    if (state->frame0 == nullptr || state->frame1 == nullptr || state->blending == nullptr) {
        // calloc left the pointers that were never assigned null, and free ignores null, so a
        // half-built state can be released the same way.
        vendor_display_state_free(state);
        return nullptr;
    }
    state->is_v2 = is_v2;
    return state;
}

// Releases heap memory only. The HAL handles live in this state, so closing must come before this
// call or they are lost. Null is accepted.
void vendor_display_state_free(vendor_display_state *display_state) {
    if (display_state == nullptr) return;
    free(display_state->frame0);
    free(display_state->frame1);
    free(display_state->blending);
    free(display_state);
}

// Brings up the display first and the memory second, each step using a handle or plane that an
// earlier one produced. It returns only if every checked step succeeded, so a caller that gets
// control back has both buffers mapped and described.
void vendor_display_open_framebuffer(vendor_display_state *s, duss_disp_plane_id_t plane) {
    if (s == nullptr) exit(0);
    s->plane_id = plane;
    fill_blending(s->blending);
    // The acquire call gets the address of this copy, so plane_id keeps the caller's number, which
    // push and close use later.
    duss_disp_plane_id_t working_plane = plane;
    uint32_t zero_word = 0;
    // Has to precede the device opens: the table names the attach functions for the two paths
    // opened below.
    VENDOR_CALL(duss_hal_initialize, hal_device_table);
    check(VENDOR_CALL(duss_hal_device_open, "/dev/vendor_display", &zero_word, &s->display_device),
          "failed to open vendor_display device");
    check(VENDOR_CALL(duss_hal_display_open, s->display_device, &s->display_instance, 0), "failed to open display hal");
    check(VENDOR_CALL(duss_hal_display_reset, s->display_instance), "failed to reset display");
    check(duss_hal_display_aquire_plane(s->display_instance, s->is_v2 ? 6 : 0, &working_plane),
          "failed to acquire plane");
    check(VENDOR_CALL(duss_hal_display_register_frame_cycle_callback, s->display_instance, working_plane,
                      frame_cycle_standalone, 0),
          "failed to register callback");
    // The last argument switches the port on; closing makes the same call with 0.
    check(VENDOR_CALL(duss_hal_display_port_enable, s->display_instance, 3, 1), "failed to enable display port");
    check(duss_hal_display_plane_blending_set(s->display_instance, working_plane, s->blending),
          "failed to set blending");
    // The first device open was given this variable's address, so it is set back to zero before
    // being used again.
    zero_word = 0;
    check(VENDOR_CALL(duss_hal_device_open, "/dev/ion", &zero_word, &s->ion_device), "failed to open shared VRAM");
    check(VENDOR_CALL(duss_hal_device_start, s->ion_device, nullptr), "failed to start VRAM device");
    // Each buffer is allocated, then mapped, then asked for its physical address. The mapping is
    // where the caller draws, while the descriptor carries the handle, not either address.
    check(duss_hal_mem_alloc(s->ion_device, &s->fb0_buffer, FRAMEBUFFER_BYTES, ION_ALIGNMENT, ION_FLAGS, ION_HEAP),
          "failed to allocate VRAM");
    check(VENDOR_CALL(duss_hal_mem_map, s->fb0_buffer, &s->fb0_virt), "failed to map VRAM");
    check(VENDOR_CALL(duss_hal_mem_get_phys_addr, s->fb0_buffer, &s->fb0_phys), "failed to get FB0 phys addr");
    printf("first buffer VRAM mapped virtual memory is at %p : %p\n", s->fb0_virt, s->fb0_phys);
    check(duss_hal_mem_alloc(s->ion_device, &s->fb1_buffer, FRAMEBUFFER_BYTES, ION_ALIGNMENT, ION_FLAGS, ION_HEAP),
          "failed to allocate FB1 VRAM");
    check(VENDOR_CALL(duss_hal_mem_map, s->fb1_buffer, &s->fb1_virt), "failed to map FB1 VRAM");
    check(VENDOR_CALL(duss_hal_mem_get_phys_addr, s->fb1_buffer, &s->fb1_phys), "failed to get FB1 phys addr");
    printf("second buffer VRAM mapped virtual memory is at %p : %p\n", s->fb1_virt, s->fb1_phys);
    // Comes last because the handles exist only after both allocations. The index matches the
    // number that push takes: 0 for frame0, 1 for frame1.
    fill_frame(s->frame0, s->fb0_buffer, s->is_v2, 0);
    fill_frame(s->frame1, s->fb1_buffer, s->is_v2, 1);
}

// Does the same job on a display and an ION device that are already open. It does not initialise
// the HAL, reset the display, enable the port or start the ION device, so the caller must have
// seen to whatever of that is needed.
void vendor_display_open_framebuffer_injected(vendor_display_state *s, duss_hal_obj_handle_t display_instance,
                                              duss_hal_obj_handle_t ion_device, duss_disp_plane_id_t plane) {
    if (s == nullptr) exit(0);
    s->ion_device = ion_device;
    s->display_instance = display_instance;
    s->plane_id = plane;
    fill_blending(s->blending);
    duss_disp_plane_id_t working_plane = plane;
    check_quiet(duss_hal_display_aquire_plane(display_instance, s->is_v2 ? 6 : 0, &working_plane));
    check_quiet(VENDOR_CALL(duss_hal_display_register_frame_cycle_callback, display_instance, working_plane,
                            frame_cycle_injected, 0));
    check_quiet(duss_hal_display_plane_blending_set(display_instance, working_plane, s->blending));
    // The handles are borrowed, but the two framebuffers are newly allocated here and belong to
    // this state.
    check_quiet(duss_hal_mem_alloc(ion_device, &s->fb0_buffer, FRAMEBUFFER_BYTES, ION_ALIGNMENT, ION_FLAGS, ION_HEAP));
    check_quiet(VENDOR_CALL(duss_hal_mem_map, s->fb0_buffer, &s->fb0_virt));
    check_quiet(VENDOR_CALL(duss_hal_mem_get_phys_addr, s->fb0_buffer, &s->fb0_phys));
    check_quiet(duss_hal_mem_alloc(ion_device, &s->fb1_buffer, FRAMEBUFFER_BYTES, ION_ALIGNMENT, ION_FLAGS, ION_HEAP));
    check_quiet(VENDOR_CALL(duss_hal_mem_map, s->fb1_buffer, &s->fb1_virt));
    check_quiet(VENDOR_CALL(duss_hal_mem_get_phys_addr, s->fb1_buffer, &s->fb1_phys));
    fill_frame(s->frame0, s->fb0_buffer, s->is_v2, 0);
    fill_frame(s->frame1, s->fb1_buffer, s->is_v2, 1);
}

// Shows buffer 0, or buffer 1 for any nonzero number, and returns the HAL's result for the push.
// The state must have been opened, as its handles are used unchecked.
int vendor_display_push_frame(vendor_display_state *s, uint8_t which) {
    frame_descriptor *frame = which ? s->frame1 : s->frame0;
    duss_hal_obj_handle_t buffer = which ? s->fb1_buffer : s->fb0_buffer;
    // Syncing comes before the push so that pixels written through the CPU mapping are in memory
    // when the display reads them.
    VENDOR_CALL(duss_hal_mem_sync, buffer, 1);
    return VENDOR_CALL(duss_hal_display_push_frame, s->display_instance, s->plane_id, frame);
}

// Gives the CPU mapping to draw into, null before an open because the state starts zeroed. Any
// nonzero number means buffer 1, as in the push, so the same value can be passed to both.
void *vendor_display_get_fb_address(vendor_display_state *s, uint8_t which) {
    return which ? s->fb1_virt : s->fb0_virt;
}

// Takes the display down before the memory, and returns only the result of the final deinitialise.
// The state itself stays allocated.
int vendor_display_close_framebuffer(vendor_display_state *s) {
    VENDOR_CALL(duss_hal_display_port_enable, s->display_instance, 3, 0);
    VENDOR_CALL(duss_hal_display_release_plane, s->display_instance, s->plane_id);
    VENDOR_CALL(duss_hal_display_close, s->display_device, &s->display_instance);
    // The port is off and the plane released by now, so the display is no longer using the
    // buffers. They also have to go before the ION device they came from is stopped and closed.
    VENDOR_CALL(duss_hal_mem_free, s->fb0_buffer);
    VENDOR_CALL(duss_hal_mem_free, s->fb1_buffer);
    VENDOR_CALL(duss_hal_device_close, s->display_device);
    VENDOR_CALL(duss_hal_device_stop, s->ion_device);
    VENDOR_CALL(duss_hal_device_close, s->ion_device);
    return VENDOR_CALL(duss_hal_deinitialize);
}
