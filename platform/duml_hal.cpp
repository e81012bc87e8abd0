// SPDX-License-Identifier: GPL-3.0-or-later
// The display and memory HAL as a strict record keeper. Devices, display
// instances and ION buffers are records behind small tokens; ION memory is
// ordinary aligned memory. Every call checks its arguments against what the
// device accepts and refuses anything else with -1 and a reason. Each
// accepted push is copied aside per plane so that tests and the goggles
// simulator can look at what the display would show.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hal_stub.h"
#include "common/png_writer.h"

// Plays the display and memory HAL in ordinary process memory, with one locked hal_state behind
// the exported calls. A caller initializes with a device table, opens devices, starts the ION
// device, opens a display instance, acquires a plane, allocates buffers and then pushes frame
// descriptors that name them. Each step looks up the records left by earlier ones, and a refused
// call leaves its reason in last_error. An accepted push copies the pixels into the plane's view,
// wakes waiters and then runs the observer and the plane's callback outside the lock. The hal_stub
// functions read those views back.
#define HAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int PLANE_COUNT = 8;
// The plane's size is the overlay's own constant; the descriptor's layout
// below is this device's, written out word by word.
constexpr int WIDTH = FRAMEBUFFER_WIDTH;
constexpr int HEIGHT = FRAMEBUFFER_HEIGHT;
constexpr uint32_t STRIDE = FRAMEBUFFER_STRIDE;
constexpr uint32_t FRAME_BYTES = FRAMEBUFFER_BYTES;
// 64 << 20 is 67,108,864 bytes, the largest size a single mem_alloc accepts.
constexpr uint32_t MAX_ALLOCATION = 64u << 20;
// Physical addresses are invented numbers counted up from here; no memory lies behind them in this
// process.
constexpr uintptr_t PHYSICAL_BASE = 0x40000000u;
constexpr const char *DISPLAY_DEVICE_PATH = "/dev/vendor_display";
constexpr const char *ION_DEVICE_PATH = "/dev/ion";
constexpr const char *V2_DEVICE_NAME = "goggles_model_v2";

enum class device_kind { display, ion };

// A device record exists from device_open to device_close. The started flag matters to mem_alloc,
// which refuses an ION device without it; display_open does not look at it.
struct hal_device {
    device_kind kind;
    bool started;
};

// A plane's callback belongs to one acquisition: acquiring starts with none and releasing drops
// it.
struct hal_plane {
    bool acquired;
    duss_disp_frame_cycle_callback callback;
};

// is_v2 is settled when the instance is opened and decides later which selector aquire_plane takes
// and which pixel format a pushed descriptor must carry.
struct hal_instance {
    bool is_v2;
    hal_plane planes[PLANE_COUNT];
};

// Owns its memory until mem_free. The size is the one the caller asked for, not the page-rounded
// size that was allocated, and push_frame checks against it.
struct hal_buffer {
    uint8_t *memory;
    uint32_t size;
    uintptr_t physical;
};

// What tests read back per plane number, whatever instance pushed.
constexpr size_t PUSH_TIMES_KEPT = 64;

// Views are indexed by plane number alone and stay when a plane is released or an instance closed,
// so counts and the last frame go on across instances.
struct plane_view {
    uint64_t pushes;
    int64_t push_times[PUSH_TIMES_KEPT];  // monotonic ns of push k at k % PUSH_TIMES_KEPT
    int buffer_index;
    std::vector<uint8_t> last_frame;
    bool has_blending;
    uint8_t blending[PLANE_BLENDING_SIZE];
};

// The lock guards every other field. Code that returns a pointer into the maps must be called, and
// its result used, with the lock held.
struct hal_state {
    std::mutex lock;
    std::condition_variable pushed;
    bool initialized = false;
    // Devices, instances and buffers draw from this one counter, so a handle of one kind is not
    // found in another kind's map. It starts above zero, so a null handle is not found either, and
    // closed handles do not come back into use.
    uintptr_t next_token = 0x1000;
    uintptr_t next_physical = PHYSICAL_BASE;
    std::map<uintptr_t, hal_device> devices;
    std::map<uintptr_t, hal_instance> instances;
    std::map<uintptr_t, hal_buffer> buffers;
    plane_view views[PLANE_COUNT] = {};
    hal_stub_push_observer observer = nullptr;
    void *observer_user = nullptr;
    // Counts accepted pushes on planes that had a callback at that moment, over all planes and
    // instances together.
    uint64_t frame_cycles = 0;
    char last_error[256] = "";
};

// Never destroyed: the OSD thread keeps pushing while the process exits.
hal_state &hal() {
    // The first caller creates the state; C++ makes the initialisation of a local static
    // thread-safe, so no set-up call is needed.
    static hal_state *state = new hal_state;
    return *state;
}

