// SPDX-License-Identifier: GPL-3.0-or-later
// The six vendor entry points that the overlay library defines in front of
// the vendor's own. Each reads the same way: resolve the vendor's function
// through the one table below, capture or adjust what the library needs,
// forward. Loading the library runs nothing: all state is constant-initialised.
#include "overlay/interpose.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/platform_path.h"
#include "common/vendor_gui.h"
#include "overlay/osd_service.h"
#include "overlay/recording.h"

constinit std::atomic<void *> duss_hal_display_plane_blending_set2{nullptr};
constinit std::atomic<void *> duss_osal_task_create_orig{nullptr};

namespace {

typedef duss_result_t (*mem_alloc_fn)(duss_hal_obj_handle_t, duss_hal_obj_handle_t *, uint32_t, uint32_t, uint32_t,
                                      uint32_t);
typedef duss_result_t (*aquire_plane_fn)(duss_hal_obj_handle_t, int32_t, duss_disp_plane_id_t *);
typedef duss_result_t (*blending_set_fn)(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *);
// A member function called through a plain pointer: the object comes first.
typedef int (*set_next_video_channel_fn)(GlassVideoChnlUIManager *, GlassVideoChannelId);
typedef int32_t (*task_create_fn)(void *attributes, void *second);

constexpr int OSD_CHANNEL = 3;
constexpr useconds_t START_POLL_US = 50000;

// A vendor library that holds the real functions when the dynamic linker has
// no next definition; opened at the first such miss and kept.
struct vendor_library {
    const char *device_path;
    std::atomic<void *> handle;
};
constinit vendor_library hal_library{"/system/lib/libduml_hal.so", nullptr};
constinit vendor_library gui_library{"/system/lib/libtp1801_gui.so", nullptr};

constinit std::atomic<void *> real_mem_alloc{nullptr};
constinit std::atomic<void *> real_aquire_plane{nullptr};
constinit std::atomic<void *> real_set_next_video_channel{nullptr};

// Each real function: its symbol, the library to fall back on and the slot
// that keeps it once found (two slots are exported variables).
struct real_function {
    const char *name;
    vendor_library *fallback;
    std::atomic<void *> *slot;
};
enum real_function_id { MEM_ALLOC, AQUIRE_PLANE, BLENDING_SET, SET_NEXT_VIDEO_CHANNEL, TASK_CREATE };
constexpr real_function REAL_FUNCTIONS[] = {
    {"duss_hal_mem_alloc", &hal_library, &real_mem_alloc},
    {"duss_hal_display_aquire_plane", &hal_library, &real_aquire_plane},
    {"duss_hal_display_plane_blending_set", &hal_library, &duss_hal_display_plane_blending_set2},
    {SET_NEXT_VIDEO_CHANNEL_SYMBOL, &gui_library, &real_set_next_video_channel},
    {"duss_osal_task_create", &hal_library, &duss_osal_task_create_orig},
};
static_assert(std::size(REAL_FUNCTIONS) == TASK_CREATE + 1, "one entry per id, in the order of the ids");

void *open_vendor_library(vendor_library *library) {
    void *handle = library->handle.load();
    if (handle != nullptr) return handle;
    char path[4096];
    if (!platform_path(library->device_path, path, sizeof path)) return nullptr;
    handle = dlopen(path, RTLD_LAZY);
    if (handle != nullptr) library->handle.store(handle);
    return handle;
}

// The saved real function; else the next definition after this library, else
// the one in its vendor library. Null while neither has it, reported as
// "dlsym: <error>" at each call; the next call tries again. Two threads that
// resolve at once store the same value.
template <typename Fn>
Fn resolve(real_function_id id) {
    const real_function &f = REAL_FUNCTIONS[id];
    void *found = f.slot->load();
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, f.name);
        if (found == nullptr) {
            void *library = open_vendor_library(f.fallback);
            if (library != nullptr) found = dlsym(library, f.name);
        }
        if (found == nullptr) {
            const char *error = dlerror();
            printf("dlsym: %s\n", error != nullptr ? error : f.name);
            return nullptr;
        }
        f.slot->store(found);
    }
    Fn fn;
    static_assert(sizeof fn == sizeof found);
    memcpy(&fn, &found, sizeof fn);
    return fn;
}

constinit std::atomic<duss_hal_obj_handle_t> captured_display{nullptr};
constinit std::atomic<duss_hal_obj_handle_t> captured_ion{nullptr};
constinit std::atomic_flag osd_started = ATOMIC_FLAG_INIT;

