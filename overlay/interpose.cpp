// The interposed vendor entry points. Each one is the same three steps:
// find the vendor's function, capture or adjust what it needs, forward.
// Loading the library runs nothing: all state is constant-initialised.
#include "interpose.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "common/platform_path.h"
#include "osd_service.h"

// The GUI's classes, only as far as their mangled method names need them.
enum GlassVideoChannelId : int {};

class __attribute__((visibility("default"))) GlassVideoChnlUIManager {
public:
    int setNextVideoChannel(GlassVideoChannelId channel);
};

class __attribute__((visibility("default"))) MMSFBWindowManagerThread {
public:
    [[noreturn]] void threadMain();
};

namespace {

typedef duss_result_t (*mem_alloc_fn)(duss_hal_obj_handle_t, duss_hal_obj_handle_t *, uint32_t, uint32_t, uint32_t,
                                      uint32_t);
typedef duss_result_t (*aquire_plane_fn)(duss_hal_obj_handle_t, int32_t, duss_disp_plane_id_t *);
// A member function called through a plain pointer: the object comes first.
typedef int (*set_next_video_channel_fn)(GlassVideoChnlUIManager *, GlassVideoChannelId);

constexpr const char *HAL_LIBRARY = "/system/lib/libduml_hal.so";
constexpr const char *GUI_LIBRARY = "/system/lib/libtp1801_gui.so";
constexpr const char *SET_NEXT_VIDEO_CHANNEL = "_ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId";
constexpr int OSD_CHANNEL = 3;
constexpr useconds_t START_POLL_US = 50000;

constinit std::atomic<duss_hal_obj_handle_t> captured_display{nullptr};
constinit std::atomic<duss_hal_obj_handle_t> captured_ion{nullptr};
constinit std::atomic_flag osd_started = ATOMIC_FLAG_INIT;

constinit std::atomic<mem_alloc_fn> real_mem_alloc{nullptr};
constinit std::atomic<aquire_plane_fn> real_aquire_plane{nullptr};
constinit std::atomic<set_next_video_channel_fn> real_set_next_video_channel{nullptr};
constinit std::atomic<void *> hal_library{nullptr};
constinit std::atomic<void *> gui_library{nullptr};

void *open_vendor_library(const char *device_path) {
    char path[4096];
    if (!platform_path(device_path, path, sizeof path)) return nullptr;
    return dlopen(path, RTLD_LAZY);
}

void report_missing(const char *name) {
    const char *error = dlerror();
    printf("dlsym: %s\n", error != nullptr ? error : name);
}

// The next definition of a HAL function after this library, else the one in
// the vendor's HAL library; null (reported) when neither has it.
void *find_hal_function(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (fn != nullptr) return fn;
    void *library = hal_library.load();
    if (library == nullptr) {
        library = open_vendor_library(HAL_LIBRARY);
        if (library != nullptr) hal_library.store(library);
    }
    if (library != nullptr) fn = dlsym(library, name);
    if (fn == nullptr) report_missing(name);
    return fn;
}

template <typename Fn>
Fn real_hal_function(std::atomic<Fn> *saved, const char *name) {
    Fn fn = saved->load();
    if (fn != nullptr) return fn;
    fn = reinterpret_cast<Fn>(find_hal_function(name));
    if (fn != nullptr) saved->store(fn);
    return fn;
}

set_next_video_channel_fn real_channel_function() {
    set_next_video_channel_fn fn = real_set_next_video_channel.load();
    if (fn != nullptr) return fn;
    void *found = dlsym(RTLD_NEXT, SET_NEXT_VIDEO_CHANNEL);
    if (found == nullptr) {
        void *library = open_vendor_library(GUI_LIBRARY);  // on every attempt, as long as it is missing
        if (library != nullptr) {
            gui_library.store(library);
            found = dlsym(library, SET_NEXT_VIDEO_CHANNEL);
        }
    }
    if (found == nullptr) {
        report_missing(SET_NEXT_VIDEO_CHANNEL);
        return nullptr;
    }
    fn = reinterpret_cast<set_next_video_channel_fn>(found);
    real_set_next_video_channel.store(fn);
    return fn;
}

void capture_once(std::atomic<duss_hal_obj_handle_t> *slot, duss_hal_obj_handle_t handle) {
    duss_hal_obj_handle_t empty = nullptr;
    slot->compare_exchange_strong(empty, handle);
}

// Handles are printed with %x as the device does: their low 32 bits.
unsigned low_word(duss_hal_obj_handle_t handle) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle) & 0xFFFFFFFFu);
}

}  // namespace