// Handles are only numbers dressed as pointers. They are looked up in the maps and must not be
// dereferenced.
uintptr_t token_of(const void *handle) { return reinterpret_cast<uintptr_t>(handle); }
void *handle_of(uintptr_t token) { return reinterpret_cast<void *>(token); }

// Records why a call was refused (lock held) and returns the failure result.
__attribute__((format(printf, 2, 3))) duss_result_t refuse(hal_state &s, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A reason longer than 255 characters is cut. The text stays until the next refusal or
    // hal_stub_clear_last_error, as successful calls do not touch it.
    vsnprintf(s.last_error, sizeof s.last_error, format, args);
    va_end(args);
    fprintf(stderr, "duml_hal stand-in: %s\n", s.last_error);
    return -1;
}

// Only an exact match counts, so a process without the property is treated as not V2.
bool goggles_are_v2() {
    char device[SYSTEM_PROPERTY_VALUE_MAX] = "";
    __system_property_get("ro.product.device", device);
    return strcmp(device, V2_DEVICE_NAME) == 0;
}

// The pointer stays good while other records come and go, since std::map does not move its
// entries, but it dies when this record is erased.
hal_instance *find_instance(hal_state &s, duss_hal_obj_handle_t handle) {
    auto it = s.instances.find(token_of(handle));
    return it == s.instances.end() ? nullptr : &it->second;
}

hal_device *find_device(hal_state &s, duss_hal_obj_handle_t handle) {
    auto it = s.devices.find(token_of(handle));
    return it == s.devices.end() ? nullptr : &it->second;
}

hal_buffer *find_buffer(hal_state &s, uintptr_t token) {
    auto it = s.buffers.find(token);
    return it == s.buffers.end() ? nullptr : &it->second;
}

// Checks instance and plane number for calls on an acquired plane.
duss_result_t check_plane(hal_state &s, const char *call, duss_hal_obj_handle_t instance,
                          duss_disp_plane_id_t plane, hal_instance **out) {
    hal_instance *record = find_instance(s, instance);
    if (record == nullptr) return refuse(s, "%s: unknown display instance %p", call, instance);
    // The range must be checked before the number is used as an index into planes on the next
    // line.
    if (plane < 0 || plane >= PLANE_COUNT) return refuse(s, "%s: plane %d out of range", call, plane);
    if (!record->planes[plane].acquired) return refuse(s, "%s: plane %d not acquired", call, plane);
    *out = record;
    // The out pointer is written only on this path, so callers may leave their record variable
    // unset and must not read it after a failure.
    return 0;
}

// The blending record the device accepts: the documented layout, with byte 9
// 2 on the OSD plane and 1, 2 or 4 on the GUI's planes.
duss_result_t check_blending(hal_state &s, duss_disp_plane_id_t plane, const uint8_t *b) {
    // Bytes 16 and 17 hold a little-endian number: 63 + 2 * 256 = 575. The 0 at byte 9 is a
    // placeholder that is not compared.
    static constexpr uint8_t expected[PLANE_BLENDING_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                                              0, 0, 0, 0, 0, 0, 63, 2, 0, 0};  // 575 at 16
    for (int i = 0; i < PLANE_BLENDING_SIZE; ++i) {
        // Byte 9 depends on the plane, so it is judged after the loop.
        if (i == 9) continue;
        if (b[i] != expected[i])
            return refuse(s, "blending_set: plane %d record byte %d is %u, expected %u", plane, i, b[i], expected[i]);
    }
    bool allowed = plane == OSD_PLANE ? b[9] == 2 : (b[9] == 1 || b[9] == 2 || b[9] == 4);
    if (!allowed) return refuse(s, "blending_set: plane %d record byte 9 is %u", plane, b[9]);
    return 0;
}

