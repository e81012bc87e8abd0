// The vendor platform calls the overlay library relies on, declared as the
// library uses them: the display and memory HAL, task creation, and system
// properties. On the goggles they come from the vendor's libraries; on a
// development machine from our own stand-ins in platform/.
// Handles are opaque words; every call returns 0 for success.
#pragma once

#include <cstdint>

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

// Records the display calls take, by size; their fields are set at fixed byte offsets.
constexpr int FRAME_DESCRIPTOR_SIZE = 112;
constexpr int PLANE_BLENDING_SIZE = 20;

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
