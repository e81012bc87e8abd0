// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor platform calls the overlay library relies on, declared as the
// library uses them: the display and memory HAL, task creation, and system
// properties. On the goggles they come from the vendor's libraries; on a
// development machine from our own stand-ins in platform/.
// Handles are opaque words; every call returns 0 for success.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

typedef void *duss_hal_obj_handle_t;
typedef int32_t duss_result_t;
typedef int8_t duss_disp_plane_id_t;

typedef duss_result_t (*duss_hal_attach_fn)(const char *device_path, duss_hal_obj_handle_t *object);
typedef duss_result_t (*duss_hal_detach_fn)(duss_hal_obj_handle_t object);
typedef int32_t (*duss_disp_frame_cycle_callback)(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane,
                                                   void *user);

// One entry of the table given to duss_hal_initialize; an all-zero entry ends it.
struct hal_device_table_entry {
    const char *device_path;
    duss_hal_attach_fn attach;
    duss_hal_detach_fn detach;
    void *reserved;
};

// Records the display calls take: their sizes and the byte offsets of their
// fields. Fields are little-endian; every byte not listed is zero. Names say
// what a field is for; where nothing is known beyond the value the HAL wants,
// the name says that value.
constexpr int FRAME_DESCRIPTOR_SIZE = 112;          // for duss_hal_display_push_frame, 32-bit words:
constexpr int FRAME_BUFFER_HANDLE_OFFSET = 12;      //   the framebuffer's HAL buffer handle
constexpr int FRAME_PIXEL_FORMAT_OFFSET = 16;       //   PIXEL_FORMAT_DEFAULT or PIXEL_FORMAT_V2
constexpr int FRAME_WIDTH_OFFSET = 32;              //   pixels per line
constexpr int FRAME_HEIGHT_OFFSET = 36;             //   lines
constexpr int FRAME_STRIDE_OFFSET = 40;             //   bytes per line
constexpr int FRAME_ZERO_WORD_OFFSET = 44;          //   0
constexpr int FRAME_BUFFER_LINES_OFFSET = 48;       //   lines the buffer holds (as many as the frame's)
constexpr int FRAME_BUFFER_SIZE_OFFSET = 52;        //   bytes of the buffer
constexpr int FRAME_ONE_WORD_OFFSET = 104;          //   1
constexpr int FRAME_BUFFER_INDEX_OFFSET = 108;      //   0 or 1, which of the two framebuffers

constexpr int PLANE_BLENDING_SIZE = 20;             // for duss_hal_display_plane_blending_set:
constexpr int BLENDING_ENABLE_OFFSET = 0;           //   8-bit, BLENDING_ENABLED
constexpr int BLENDING_ZERO_BYTE_OFFSET = 1;        //   8-bit 0
constexpr int BLENDING_ZERO_WORD_OFFSET = 4;        //   32-bit 0
constexpr int BLENDING_SECOND_ONE_BYTE_OFFSET = 8;  //   8-bit 1
constexpr int BLENDING_MODE_OFFSET = 9;             //   8-bit blending mode, below
constexpr int BLENDING_SECOND_ZERO_WORD_OFFSET = 12;  // 32-bit 0
constexpr int BLENDING_LEVEL_OFFSET = 16;           //   32-bit, BLENDING_LEVEL
// Blending modes: the GUI's planes ask for 1, which the overlay turns into 4
// so that its own plane, at 2, shows above them.
constexpr uint8_t BLENDING_MODE_GUI = 1;
constexpr uint8_t BLENDING_MODE_OSD = 2;
constexpr uint8_t BLENDING_MODE_UNDER_OSD = 4;
// The plane takes part in blending.
constexpr uint8_t BLENDING_ENABLED = 1;
// The plane's blend level as the HAL wants it given; what the number means
// is the HAL's own.
constexpr uint32_t BLENDING_LEVEL = 575;

// The OSD plane's framebuffers: 1440 x 810 pixels of 32 bits.
constexpr int FRAMEBUFFER_WIDTH = 1440;
constexpr int FRAMEBUFFER_HEIGHT = 810;
constexpr int FRAMEBUFFER_STRIDE = FRAMEBUFFER_WIDTH * 4;                   // 5760
constexpr int FRAMEBUFFER_BYTES = FRAMEBUFFER_STRIDE * FRAMEBUFFER_HEIGHT;  // 4,665,600