// The frame descriptor the device accepts: documented words, all else zero.
duss_result_t check_descriptor(hal_state &s, const hal_instance &instance, const uint8_t *d, hal_buffer **out,
                               int *buffer_index) {
    struct word {
        int offset;
        uint32_t value;
    };
    // Words at fixed offsets whose value is known beforehand. The two that vary, the buffer handle
    // at 12 and the buffer index at 108, are read separately below.
    const word words[] = {
        {16, instance.is_v2 ? PIXEL_FORMAT_V2 : PIXEL_FORMAT_DEFAULT},
        {32, WIDTH},
        {36, HEIGHT},
        {40, STRIDE},
        {44, 0},
        {48, HEIGHT},
        {52, FRAME_BYTES},
        {104, 1},
    };
    for (const word &w : words) {
        // Descriptor words are little-endian and are read byte-wise through get_le32, whatever the
        // alignment of the array.
        uint32_t got = get_le32(d + w.offset);
        if (got != w.value) return refuse(s, "push_frame: descriptor word at %d is %u, expected %u", w.offset, got, w.value);
    }
    // Only 0 and 1 pass, which fits a caller that swaps between two buffers. The index is just
    // recorded; the pixels come from the handle at byte 12.
    uint32_t index = get_le32(d + 108);
    if (index > 1) return refuse(s, "push_frame: descriptor buffer index %u", index);
    // Bytes 12 to 19, 32 to 55 and 104 to 111 are the fields read above; a bit set anywhere else,
    // say in byte 20, refuses the push. A new field needs its range added here as well as its word
    // in the table.
    for (int i = 0; i < FRAME_DESCRIPTOR_SIZE; ++i) {
        bool field = i >= 12 && i < 20;
        field = field || (i >= 32 && i < 56) || (i >= 104 && i < 112);
        if (!field && d[i] != 0) return refuse(s, "push_frame: descriptor byte %d is %u, expected 0", i, d[i]);
    }
    // The word holds the buffer's handle value from mem_alloc, not an address. After
    // hal_stub_open_gui_handles on a fresh state has used 0x1000, 0x1010 and 0x1020, the first
    // buffer is 0x1030.
    hal_buffer *buffer = find_buffer(s, get_le32(d + 12));
    if (buffer == nullptr) return refuse(s, "push_frame: descriptor names unknown buffer 0x%x", get_le32(d + 12));
    // push_frame copies FRAME_BYTES from the buffer without looking at its size again, so this
    // check keeps the copy inside the allocation.
    if (buffer->size < FRAME_BYTES) return refuse(s, "push_frame: buffer of %u bytes is too small", buffer->size);
    *out = buffer;
    *buffer_index = static_cast<int>(index);
    return 0;
}

// There is nothing to attach, so the object comes back null. duss_hal_initialize checks only that
// a table entry has such functions and does not call them.
duss_result_t attach_stub(const char *, duss_hal_obj_handle_t *object) {
    if (object != nullptr) *object = nullptr;
    return 0;
}

}  // namespace

HAL_EXPORT duss_result_t duss_hal_attach_disp(const char *path, duss_hal_obj_handle_t *object) {
    return attach_stub(path, object);
}
HAL_EXPORT duss_result_t duss_hal_detach_disp(duss_hal_obj_handle_t) { return 0; }
HAL_EXPORT duss_result_t duss_hal_attach_ion_mem(const char *path, duss_hal_obj_handle_t *object) {
    return attach_stub(path, object);
}
HAL_EXPORT duss_result_t duss_hal_detach_ion_mem(duss_hal_obj_handle_t) { return 0; }

// Accepts the two known devices in any order and needs both. Calling it again while initialized
// succeeds and changes nothing.
HAL_EXPORT duss_result_t duss_hal_initialize(const hal_device_table_entry *table) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (table == nullptr) return refuse(s, "initialize: no device table");
    bool display = false, ion = false;
    for (int i = 0;; ++i) {
        // Tested before the entry is read, so at most entries 0 to 7 are touched: seven devices
        // and the end entry at most.
        if (i == 8) return refuse(s, "initialize: device table has no end entry");
        const hal_device_table_entry &e = table[i];
        // The end entry is null in all four fields; an entry that is only partly null falls
        // through to the next test and is refused.
        if (e.device_path == nullptr && e.attach == nullptr && e.detach == nullptr && e.reserved == nullptr) break;
        if (e.device_path == nullptr || e.attach == nullptr || e.detach == nullptr || e.reserved != nullptr)
            return refuse(s, "initialize: device table entry %d incomplete", i);
        if (strcmp(e.device_path, DISPLAY_DEVICE_PATH) == 0)
            display = true;
        else if (strcmp(e.device_path, ION_DEVICE_PATH) == 0)
            ion = true;
        else
            return refuse(s, "initialize: unknown device %s", e.device_path);
    }
    if (!display || !ion) return refuse(s, "initialize: device table lacks the display or the ION device");
    s.initialized = true;
    return 0;
}

// Clears the flag alone. Open devices, instances and buffers keep their records, and only
// device_open asks for the flag.
HAL_EXPORT duss_result_t duss_hal_deinitialize(void) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialized) return refuse(s, "deinitialize: not initialized");
    s.initialized = false;
    return 0;
}

