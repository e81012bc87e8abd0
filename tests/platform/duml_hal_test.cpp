// SPDX-License-Identifier: GPL-3.0-or-later
// The HAL stand-in refuses what a device would refuse, and keeps what was
// pushed readable: snapshots, counts, the blending it accepted, PNGs.
#include <gtest/gtest.h>
#if VARNEL_HAVE_ZLIB
#include <zlib.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/hal_stub.h"
#include "tests/platform/scratch_root.h"

namespace {

constexpr int WIDTH = 1440;
constexpr int HEIGHT = 810;
// 1440 * 810 * 4 = 4665600, the same number that fill_descriptor writes at offset 52 and that the
// allocation test asks for.
constexpr uint32_t FRAME_BYTES = WIDTH * HEIGHT * 4;

// The offset is in bytes. memcpy keeps the write valid at an unaligned address and stores the
// value in the machine's own byte order.
void put32(uint8_t *record, int offset, uint32_t value) { memcpy(record + offset, &value, sizeof value); }

// The descriptor has only 32 bits for the buffer handle, so on a 64-bit host the upper half is cut
// off. This works because buffer handles stay at or below 0xFFFFFFFF, which
// AllocationsTakeOnlyTheDeviceValues checks.
uint32_t token32(duss_hal_obj_handle_t handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// Builds the one descriptor the default model accepts; format and index are left to the caller.
// The record is zeroed first because a nonzero byte outside the known words gets the push refused.
// The sizes depend on each other: 1440 pixels of 4 bytes give the stride 5760, and 5760 * 810
// lines give 4665600.
void fill_descriptor(uint8_t *d, duss_hal_obj_handle_t buffer, uint32_t format, uint32_t index) {
    memset(d, 0, FRAME_DESCRIPTOR_SIZE);
    put32(d, 12, token32(buffer));
    put32(d, 16, format);
    put32(d, 32, 1440);
    put32(d, 36, 810);
    put32(d, 40, 5760);
    put32(d, 44, 0);
    put32(d, 48, 810);
    put32(d, 52, 4665600);
    put32(d, 104, 1);
    put32(d, 108, index);
}

// Byte 9 is the caller's because the accepted values differ from plane to plane. The word at 16 is
// 575, or 0x23F, so on a little-endian machine byte 16 holds 0x3F and bytes 18 and 19 are zero.
void fill_blending(uint8_t *b, uint8_t byte9) {
    memset(b, 0, PLANE_BLENDING_SIZE);
    b[0] = 1;
    b[8] = 1;
    b[9] = byte9;
    put32(b, 16, 575);
}

// A GUI's handles and the OSD plane 6 ready for pushes.
class HalStub : public ::testing::Test {
protected:
    scratch_root root;
    duss_hal_obj_handle_t instance = nullptr;
    duss_hal_obj_handle_t ion = nullptr;
    duss_hal_obj_handle_t buffer = nullptr;
    uint8_t *pixels = nullptr;
    uint8_t descriptor[FRAME_DESCRIPTOR_SIZE];

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the
        // handles and pixels without checking them again.
        ASSERT_TRUE(hal_stub_open_gui_handles(&instance, &ion)) << hal_stub_last_error();
        duss_disp_plane_id_t plane = OSD_PLANE;
        ASSERT_EQ(duss_hal_display_aquire_plane(instance, 0, &plane), 0) << hal_stub_last_error();
        ASSERT_EQ(duss_hal_mem_alloc(ion, &buffer, FRAME_BYTES, 1024, 0, 23), 0) << hal_stub_last_error();
        void *mapped = nullptr;
        ASSERT_EQ(duss_hal_mem_map(buffer, &mapped), 0);
        pixels = static_cast<uint8_t *>(mapped);
        fill_descriptor(descriptor, buffer, PIXEL_FORMAT_DEFAULT, 0);
        // Leaves no message from the setup behind, so an error text seen later belongs to the
        // test's own calls.
        hal_stub_clear_last_error();
    }

    // Pushes, expecting a refusal that leaves a reason and no new frame.
    void expect_refused_push(const uint8_t *d, duss_disp_plane_id_t plane, const std::string &what) {
        uint64_t before = hal_stub_push_count(plane);
        hal_stub_clear_last_error();
        // The push takes a writable descriptor; working on a copy keeps the caller's record as it
        // was for the next attempt.
        uint8_t copy[FRAME_DESCRIPTOR_SIZE];
        memcpy(copy, d, sizeof copy);
        EXPECT_NE(duss_hal_display_push_frame(instance, plane, copy), 0) << what;
        EXPECT_STRNE(hal_stub_last_error(), "") << what;
        EXPECT_EQ(hal_stub_push_count(plane), before) << what;
    }
};

TEST_F(HalStub, AcceptsTheDocumentedDescriptorAndKeepsASnapshot) {
    memset(pixels, 0x5A, FRAME_BYTES);
    put32(descriptor, 108, 1);
    uint64_t before = hal_stub_push_count(OSD_PLANE);
    ASSERT_EQ(duss_hal_display_push_frame(instance, OSD_PLANE, descriptor), 0) << hal_stub_last_error();
    EXPECT_EQ(hal_stub_push_count(OSD_PLANE), before + 1);
    // Overwriting the buffer after the push tells a real copy from a kept pointer, which would now
    // read 0x00.
    memset(pixels, 0x00, FRAME_BYTES);  // the renderer goes on drawing: the snapshot must not follow

    std::vector<uint8_t> frame(FRAME_BYTES);
    uint64_t sequence = 0;
    int index = -1;
    ASSERT_TRUE(hal_stub_copy_last_frame(OSD_PLANE, frame.data(), frame.size(), &sequence, &index));
    EXPECT_EQ(sequence, before + 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(frame[0], 0x5A);
    EXPECT_EQ(frame[FRAME_BYTES - 1], 0x5A);
    // One byte too little room must be refused rather than filled with a cut frame.
    EXPECT_FALSE(hal_stub_copy_last_frame(OSD_PLANE, frame.data(), frame.size() - 1, nullptr, nullptr));
}

TEST_F(HalStub, RefusesEveryWrongDescriptorField) {
    struct mutation {
        const char *what;
        int offset;
        uint32_t value;
    };
    // Each case changes one word of a good descriptor, so the refusal can only come from that
    // word. Format 20012 is refused here although the V2 model takes it, and index 2 is the first
    // past the two valid ones. As a whole word is written, 0x100 at offset 20 sets byte 21 on a
    // little-endian machine.
    const mutation cases[] = {
        {"format code", 16, 20012},   {"width", 32, 1280},        {"height", 36, 720},
        {"stride", 40, 5764},         {"word 44", 44, 1},         {"word 48", 48, 575},
        {"size", 52, 4665596},        {"word 104", 104, 0},       {"buffer index", 108, 2},
        {"stray byte 0", 0, 1},       {"stray byte 20", 20, 0x100}, {"stray byte 60", 60, 7},
        {"stray byte 100", 100, 1},   {"unknown buffer", 12, 0x12345678},
    };
    for (const mutation &m : cases) {
        uint8_t d[FRAME_DESCRIPTOR_SIZE];
        memcpy(d, descriptor, sizeof d);
        put32(d, m.offset, m.value);
        expect_refused_push(d, OSD_PLANE, m.what);
    }
}

TEST_F(HalStub, RefusesPushesOnPlanesNotAcquiredAndOnUnknownInstances) {
    expect_refused_push(descriptor, 3, "plane 3 not acquired");
    expect_refused_push(descriptor, 9, "plane out of range");
    uint64_t before = hal_stub_push_count(OSD_PLANE);
    // A handle that was never given out; it must be rejected as unknown, not followed as a
    // pointer.
    EXPECT_NE(duss_hal_display_push_frame(reinterpret_cast<void *>(0x99999), OSD_PLANE, descriptor), 0);
    EXPECT_NE(duss_hal_display_push_frame(instance, OSD_PLANE, nullptr), 0);
    // The descriptor is unchanged and still valid, so the next refusal is due to the released
    // plane alone.
    ASSERT_EQ(duss_hal_display_release_plane(instance, OSD_PLANE), 0);
    expect_refused_push(descriptor, OSD_PLANE, "released plane");
    EXPECT_EQ(hal_stub_push_count(OSD_PLANE), before);
}

TEST_F(HalStub, RefusesAFreedBuffer) {
    // The descriptor goes on naming the buffer by its token, so the push has to look the token up
    // again instead of relying on an earlier check.
    ASSERT_EQ(duss_hal_mem_free(buffer), 0);
    expect_refused_push(descriptor, OSD_PLANE, "freed buffer");
    void *mapped = nullptr;
    EXPECT_NE(duss_hal_mem_map(buffer, &mapped), 0);
    EXPECT_NE(duss_hal_mem_free(buffer), 0) << "double free must be refused";
}

TEST_F(HalStub, PlanesAreZeroToSevenAndAcquiredOncePerInstance) {
    struct acquisition {
        int plane;
        bool accepted;
    };
    // The order matters, since each success stays in force for the following cases: OSD_PLANE is
    // refused because SetUp already holds it, and the second 5 because the first one succeeded.
    const acquisition cases[] = {{0, true}, {7, true}, {-1, false}, {8, false}, {OSD_PLANE, false}, {5, true}, {5, false}};
    for (const acquisition &c : cases) {
        duss_disp_plane_id_t plane = static_cast<duss_disp_plane_id_t>(c.plane);
        EXPECT_EQ(duss_hal_display_aquire_plane(instance, 0, &plane) == 0, c.accepted) << "plane " << c.plane;
        EXPECT_EQ(plane, c.plane) << "the plane number is left as given";
    }
    duss_hal_obj_handle_t other = nullptr, other_ion = nullptr;
    ASSERT_TRUE(hal_stub_open_gui_handles(&other, &other_ion));
    duss_disp_plane_id_t plane = 5;
    EXPECT_EQ(duss_hal_display_aquire_plane(other, 0, &plane), 0) << "another instance has its own planes";
    EXPECT_NE(duss_hal_display_aquire_plane(other, 6, &plane), 0) << "selector 6 belongs to the V2 model";
    EXPECT_NE(duss_hal_display_aquire_plane(nullptr, 0, &plane), 0);
}

TEST_F(HalStub, BlendingRecordMustBeTheDocumentedOne) {
    // A second acquired plane, to show that the choice of byte 9 depends on the plane: of the
    // values tried, the OSD plane takes only 2, while plane 2 takes 1, 2 and 4.
    duss_disp_plane_id_t gui_plane = 2;
    ASSERT_EQ(duss_hal_display_aquire_plane(instance, 0, &gui_plane), 0);
    struct blending_case {
        int plane;
        int offset;  // -1: unchanged
        uint8_t value;
        uint8_t byte9;
        bool accepted;
    };
    const blending_case cases[] = {
        {OSD_PLANE, -1, 0, 2, true}, {OSD_PLANE, -1, 0, 4, false}, {OSD_PLANE, -1, 0, 1, false},
        {2, -1, 0, 1, true},         {2, -1, 0, 4, true},          {2, -1, 0, 2, true},
        {2, -1, 0, 0, false},        {2, -1, 0, 3, false},         {OSD_PLANE, 0, 0, 2, false},
        {OSD_PLANE, 2, 1, 2, false}, {OSD_PLANE, 8, 2, 2, false},  {OSD_PLANE, 16, 0x40, 2, false},
        {OSD_PLANE, 19, 1, 2, false}, {OSD_PLANE, 11, 1, 2, false},
    };
    for (const blending_case &c : cases) {
        uint8_t b[PLANE_BLENDING_SIZE];
        fill_blending(b, c.byte9);
        // Applied on top of a record that would pass for this plane, so the refusal comes from
        // that one byte. For example 0x40 at offset 16 turns 575 into 576 on a little-endian
        // machine.
        if (c.offset >= 0) b[c.offset] = c.value;
        duss_disp_plane_id_t plane = static_cast<duss_disp_plane_id_t>(c.plane);
        EXPECT_EQ(duss_hal_display_plane_blending_set(instance, plane, b) == 0, c.accepted)
            << "plane " << c.plane << " offset " << c.offset << " byte9 " << int(c.byte9);
        if (c.accepted) {
            uint8_t seen[PLANE_BLENDING_SIZE];
            // The kept record must equal the accepted one byte for byte; refused records are not
            // compared.
            ASSERT_TRUE(hal_stub_last_blending(c.plane, seen));
            EXPECT_EQ(memcmp(seen, b, sizeof b), 0);
        }
    }
    uint8_t b[PLANE_BLENDING_SIZE];
    fill_blending(b, 1);
    // Byte 9 is 1, which plane 2 accepted above, so the record itself is not the reason for the
    // refusal.
    EXPECT_NE(duss_hal_display_plane_blending_set(instance, 4, b), 0) << "plane 4 not acquired";
}

TEST_F(HalStub, AllocationsTakeOnlyTheDeviceValues) {
    struct allocation {
        const char *what;
        uint32_t size, alignment, flags, heap;
        bool accepted;
    };
    // Every refused case differs from the documented one in a single value. The 64-byte case shows
    // that the size is free as long as it is not zero.
    const allocation cases[] = {
        {"documented", 4665600, 1024, 0, 23, true}, {"small", 64, 1024, 0, 23, true},
        {"alignment", 4665600, 4096, 0, 23, false}, {"flags", 4665600, 1024, 1, 23, false},
        {"heap", 4665600, 1024, 0, 22, false},      {"empty", 0, 1024, 0, 23, false},
    };
    for (const allocation &c : cases) {
        duss_hal_obj_handle_t b = nullptr;
        int result = duss_hal_mem_alloc(ion, &b, c.size, c.alignment, c.flags, c.heap);
        EXPECT_EQ(result == 0, c.accepted) << c.what;
        if (result == 0) {
            void *mapped = nullptr, *physical = nullptr;
            ASSERT_EQ(duss_hal_mem_map(b, &mapped), 0);
            ASSERT_EQ(duss_hal_mem_get_phys_addr(b, &physical), 0);
            // The requested alignment has to hold for the mapped address, also for the small
            // buffer.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped) % 1024, 0u) << c.what;
            EXPECT_NE(physical, nullptr);
            memset(mapped, 0xEE, c.size);  // the whole buffer is writable (ASan checks the bounds)
            // token32 relies on this: a larger handle would lose bits in the descriptor and name
            // no buffer, or another one.
            EXPECT_LE(reinterpret_cast<uintptr_t>(b), 0xFFFFFFFFu) << "buffer handles fit a descriptor word";
            EXPECT_EQ(duss_hal_mem_free(b), 0);
        }
    }
    duss_hal_obj_handle_t b = nullptr;
    EXPECT_NE(duss_hal_mem_alloc(instance, &b, 64, 1024, 0, 23), 0) << "a display instance is no ION device";
    // Of the two values tried for the second argument, 0 is refused and 1 accepted.
    EXPECT_NE(duss_hal_mem_sync(buffer, 0), 0);
    EXPECT_EQ(duss_hal_mem_sync(buffer, 1), 0);
}

TEST_F(HalStub, DevicesAndInstancesAreCheckedByKind) {
    uint32_t zero = 0, one = 1;
    duss_hal_obj_handle_t device = nullptr, inst = nullptr;
    EXPECT_NE(duss_hal_device_open("/dev/fb0", &zero, &device), 0);
    // The path is right and only the number behind the pointer differs, so 1 is what gets refused.
    EXPECT_NE(duss_hal_device_open("/dev/ion", &one, &device), 0);
    ASSERT_EQ(duss_hal_device_open("/dev/ion", &zero, &device), 0);
    EXPECT_NE(duss_hal_display_open(device, &inst, 0), 0) << "the ION device has no display";
    // Port 3 is the accepted one; port 2 on the same instance is not.
    EXPECT_NE(duss_hal_display_port_enable(instance, 2, 1), 0);
    EXPECT_EQ(duss_hal_display_port_enable(instance, 3, 1), 0);
    duss_hal_obj_handle_t b = nullptr;
    EXPECT_NE(duss_hal_mem_alloc(device, &b, 64, 1024, 0, 23), 0) << "an ION device not started";
    EXPECT_EQ(duss_hal_device_close(device), 0);
    // Closing ends the handle's validity, so a second close is an error just like a double free.
    EXPECT_NE(duss_hal_device_close(device), 0);
}

TEST_F(HalStub, V2ModelTakesSelector6AndFormat20012) {
    // Set before the second pair of handles is opened, so that these are opened as the V2 model's.
    // The fixture's own pair was opened earlier, in SetUp.
    ASSERT_EQ(__system_property_set("ro.product.device", "goggles_model_v2"), 0);
    duss_hal_obj_handle_t v2 = nullptr, v2_ion = nullptr;
    ASSERT_TRUE(hal_stub_open_gui_handles(&v2, &v2_ion));
    duss_disp_plane_id_t plane = OSD_PLANE;
    EXPECT_NE(duss_hal_display_aquire_plane(v2, 0, &plane), 0);
    ASSERT_EQ(duss_hal_display_aquire_plane(v2, 6, &plane), 0) << hal_stub_last_error();
    uint8_t d[FRAME_DESCRIPTOR_SIZE];
    fill_descriptor(d, buffer, PIXEL_FORMAT_DEFAULT, 0);
    // Each model refuses the other's format: this descriptor is the one the fixture's instance
    // accepts, and only its format word differs from the next.
    EXPECT_NE(duss_hal_display_push_frame(v2, OSD_PLANE, d), 0);
    fill_descriptor(d, buffer, PIXEL_FORMAT_V2, 0);
    // The buffer comes from the fixture's ION device, so a push is not tied to the pair of handles
    // that the buffer was allocated with.
    EXPECT_EQ(duss_hal_display_push_frame(v2, OSD_PLANE, d), 0) << hal_stub_last_error();
}

TEST_F(HalStub, WaitForPushWakesOnAnotherThreadsPush) {
    // Read before the thread starts. If the push happens to come before the wait, the count is
    // already above this value and the wait can return at once instead of missing it.
    uint64_t before = hal_stub_push_count(OSD_PLANE);
    std::thread pusher([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        duss_hal_display_push_frame(instance, OSD_PLANE, descriptor);
    });
    EXPECT_EQ(hal_stub_wait_for_push(OSD_PLANE, before, 10000), before + 1);
    // The thread uses the fixture's handle and descriptor, so it must end before they do; joining
    // here also means that no push is under way during the next check.
    pusher.join();
    // With a timeout of 0 and no newer push, the wait gives back the unchanged count.
    EXPECT_EQ(hal_stub_wait_for_push(OSD_PLANE, before + 1, 0), before + 1) << "nothing more was pushed";
}

// Does no work itself; that it is run shows in hal_stub_frame_cycle_count.
int frame_cycle_callback(duss_hal_obj_handle_t, duss_disp_plane_id_t, void *) { return 0; }

// The -1 values match no plane or index that can be pushed, so an observer that was never called
// fails the comparisons.
struct observed {
    int plane = -1;
    int index = -1;
    uint8_t first = 0;
};

// Takes over the first byte and not the frame pointer, so the test does not depend on how long the
// frame stays readable after the call.
void observe(int plane, const uint8_t *frame, int index, void *user) {
    observed *o = static_cast<observed *>(user);
    o->plane = plane;
    o->index = index;
    o->first = frame[0];
}

TEST_F(HalStub, ObserverAndFrameCycleCallbackRunOnEachPush) {
    ASSERT_EQ(duss_hal_display_register_frame_cycle_callback(instance, OSD_PLANE, frame_cycle_callback, 0), 0);
    EXPECT_NE(duss_hal_display_register_frame_cycle_callback(instance, OSD_PLANE, nullptr, 0), 0);
    // Plane 1 was never acquired on this instance, so registering on it is refused like a push
    // would be.
    EXPECT_NE(duss_hal_display_register_frame_cycle_callback(instance, 1, frame_cycle_callback, 0), 0);
    observed o;
    hal_stub_set_push_observer(observe, &o);
    uint64_t cycles = hal_stub_frame_cycle_count();
    pixels[0] = 0x42;
    put32(descriptor, 108, 1);
    ASSERT_EQ(duss_hal_display_push_frame(instance, OSD_PLANE, descriptor), 0);
    // The observer holds a pointer to the local o and has to be removed before o goes out of
    // scope, or a later push would write to a dead object.
    hal_stub_set_push_observer(nullptr, nullptr);
    EXPECT_EQ(o.plane, OSD_PLANE);
    EXPECT_EQ(o.index, 1);
    EXPECT_EQ(o.first, 0x42);
    EXPECT_EQ(hal_stub_frame_cycle_count(), cycles + 1);
}

TEST(HalStubStart, InitializeNeedsTheDocumentedDeviceTable) {
    // Three entries leave room for both devices and the all-null entry that ends the table; "no
    // ion" ends one entry earlier.
    struct table_case {
        const char *what;
        hal_device_table_entry entries[3];
        bool accepted;
    };
    const table_case cases[] = {
        {"documented",
         {{"/dev/vendor_display", duss_hal_attach_disp, duss_hal_detach_disp, nullptr},
          {"/dev/ion", duss_hal_attach_ion_mem, duss_hal_detach_ion_mem, nullptr},
          {nullptr, nullptr, nullptr, nullptr}},
         true},
        {"no ion",
         {{"/dev/vendor_display", duss_hal_attach_disp, duss_hal_detach_disp, nullptr},
          {nullptr, nullptr, nullptr, nullptr},
          {nullptr, nullptr, nullptr, nullptr}},
         false},
        {"missing attach",
         {{"/dev/vendor_display", nullptr, duss_hal_detach_disp, nullptr},
          {"/dev/ion", duss_hal_attach_ion_mem, duss_hal_detach_ion_mem, nullptr},
          {nullptr, nullptr, nullptr, nullptr}},
         false},
        {"unknown device",
         {{"/dev/vendor_display", duss_hal_attach_disp, duss_hal_detach_disp, nullptr},
          {"/dev/fb0", duss_hal_attach_ion_mem, duss_hal_detach_ion_mem, nullptr},
          {nullptr, nullptr, nullptr, nullptr}},
         false},
    };
    for (const table_case &c : cases) EXPECT_EQ(duss_hal_initialize(c.entries) == 0, c.accepted) << c.what;
    EXPECT_NE(duss_hal_initialize(nullptr), 0);
}

// Written by the new task and polled by the test, hence atomic. Null means that the task has not
// run yet.
std::atomic<void *> task_argument{nullptr};

void *task_body(void *argument) {
    task_argument.store(argument);
    return nullptr;
}

// The attributes are a raw byte record, so each field is copied to its offset as a pointer. For
// the name too, sizeof name is the size of the pointer: the record holds the address of the text,
// not its characters.
TEST(HalStubTasks, TaskCreateRunsTheEntryWithTheArgument) {
    alignas(8) uint8_t attributes[TASK_ATTR_SIZE] = {};
    const char *name = "record_thread";
    int object = 0;
    void *argument = &object;
    duss_osal_task_entry entry = task_body;
    memcpy(attributes + TASK_ATTR_NAME_OFFSET, &name, sizeof name);
    memcpy(attributes + TASK_ATTR_ARGUMENT_OFFSET, &argument, sizeof argument);
    memcpy(attributes + TASK_ATTR_ENTRY_OFFSET, &entry, sizeof entry);
    ASSERT_EQ(duss_osal_task_create(attributes, nullptr), 0);
    // Nothing here joins the task, so its effect is polled: at most 1000 waits of 5 ms, about 5
    // seconds, before the check below fails.
    for (int i = 0; i < 1000 && task_argument.load() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(task_argument.load(), &object);

    // An all-zero record has a null entry, which must be refused when the task is created and not
    // fail later on its thread.
    uint8_t no_entry[TASK_ATTR_SIZE] = {};
    EXPECT_NE(duss_osal_task_create(no_entry, nullptr), 0);
    EXPECT_NE(duss_osal_task_create(nullptr, nullptr), 0);
}

// ---- PNG: decoded here with zlib to check the composite pixel by pixel ----
#if VARNEL_HAVE_ZLIB

uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Returns the RGB rows of an 8-bit RGB PNG written by the stand-in (filter 0).
bool decode_png(const std::string &path, int *width, int *height, std::vector<uint8_t> *rgb) {
    // Walks the chunks, gathers the compressed data, unpacks it in one go and strips the filter
    // byte from each row. It returns false on whatever it does not expect, so a badly written file
    // fails the test instead of giving odd pixels.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || memcmp(file.data(), signature, 8) != 0) return false;
    std::vector<uint8_t> packed;
    size_t at = 8;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, which makes 12 bytes besides
    // the data.
    while (at + 12 <= file.size()) {
        uint32_t length = be32(&file[at]);
        std::string type(reinterpret_cast<const char *>(&file[at + 4]), 4);
        const uint8_t *data = &file[at + 8];
        if (at + 12 + length > file.size()) return false;
        // A PNG chunk's CRC covers its type and data but not the length, so it starts at offset 4
        // and runs over length + 4 bytes.
        uint32_t crc = static_cast<uint32_t>(crc32(0, &file[at + 4], length + 4));
        if (crc != be32(data + length)) return false;
        if (type == "IHDR") {
            *width = static_cast<int>(be32(data));
            *height = static_cast<int>(be32(data + 4));
            // Bit depth 8 and colour type 2, plain RGB; the 3 bytes per pixel assumed below hold
            // only for these.
            if (data[8] != 8 || data[9] != 2) return false;
        } else if (type == "IDAT") {
            // The IDAT chunks together form one zlib stream, so they are joined before unpacking
            // and cannot be unpacked one by one.
            packed.insert(packed.end(), data, data + length);
        }
        at += 12 + length;
    }
    size_t row = static_cast<size_t>(*width) * 3;
    // Every row has a filter byte in front: for 1440 x 810 that is (4320 + 1) * 810 = 3500010
    // bytes.
    std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(*height));
    uLongf raw_size = raw.size();
    // raw_size goes in as the room available and comes out as the bytes produced; a smaller result
    // means that rows are missing.
    if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK || raw_size != raw.size()) return false;
    rgb->clear();
    for (int y = 0; y < *height; ++y) {
        const uint8_t *r = &raw[(row + 1) * static_cast<size_t>(y)];
        // With filter 0 the row holds the plain values. Another filter would store differences,
        // which this decoder does not undo.
        if (r[0] != 0) return false;
        rgb->insert(rgb->end(), r + 1, r + 1 + row);
    }
    return true;
}

TEST_F(HalStub, PngCompositesTheLastFrameOverTheTestPicture) {
    // Transparent everywhere except three pixels: opaque red, opaque blue, half-transparent white.
    memset(pixels, 0xFF, FRAME_BYTES);
    // Bytes lie in the order blue, green, red, transparency, and the last one is inverted alpha: 0
    // is opaque and 255 shows only the picture.
    auto set_pixel = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t t) {
        uint8_t *p = pixels + (static_cast<size_t>(y) * WIDTH + x) * 4;
        p[0] = b, p[1] = g, p[2] = r, p[3] = t;
    };
    set_pixel(10, 20, 0, 0, 255, 0);
    set_pixel(11, 20, 255, 0, 0, 0);
    set_pixel(700, 600, 255, 255, 255, 128);
    ASSERT_EQ(duss_hal_display_push_frame(instance, OSD_PLANE, descriptor), 0);
    std::string path = root.path + "/osd.png";
    ASSERT_TRUE(hal_stub_write_png(OSD_PLANE, path.c_str()));

    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_png(path, &width, &height, &rgb));
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * WIDTH + x) * 3]; };
    EXPECT_EQ(at(10, 20)[0], 255);
    EXPECT_EQ(at(10, 20)[1], 0);
    EXPECT_EQ(at(10, 20)[2], 0);
    EXPECT_EQ(at(11, 20)[0], 0);
    EXPECT_EQ(at(11, 20)[2], 255);
    uint8_t picture[3];
    hal_stub_test_picture_pixel(700, 600, picture);
    for (int c = 0; c < 3; ++c) {
        int expected = (255 * 127 + picture[c] * 128 + 127) / 255;
        EXPECT_NEAR(at(700, 600)[c], expected, 1) << "channel " << c;
    }
    // The first and last lines and the two on either side of the middle, 810 / 2 = 405, where a
    // vertical offset or flip is likely to show.
    for (int y : {0, 404, 405, 809}) {
        hal_stub_test_picture_pixel(1000, y, picture);
        EXPECT_EQ(memcmp(at(1000, y), picture, 3), 0) << "transparent pixels show the picture, line " << y;
    }
    // The directory does not exist, so the file cannot be created and the failure has to be
    // reported.
    EXPECT_FALSE(hal_stub_write_png(OSD_PLANE, (root.path + "/missing/dir/osd.png").c_str()));
}
#else
// Keeps the test's name in builds without zlib, where it is reported as skipped instead of
// silently absent.
TEST_F(HalStub, PngCompositesTheLastFrameOverTheTestPicture) {
    GTEST_SKIP() << "no zlib for this target (the Android test build) to decode the PNG with; "
                    "the host and ARM builds check it";
}
#endif

}  // namespace