void capture_once(std::atomic<duss_hal_obj_handle_t> *slot, duss_hal_obj_handle_t handle) {
    duss_hal_obj_handle_t empty = nullptr;
    slot->compare_exchange_strong(empty, handle);
}

// Handles are printed with %x as the device does: their low 32 bits.
unsigned low_word(duss_hal_obj_handle_t handle) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle) & 0xFFFFFFFFu);
}

}  // namespace

duss_hal_obj_handle_t interpose_captured_display() { return captured_display.load(); }
duss_hal_obj_handle_t interpose_captured_ion() { return captured_ion.load(); }
bool interpose_osd_started() { return osd_started.test(); }

// The GUI's first ION allocation names the ION device the OSD allocates from.
VARNEL_EXPORT duss_result_t duss_hal_mem_alloc(duss_hal_obj_handle_t ion_device, duss_hal_obj_handle_t *buffer, uint32_t size,
                                 uint32_t alignment, uint32_t flags, uint32_t heap) {
    mem_alloc_fn real = resolve<mem_alloc_fn>(MEM_ALLOC);
    if (real == nullptr) return -1;
    capture_once(&captured_ion, ion_device);
    return real(ion_device, buffer, size, alignment, flags, heap);
}

// The instance on which the GUI acquires plane 5 is the one the OSD joins.
VARNEL_EXPORT duss_result_t duss_hal_display_aquire_plane(duss_hal_obj_handle_t instance, int32_t selector,
                                            duss_disp_plane_id_t *plane) {
    aquire_plane_fn real = resolve<aquire_plane_fn>(AQUIRE_PLANE);
    if (real == nullptr) return -1;
    if (plane != nullptr && static_cast<uint8_t>(*plane) == GUI_VIDEO_PLANE) capture_once(&captured_display, instance);
    return real(instance, selector, plane);
}

// The GUI's planes blend with mode 1; the OSD on top needs them at 4. The
// change stays in the caller's record.
VARNEL_EXPORT duss_result_t duss_hal_display_plane_blending_set(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane,
                                                  void *blending) {
    blending_set_fn real = resolve<blending_set_fn>(BLENDING_SET);
    if (real == nullptr) return -1;
    uint8_t *record = static_cast<uint8_t *>(blending);
    if (record != nullptr && record[BLENDING_MODE_OFFSET] == BLENDING_MODE_GUI)
        record[BLENDING_MODE_OFFSET] = BLENDING_MODE_UNDER_OSD;
    return real(instance, plane, blending);
}

// The vendor's recorder, decoder and player are handed to their tasks; the
// capture comes before the task can run. A task that cannot be created
// captures nothing: the vendor may free its object.
VARNEL_EXPORT int32_t duss_osal_task_create(void *attributes, void *second) {
    task_create_fn real = resolve<task_create_fn>(TASK_CREATE);
    if (real == nullptr) return -1;
    if (attributes != nullptr)
        rec_task_created(static_cast<const char *>(vendor_pointer_at(attributes, TASK_ATTR_NAME_OFFSET)),
                         vendor_pointer_at(attributes, TASK_ATTR_ARGUMENT_OFFSET));
    return real(attributes, second);
}

// Every channel switch tells the OSD loop to show (channel 3) or hide itself,
// also when the vendor's function is missing.
int GlassVideoChnlUIManager::setNextVideoChannel(GlassVideoChannelId channel) {
    set_next_video_channel_fn real = resolve<set_next_video_channel_fn>(SET_NEXT_VIDEO_CHANNEL);
    if (static_cast<int>(channel) == OSD_CHANNEL)
        osd_enable();
    else
        osd_disable();
    if (real == nullptr) return -1;
    return real(this, channel);
}

// The window-manager thread becomes the OSD loop's thread once both handles
// are known; the vendor's own body is never resolved nor run.
void MMSFBWindowManagerThread::threadMain() {
    puts("ENTERING MAIN ");
    for (;;) {
        duss_hal_obj_handle_t display = captured_display.load();
        duss_hal_obj_handle_t ion = captured_ion.load();
        if (display != nullptr && ion != nullptr && !osd_started.test_and_set()) {
            printf("ENTERING OSD! fbdev disp %x ion %x\n", low_word(display), low_word(ion));
            osd_service_run(display, ion);
        }
        usleep(START_POLL_US);
    }
}