// Needs an initialized HAL and hands out a new handle on each call, so one path may be open
// several times, each with its own started flag.
HAL_EXPORT duss_result_t duss_hal_device_open(const char *path, void *zero_word, duss_hal_obj_handle_t *device) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialized) return refuse(s, "device_open: HAL not initialized");
    if (path == nullptr || device == nullptr || zero_word == nullptr)
        return refuse(s, "device_open: missing argument");
    uint32_t zero;
    // The option comes as an untyped pointer, so it is copied out rather than read through a cast
    // that would assume its alignment.
    memcpy(&zero, zero_word, sizeof zero);
    if (zero != 0) return refuse(s, "device_open: option word is %u, expected 0", zero);
    device_kind kind;
    if (strcmp(path, DISPLAY_DEVICE_PATH) == 0)
        kind = device_kind::display;
    else if (strcmp(path, ION_DEVICE_PATH) == 0)
        kind = device_kind::ion;
    else
        return refuse(s, "device_open: unknown device %s", path);
    uintptr_t token = s.next_token;
    s.next_token += 0x10;
    // A new device is not started yet; the ION device needs device_start before it can allocate.
    s.devices[token] = hal_device{kind, false};
    *device = handle_of(token);
    return 0;
}

// The second argument must itself be null, unlike device_open, which wants a pointer to a zero
// word. Starting a started device succeeds.
HAL_EXPORT duss_result_t duss_hal_device_start(duss_hal_obj_handle_t device, void *zero) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_device *d = find_device(s, device);
    if (d == nullptr) return refuse(s, "device_start: unknown device %p", device);
    if (zero != nullptr) return refuse(s, "device_start: option is %p, expected 0", zero);
    d->started = true;
    return 0;
}

// Stopping a device that was not started succeeds. After a stop, mem_alloc is refused, while
// buffers already allocated stay usable.
HAL_EXPORT duss_result_t duss_hal_device_stop(duss_hal_obj_handle_t device) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_device *d = find_device(s, device);
    if (d == nullptr) return refuse(s, "device_stop: unknown device %p", device);
    d->started = false;
    return 0;
}

// Only the device's own record goes. Instances and buffers obtained through it have separate
// records and are ended by their own calls.
HAL_EXPORT duss_result_t duss_hal_device_close(duss_hal_obj_handle_t device) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.devices.erase(token_of(device)) == 0) return refuse(s, "device_close: unknown device %p", device);
    return 0;
}

HAL_EXPORT duss_result_t duss_hal_display_open(duss_hal_obj_handle_t display_device, duss_hal_obj_handle_t *instance,
                                               uint32_t zero) {
    bool is_v2 = goggles_are_v2();  // read outside the lock: it reads a file
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_device *d = find_device(s, display_device);
    if (d == nullptr || d->kind != device_kind::display)
        return refuse(s, "display_open: %p is not an open display device", display_device);
    if (instance == nullptr) return refuse(s, "display_open: no instance pointer");
    if (zero != 0) return refuse(s, "display_open: option is %u, expected 0", zero);
    uintptr_t token = s.next_token;
    s.next_token += 0x10;
    // The empty braces leave every plane unacquired and without a callback.
    s.instances[token] = hal_instance{is_v2, {}};
    *instance = handle_of(token);
    return 0;
}

// Takes the address of the handle but does not clear it. The old value is simply unknown from then
// on, so a second close is refused.
HAL_EXPORT duss_result_t duss_hal_display_close(duss_hal_obj_handle_t display_device, duss_hal_obj_handle_t *instance) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_device *d = find_device(s, display_device);
    if (d == nullptr || d->kind != device_kind::display)
        return refuse(s, "display_close: %p is not an open display device", display_device);
    // The null test comes first, so the erase, which does the closing, runs only with a pointer to
    // read.
    if (instance == nullptr || s.instances.erase(token_of(*instance)) == 0)
        return refuse(s, "display_close: unknown display instance");
    return 0;
}

// Checks the instance and nothing else: acquired planes and their callbacks survive a reset.
HAL_EXPORT duss_result_t duss_hal_display_reset(duss_hal_obj_handle_t instance) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (find_instance(s, instance) == nullptr) return refuse(s, "display_reset: unknown display instance %p", instance);
    return 0;
}

// The caller chooses the plane: the pointer is read, not filled in. A plane belongs to its holder
// until release_plane, and a second request on the same instance is refused.
HAL_EXPORT duss_result_t duss_hal_display_aquire_plane(duss_hal_obj_handle_t instance, int32_t selector,
                                                       duss_disp_plane_id_t *plane) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_instance *record = find_instance(s, instance);
    if (record == nullptr) return refuse(s, "aquire_plane: unknown display instance %p", instance);
    // The selector follows the instance's model: 6 on V2, 0 otherwise. Sending the other model's
    // value is refused.
    int32_t expected = record->is_v2 ? 6 : 0;
    if (selector != expected) return refuse(s, "aquire_plane: selector %d, expected %d", selector, expected);
    if (plane == nullptr) return refuse(s, "aquire_plane: no plane pointer");
    if (*plane < 0 || *plane >= PLANE_COUNT) return refuse(s, "aquire_plane: plane %d out of range", *plane);
    if (record->planes[*plane].acquired) return refuse(s, "aquire_plane: plane %d already acquired", *plane);
    record->planes[*plane] = hal_plane{true, nullptr};
    return 0;
}