constinit std::atomic<duss_hal_display_plane_blending_set_fn> duss_hal_display_plane_blending_set2{nullptr};

duss_hal_obj_handle_t interpose_captured_display() { return captured_display.load(); }
duss_hal_obj_handle_t interpose_captured_ion() { return captured_ion.load(); }
bool interpose_osd_started() { return osd_started.test(); }

// The GUI's first ION allocation names the ION device the OSD allocates from.
VARNEL_EXPORT duss_result_t duss_hal_mem_alloc(duss_hal_obj_handle_t ion_device, duss_hal_obj_handle_t *buffer,
                                               uint32_t size, uint32_t alignment, uint32_t flags, uint32_t heap) {
    mem_alloc_fn real = real_hal_function(&real_mem_alloc, "duss_hal_mem_alloc");
    if (real == nullptr) return -1;
    capture_once(&captured_ion, ion_device);
    return real(ion_device, buffer, size, alignment, flags, heap);
}

// The instance on which the GUI acquires plane 5 is the one the OSD joins.
VARNEL_EXPORT duss_result_t duss_hal_display_aquire_plane(duss_hal_obj_handle_t instance, int32_t selector,
                                                          duss_disp_plane_id_t *plane) {
    aquire_plane_fn real = real_hal_function(&real_aquire_plane, "duss_hal_display_aquire_plane");
    if (real == nullptr) return -1;
    if (plane != nullptr && static_cast<uint8_t>(*plane) == GUI_VIDEO_PLANE) capture_once(&captured_display, instance);
    return real(instance, selector, plane);
}

// The GUI's planes blend with mode 1; the OSD on top needs them at 4. The
// change stays in the caller's record.
VARNEL_EXPORT duss_result_t duss_hal_display_plane_blending_set(duss_hal_obj_handle_t instance,
                                                                duss_disp_plane_id_t plane, void *blending) {
    duss_hal_display_plane_blending_set_fn real =
        real_hal_function(&duss_hal_display_plane_blending_set2, "duss_hal_display_plane_blending_set");
    if (real == nullptr) return -1;
    uint8_t *record = static_cast<uint8_t *>(blending);
    if (record != nullptr && record[9] == 1) record[9] = 4;
    return real(instance, plane, blending);
}

// Every channel switch tells the OSD loop to show (channel 3) or hide itself.
int GlassVideoChnlUIManager::setNextVideoChannel(GlassVideoChannelId channel) {
    set_next_video_channel_fn real = real_channel_function();
    if (static_cast<int>(channel) == OSD_CHANNEL)
        osd_enable();
    else
        osd_disable();
    if (real == nullptr) return -1;
    return real(this, channel);
}

// The window-manager thread becomes the OSD loop's thread once both handles
// are known; the vendor's own body never runs.
void MMSFBWindowManagerThread::threadMain() {
    puts("ENTERING MAIN ");
    for (;;) {
        duss_hal_obj_handle_t display = captured_display.load();
        duss_hal_obj_handle_t ion = captured_ion.load();
        if (display != nullptr && ion != nullptr && !osd_started.test_and_set()) {
            printf("ENTERING OSD! fbdev disp %x ion %x\n", low_word(display), low_word(ion));
            osd_directfb(display, ion);
        }
        usleep(START_POLL_US);
    }
}