// Values the HAL accepts.
constexpr uint32_t PIXEL_FORMAT_DEFAULT = 20002;
constexpr uint32_t PIXEL_FORMAT_V2 = 20012;
constexpr int OSD_PLANE = 6;        // the overlay's own plane
constexpr int GUI_VIDEO_PLANE = 5;  // acquired by the GUI on the instance the overlay captures
constexpr uint32_t ION_ALIGNMENT = 1024;
constexpr uint32_t ION_FLAGS = 0;
constexpr uint32_t ION_HEAP = 23;

extern "C" {
duss_result_t duss_hal_initialize(const hal_device_table_entry *table);
duss_result_t duss_hal_deinitialize(void);
duss_result_t duss_hal_device_open(const char *path, void *zero_word, duss_hal_obj_handle_t *device);
duss_result_t duss_hal_device_start(duss_hal_obj_handle_t device, void *zero);
duss_result_t duss_hal_device_stop(duss_hal_obj_handle_t device);
duss_result_t duss_hal_device_close(duss_hal_obj_handle_t device);
duss_result_t duss_hal_attach_disp(const char *device_path, duss_hal_obj_handle_t *object);
duss_result_t duss_hal_detach_disp(duss_hal_obj_handle_t object);
duss_result_t duss_hal_attach_ion_mem(const char *device_path, duss_hal_obj_handle_t *object);
duss_result_t duss_hal_detach_ion_mem(duss_hal_obj_handle_t object);

duss_result_t duss_hal_display_open(duss_hal_obj_handle_t display_device, duss_hal_obj_handle_t *instance,
                                    uint32_t zero);
duss_result_t duss_hal_display_close(duss_hal_obj_handle_t display_device, duss_hal_obj_handle_t *instance);
duss_result_t duss_hal_display_reset(duss_hal_obj_handle_t instance);
duss_result_t duss_hal_display_aquire_plane(duss_hal_obj_handle_t instance, int32_t selector,
                                            duss_disp_plane_id_t *plane);
duss_result_t duss_hal_display_release_plane(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane);
duss_result_t duss_hal_display_register_frame_cycle_callback(duss_hal_obj_handle_t instance,
                                                             duss_disp_plane_id_t plane,
                                                             duss_disp_frame_cycle_callback callback,
                                                             uint32_t zero);
duss_result_t duss_hal_display_port_enable(duss_hal_obj_handle_t instance, int32_t port, uint8_t on);
duss_result_t duss_hal_display_plane_blending_set(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane,
                                                  void *blending);
duss_result_t duss_hal_display_push_frame(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane,
                                          void *frame_descriptor);

duss_result_t duss_hal_mem_alloc(duss_hal_obj_handle_t ion_device, duss_hal_obj_handle_t *buffer, uint32_t size,
                                 uint32_t alignment, uint32_t flags, uint32_t heap);
duss_result_t duss_hal_mem_map(duss_hal_obj_handle_t buffer, void **virtual_address);
duss_result_t duss_hal_mem_get_phys_addr(duss_hal_obj_handle_t buffer, void **physical_address);
duss_result_t duss_hal_mem_sync(duss_hal_obj_handle_t buffer, uint32_t direction);
duss_result_t duss_hal_mem_free(duss_hal_obj_handle_t buffer);

// Task creation. The attribute record is read at byte offsets: the task name
// pointer at 0 and the task's argument pointer at 8. The stand-in also reads
// the entry function at 16 and starts a thread with it.
int32_t duss_osal_task_create(void *attributes, void *second);

// System properties (bionic on the device, a file under VARNEL_ROOT elsewhere).
int __system_property_get(const char *name, char *value);
int __system_property_set(const char *name, const char *value);
}

constexpr int SYSTEM_PROPERTY_VALUE_MAX = 92;

// Layout of the task attribute record as the stand-in and the simulators build it.
constexpr int TASK_ATTR_NAME_OFFSET = 0;
constexpr int TASK_ATTR_ARGUMENT_OFFSET = 8;
constexpr int TASK_ATTR_ENTRY_OFFSET = 16;
constexpr int TASK_ATTR_SIZE = 32;

// Fields of vendor objects, read at their byte offsets whatever the alignment.
inline void *vendor_pointer_at(const void *object, int offset) {
    void *value;
    memcpy(&value, static_cast<const uint8_t *>(object) + offset, sizeof value);
    return value;
}
inline uint32_t vendor_u32_at(const void *object, int offset) {
    return get_le32(static_cast<const uint8_t *>(object) + offset);
}