// Releasing drops the callback as well, so after acquiring the plane again the caller has to
// register it anew.
HAL_EXPORT duss_result_t duss_hal_display_release_plane(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_instance *record;
    if (check_plane(s, "release_plane", instance, plane, &record) != 0) return -1;
    record->planes[plane] = hal_plane{};
    return 0;
}

// The plane must already be acquired. A later registration replaces the earlier one, and a null
// callback is refused, so release_plane is the way to remove it.
HAL_EXPORT duss_result_t duss_hal_display_register_frame_cycle_callback(duss_hal_obj_handle_t instance,
                                                                        duss_disp_plane_id_t plane,
                                                                        duss_disp_frame_cycle_callback callback,
                                                                        uint32_t zero) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_instance *record;
    if (check_plane(s, "register_frame_cycle_callback", instance, plane, &record) != 0) return -1;
    if (callback == nullptr) return refuse(s, "register_frame_cycle_callback: no callback");
    if (zero != 0) return refuse(s, "register_frame_cycle_callback: user word is %u, expected 0", zero);
    record->planes[plane].callback = callback;
    return 0;
}

// Checks its arguments but keeps no port state, so pushes are accepted whether the port was
// switched on or off.
HAL_EXPORT duss_result_t duss_hal_display_port_enable(duss_hal_obj_handle_t instance, int32_t port, uint8_t on) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (find_instance(s, instance) == nullptr)
        return refuse(s, "port_enable: unknown display instance %p", instance);
    if (port != 3) return refuse(s, "port_enable: port %d, expected 3", port);
    if (on > 1) return refuse(s, "port_enable: switch %u, expected 0 or 1", on);
    return 0;
}

HAL_EXPORT duss_result_t duss_hal_display_plane_blending_set(duss_hal_obj_handle_t instance,
                                                             duss_disp_plane_id_t plane, void *blending) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_instance *record;
    if (check_plane(s, "blending_set", instance, plane, &record) != 0) return -1;
    if (blending == nullptr) return refuse(s, "blending_set: no record");
    // The record is checked and stored from one copy, so the bytes kept for hal_stub_last_blending
    // are exactly the ones that passed.
    uint8_t copy[PLANE_BLENDING_SIZE];
    memcpy(copy, blending, sizeof copy);
    if (check_blending(s, plane, copy) != 0) return -1;
    // Stored only after every check, so a refused record leaves the previous one in place.
    memcpy(s.views[plane].blending, copy, sizeof copy);
    s.views[plane].has_blending = true;
    return 0;
}

// All checks come before the first change to the view, so a refused push neither counts nor alters
// the last frame.
HAL_EXPORT duss_result_t duss_hal_display_push_frame(duss_hal_obj_handle_t instance, duss_disp_plane_id_t plane,
                                                     void *frame_descriptor) {
    hal_state &s = hal();
    std::unique_lock<std::mutex> guard(s.lock);
    hal_instance *record;
    if (check_plane(s, "push_frame", instance, plane, &record) != 0) return -1;
    if (frame_descriptor == nullptr) return refuse(s, "push_frame: no frame descriptor");
    uint8_t descriptor[FRAME_DESCRIPTOR_SIZE];
    memcpy(descriptor, frame_descriptor, sizeof descriptor);
    hal_buffer *buffer = nullptr;
    int buffer_index = -1;
    if (check_descriptor(s, *record, descriptor, &buffer, &buffer_index) != 0) return -1;

    plane_view &view = s.views[plane];
    // A full copy, so the caller may draw into the buffer again or free it after the push without
    // changing what is read back.
    view.last_frame.assign(buffer->memory, buffer->memory + FRAME_BYTES);
    view.buffer_index = buffer_index;
    timespec pushed_at{};
    clock_gettime(CLOCK_MONOTONIC, &pushed_at);
    // pushes still holds the count before this one, which is the number of this push from 0. Push
    // 64 lands in slot 64 % 64 = 0 and replaces push 0.
    view.push_times[view.pushes % PUSH_TIMES_KEPT] =
        static_cast<int64_t>(pushed_at.tv_sec) * 1000000000 + pushed_at.tv_nsec;
    view.pushes++;
    // The callback and the observer are fetched while the lock is held, because the plane's record
    // may be changed or erased once it is released.
    duss_disp_frame_cycle_callback callback = record->planes[plane].callback;
    if (callback != nullptr) s.frame_cycles++;
    hal_stub_push_observer observer = s.observer;
    void *user = s.observer_user;
    // The observer sees the caller's own buffer, not the copy, so that buffer has to stay
    // allocated until the push returns.
    const uint8_t *pixels = buffer->memory;
    // Both functions below may call back into the HAL. The mutex is not recursive, so calling them
    // with it held would deadlock.
    guard.unlock();
    // Wakes all waiters, as they share one condition variable but may be waiting for different
    // planes.
    s.pushed.notify_all();
    if (observer != nullptr) observer(plane, pixels, buffer_index, user);
    // Runs on the pushing thread before push_frame returns, after the observer, so a slow callback
    // delays the pusher.
    if (callback != nullptr) callback(instance, plane, nullptr);
    return 0;
}

// Alignment, flags and heap must equal the ION constants exactly, so a caller with wrong settings
// fails here rather than at its first push.
HAL_EXPORT duss_result_t duss_hal_mem_alloc(duss_hal_obj_handle_t ion_device, duss_hal_obj_handle_t *buffer,
                                            uint32_t size, uint32_t alignment, uint32_t flags, uint32_t heap) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_device *d = find_device(s, ion_device);
    if (d == nullptr || d->kind != device_kind::ion)
        return refuse(s, "mem_alloc: %p is not an open ION device", ion_device);
    if (!d->started) return refuse(s, "mem_alloc: ION device %p not started", ion_device);
    if (buffer == nullptr) return refuse(s, "mem_alloc: no buffer pointer");
    if (size == 0 || size > MAX_ALLOCATION) return refuse(s, "mem_alloc: size %u", size);
    if (alignment != ION_ALIGNMENT) return refuse(s, "mem_alloc: alignment %u, expected %u", alignment, ION_ALIGNMENT);
    if (flags != ION_FLAGS) return refuse(s, "mem_alloc: flags %u, expected %u", flags, ION_FLAGS);
    if (heap != ION_HEAP) return refuse(s, "mem_alloc: heap %u, expected %u", heap, ION_HEAP);
    // Rounds up to whole 4096-byte pages: 5000 + 4095 = 9095, and clearing the low 12 bits gives
    // 8192.
    size_t rounded = (static_cast<size_t>(size) + 4095) & ~static_cast<size_t>(4095);
    // posix_memalign rather than aligned_alloc, which bionic has only from API 28.
    void *memory = nullptr;
    if (posix_memalign(&memory, 4096, rounded) != 0) return refuse(s, "mem_alloc: out of memory for %u bytes", size);
    // posix_memalign leaves the contents undefined; zeroing makes the first frame from an undrawn
    // buffer the same each time.
    memset(memory, 0, rounded);
    uintptr_t token = s.next_token;
    s.next_token += 0x10;
    s.buffers[token] = hal_buffer{static_cast<uint8_t *>(memory), size, s.next_physical};
    // Advancing by the rounded size keeps the ranges page-aligned and apart: after a first buffer
    // of 5000 bytes at 0x40000000 the next one gets 0x40002000.
    s.next_physical += rounded;
    *buffer = handle_of(token);
    return 0;
}

// Returns the same address each time and keeps no count of mappings. The address is good until
// mem_free.
HAL_EXPORT duss_result_t duss_hal_mem_map(duss_hal_obj_handle_t buffer, void **virtual_address) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_buffer *b = find_buffer(s, token_of(buffer));
    if (b == nullptr) return refuse(s, "mem_map: unknown buffer %p", buffer);
    if (virtual_address == nullptr) return refuse(s, "mem_map: no address pointer");
    *virtual_address = b->memory;
    return 0;
}

// The result is a number in pointer form for handing on, not for reading or writing; mem_map gives
// the usable address.
HAL_EXPORT duss_result_t duss_hal_mem_get_phys_addr(duss_hal_obj_handle_t buffer, void **physical_address) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    hal_buffer *b = find_buffer(s, token_of(buffer));
    if (b == nullptr) return refuse(s, "mem_get_phys_addr: unknown buffer %p", buffer);
    if (physical_address == nullptr) return refuse(s, "mem_get_phys_addr: no address pointer");
    *physical_address = handle_of(b->physical);
    return 0;
}

// Moves no data: the drawing code and push_frame's copy use the same memory, so only the arguments
// are checked.
HAL_EXPORT duss_result_t duss_hal_mem_sync(duss_hal_obj_handle_t buffer, uint32_t direction) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (find_buffer(s, token_of(buffer)) == nullptr) return refuse(s, "mem_sync: unknown buffer %p", buffer);
    if (direction != 1) return refuse(s, "mem_sync: direction %u, expected 1", direction);
    return 0;
}

// Ends the address given by mem_map. Frames already pushed are unaffected, since their views hold
// copies.
HAL_EXPORT duss_result_t duss_hal_mem_free(duss_hal_obj_handle_t buffer) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.buffers.find(token_of(buffer));
    if (it == s.buffers.end()) return refuse(s, "mem_free: unknown buffer %p", buffer);
    // The memory is released first because erasing the entry invalidates the iterator that leads
    // to it.
    free(it->second.memory);
    s.buffers.erase(it);
    return 0;
}

namespace {

// Carries the entry and its argument to the new thread. It lives on the heap because
// duss_osal_task_create may return before the thread reads it.
struct task_start {
    duss_osal_task_entry entry;
    void *argument;
};

// The new thread owns the record. It copies and deletes it before the entry runs, since a task may
// loop for the life of the process.
void *run_task(void *start) {
    task_start task = *static_cast<task_start *>(start);
    delete static_cast<task_start *>(start);
    return task.entry(task.argument);
}

}  // namespace

// Starts a detached thread running the entry function at byte 16 of the
// attribute record with the argument at byte 8, named after the name at byte 0.
// The second argument is not used. 0 on success, -1 when the record has no
// entry function or the thread cannot start.
HAL_EXPORT int32_t duss_osal_task_create(void *attributes, void *) {
    // The lock is taken only to record a refusal, so a new task that calls the HAL at once is not
    // held up by its creator.
    if (attributes == nullptr) {
        hal_state &s = hal();
        std::lock_guard<std::mutex> guard(s.lock);
        return refuse(s, "task_create: no attribute record");
    }
    const uint8_t *record = static_cast<const uint8_t *>(attributes);
    const char *name;
    void *argument;
    duss_osal_task_entry entry;
    // The fields are copied out by offset, so the record needs no particular alignment or declared
    // type.
    memcpy(&name, record + TASK_ATTR_NAME_OFFSET, sizeof name);
    memcpy(&argument, record + TASK_ATTR_ARGUMENT_OFFSET, sizeof argument);
    memcpy(&entry, record + TASK_ATTR_ENTRY_OFFSET, sizeof entry);
    if (entry == nullptr) {
        hal_state &s = hal();
        std::lock_guard<std::mutex> guard(s.lock);
        return refuse(s, "task_create: task %s has no entry function", name != nullptr ? name : "(unnamed)");
    }
    task_start *start = new task_start{entry, argument};
    pthread_t thread;
    // When no thread started, run_task will not delete the record, so it is deleted here.
    if (pthread_create(&thread, nullptr, run_task, start) != 0) {
        delete start;
        hal_state &s = hal();
        std::lock_guard<std::mutex> guard(s.lock);
        return refuse(s, "task_create: cannot start a thread");
    }
    if (name != nullptr) {
        // Linux takes thread names of at most 15 characters plus the terminator and rejects longer
        // ones, so the name is cut to fit.
        char short_name[16];
        snprintf(short_name, sizeof short_name, "%s", name);
        pthread_setname_np(thread, short_name);
    }
    // Detaching comes after naming: a detached thread that has already ended may no longer have a
    // valid id.
    pthread_detach(thread);
    return 0;
}

// ---- the test view ----

HAL_EXPORT uint64_t hal_stub_push_count(int plane) {
    // A plane out of range gives 0, the same answer as a plane that has had no push.
    if (plane < 0 || plane >= PLANE_COUNT) return 0;
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.views[plane].pushes;
}

// Fills out with the times of the latest pushes, oldest first, and returns how many were written.
HAL_EXPORT size_t hal_stub_push_times(int plane, int64_t *out, size_t max) {
    if (plane < 0 || plane >= PLANE_COUNT || out == nullptr) return 0;
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    const plane_view &view = s.views[plane];
    // Limited by the pushes made, the room in out and the 64 times kept.
    size_t count = std::min<uint64_t>({view.pushes, max, PUSH_TIMES_KEPT});
    // With 70 pushes and max 3, the times are those of pushes 67, 68 and 69, found in slots 3, 4
    // and 5.
    for (size_t i = 0; i < count; ++i) out[i] = view.push_times[(view.pushes - count + i) % PUSH_TIMES_KEPT];
    return count;
}

// Waits until the count exceeds after and returns the count, also on a timeout, so the caller must
// compare the result with after. With after 5 it returns as soon as the count is 6.
HAL_EXPORT uint64_t hal_stub_wait_for_push(int plane, uint64_t after, int timeout_ms) {
    if (plane < 0 || plane >= PLANE_COUNT) return 0;
    hal_state &s = hal();
    std::unique_lock<std::mutex> guard(s.lock);
    // The condition is tested before waiting, so a push made before the call is not missed, and
    // again after each wake-up, which may concern another plane. A negative timeout acts as 0.
    s.pushed.wait_for(guard, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                      [&] { return s.views[plane].pushes > after; });
    return s.views[plane].pushes;
}

// Needs room for a whole frame and leaves out untouched when it returns false. The sequence and
// buffer index may be null if unwanted.
HAL_EXPORT bool hal_stub_copy_last_frame(int plane, uint8_t *out, size_t size, uint64_t *sequence, int *buffer_index) {
    if (plane < 0 || plane >= PLANE_COUNT || out == nullptr || size < FRAME_BYTES) return false;
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    const plane_view &view = s.views[plane];
    if (view.pushes == 0) return false;
    memcpy(out, view.last_frame.data(), FRAME_BYTES);
    // Read under the same lock as the pixels, so the number belongs to exactly this frame; it is 1
    // for the first push.
    if (sequence != nullptr) *sequence = view.pushes;
    if (buffer_index != nullptr) *buffer_index = view.buffer_index;
    return true;
}

// Lays the plane's last frame over the test picture and writes the result as a PNG. Without a
// frame the picture alone is written.
HAL_EXPORT bool hal_stub_write_png(int plane, const char *path) {
    if (plane < 0 || plane >= PLANE_COUNT || path == nullptr) return false;
    // Works on its own copy of the frame, so the lock is not held during the blending and the file
    // writing, and pushes can go on.
    std::vector<uint8_t> frame(FRAME_BYTES);
    bool has_frame = hal_stub_copy_last_frame(plane, frame.data(), frame.size(), nullptr, nullptr);
    std::vector<uint8_t> rgb(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            size_t at = static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x);
            uint8_t *out = &rgb[at * 3];
            hal_stub_test_picture_pixel(x, y, out);
            if (!has_frame) continue;
            const uint8_t *p = &frame[at * 4];  // B, G, R, 255 - opacity
            unsigned alpha = 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                // The frame stores blue first and the output red first, hence 2 - c.
                unsigned osd = p[2 - c];
                // Adding 127 rounds to the nearest value. With p[3] 55, alpha is 200; colour 255
                // over background 100 gives (51000 + 5500 + 127) / 255 = 222.
                out[c] = static_cast<uint8_t>((osd * alpha + out[c] * (255u - alpha) + 127u) / 255u);
            }
        }
    }
    return png_write_rgb(path, rgb.data(), WIDTH, HEIGHT);
}

// A null observer turns observing off. A push that has already fetched the old pair may still call
// it after this returns, so user must outlive such pushes.
HAL_EXPORT void hal_stub_set_push_observer(hal_stub_push_observer observer, void *user) {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    s.observer = observer;
    s.observer_user = user;
}

// Initialises the HAL, opens and starts the display and ION devices, opens a
// display instance and resets it, like the GUI at its start. It acquires no
// plane: a caller that plays the GUI acquires plane 5 itself.
HAL_EXPORT bool hal_stub_open_gui_handles(duss_hal_obj_handle_t *display_instance, duss_hal_obj_handle_t *ion_device) {
    static const hal_device_table_entry table[] = {
        {DISPLAY_DEVICE_PATH, duss_hal_attach_disp, duss_hal_detach_disp, nullptr},
        {ION_DEVICE_PATH, duss_hal_attach_ion_mem, duss_hal_detach_ion_mem, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    // The calls below stop at the first failure and do not undo earlier steps; the refused call's
    // reason is then in hal_stub_last_error.
    if (display_instance == nullptr || ion_device == nullptr) return false;
    uint32_t zero = 0;
    duss_hal_obj_handle_t display_device = nullptr;
    if (duss_hal_initialize(table) != 0) return false;
    if (duss_hal_device_open(DISPLAY_DEVICE_PATH, &zero, &display_device) != 0) return false;
    if (duss_hal_device_open(ION_DEVICE_PATH, &zero, ion_device) != 0) return false;
    // Needed here because mem_alloc refuses an ION device that has not been started.
    if (duss_hal_device_start(*ion_device, nullptr) != 0) return false;
    if (duss_hal_display_open(display_device, display_instance, 0) != 0) return false;
    return duss_hal_display_reset(*display_instance) == 0;
}

// Returns the state's own buffer, not a copy: the next refusal or clear changes the text behind
// the pointer, so read or copy it before further calls.
HAL_EXPORT const char *hal_stub_last_error() {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.last_error;
}

// Call this before the step under test, since a success does not remove an older reason.
HAL_EXPORT void hal_stub_clear_last_error() {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    s.last_error[0] = '\0';
}

// False until a blending record has been accepted for the plane. The array parameter is really a
// pointer, so the length comes from the constant and not from sizeof.
HAL_EXPORT bool hal_stub_last_blending(int plane, uint8_t out[PLANE_BLENDING_SIZE]) {
    if (plane < 0 || plane >= PLANE_COUNT || out == nullptr) return false;
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.views[plane].has_blending) return false;
    memcpy(out, s.views[plane].blending, PLANE_BLENDING_SIZE);
    return true;
}

HAL_EXPORT uint64_t hal_stub_frame_cycle_count() {
    hal_state &s = hal();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.frame_cycles;
}
