// SPDX-License-Identifier: GPL-3.0-or-later
// The display output against the HAL stand-in. A shim in front of the HAL
// fails one chosen call, so each step's failure can be seen. Opens run in a
// child process: they end it on failure, and the HAL keeps per-process state.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/vendor_hal.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/osd_service.h"
#include "overlay/push_report.h"
#include "overlay/render.h"
#include "platform/hal_stub.h"
#include "tests/common/scratch_root.h"

namespace {

const char *fail_name = nullptr;
// Counts from 1, so 0 matches no call at all.
int fail_occurrence = 0;
// Counts calls of the function named in fail_name alone. A child counts in its own copy, so the
// parent's value stays as it was set.
int calls_of_failing = 0;
// The selector of the latest plane request, or -1 before there has been one.
int last_selector = -1;

bool should_fail(const char *name) {
    if (fail_name == nullptr || strcmp(name, fail_name) != 0) return false;
    // Equality makes exactly one call fail. With occurrence 2 of duss_hal_mem_alloc, the first
    // call counts 1 and goes through, the second counts 2 and fails, and any later one goes
    // through again.
    return ++calls_of_failing == fail_occurrence;
}

// RTLD_NEXT finds the definition that comes after this program in the search order. An ordinary
// lookup would return the shim itself, which would then call itself without end.
template <typename F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Defines one pass-through function. C linkage gives it the plain symbol name that callers link
// against, and the real function is looked up once, at the first call that is passed on. The
// parameter and argument lists come with their own parentheses, which keep their commas from
// splitting the macro's arguments.
#define SHIM(ret, name, params, args)                                   \
    extern "C" ret name params {                                        \
        if (should_fail(#name)) return -1;                              \
        static auto fn = real<ret(*) params>(#name);                    \
        return fn args;                                                 \
    }

SHIM(duss_result_t, duss_hal_device_open, (const char *p, void *z, duss_hal_obj_handle_t *d), (p, z, d))
SHIM(duss_result_t, duss_hal_device_start, (duss_hal_obj_handle_t d, void *z), (d, z))
SHIM(duss_result_t, duss_hal_display_open, (duss_hal_obj_handle_t d, duss_hal_obj_handle_t *i, uint32_t z), (d, i, z))
SHIM(duss_result_t, duss_hal_display_reset, (duss_hal_obj_handle_t i), (i))
SHIM(duss_result_t, duss_hal_display_register_frame_cycle_callback,
     (duss_hal_obj_handle_t i, duss_disp_plane_id_t p, duss_disp_frame_cycle_callback c, uint32_t z), (i, p, c, z))
SHIM(duss_result_t, duss_hal_display_port_enable, (duss_hal_obj_handle_t i, int32_t p, uint8_t o), (i, p, o))
SHIM(duss_result_t, duss_hal_display_plane_blending_set, (duss_hal_obj_handle_t i, duss_disp_plane_id_t p, void *b),
     (i, p, b))
SHIM(duss_result_t, duss_hal_mem_alloc,
     (duss_hal_obj_handle_t d, duss_hal_obj_handle_t *b, uint32_t s, uint32_t a, uint32_t f, uint32_t h),
     (d, b, s, a, f, h))
SHIM(duss_result_t, duss_hal_mem_map, (duss_hal_obj_handle_t b, void **v), (b, v))
SHIM(duss_result_t, duss_hal_mem_get_phys_addr, (duss_hal_obj_handle_t b, void **p), (b, p))

extern "C" duss_result_t duss_hal_display_aquire_plane(duss_hal_obj_handle_t i, int32_t selector,
                                                       duss_disp_plane_id_t *plane) {
    // Recorded ahead of the failure check, so the request is known even when it is refused. This
    // extra step is why the function is written out and does not use SHIM.
    last_selector = selector;
    if (should_fail("duss_hal_display_aquire_plane")) return -1;
    static auto fn = real<duss_result_t (*)(duss_hal_obj_handle_t, int32_t, duss_disp_plane_id_t *)>(
        "duss_hal_display_aquire_plane");
    return fn(i, selector, plane);
}

namespace {

struct child_result {
    int exit_code = -1;   // 0-255, or -1 when killed
    std::string output;   // what the child wrote on stdout
};

// Runs body in a child whose stdout goes to a pipe; a body that returns ends
// the child with status 99.
child_result run_child(void (*body)()) {
    int fds[2];
    child_result result;
    if (pipe(fds) != 0) return result;
    // Text still in the buffer would be copied by the fork and come out a second time, in the
    // child's output.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        body();
        // stdout is fully buffered on a pipe and _exit does not flush it, so without this the
        // output of a body that returns could be lost.
        fflush(stdout);
        // Ends the child without running the exit handlers it inherited from the test program.
        // Status 99 tells a body that returned from one that ended the process itself.
        _exit(99);
    }
    // The read below sees the end of the output only when no write end is open, the parent's own
    // copy included.
    close(fds[1]);
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, static_cast<size_t>(got));
    close(fds[0]);
    // Waiting comes after the output is drained. The other way round, a child that fills the pipe
    // would block on its write while the parent waits for it to end.
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, and the result keeps its -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

class DisplayOutput : public ::testing::Test {
protected:
    scratch_root root;
    void SetUp() override {
        scratch_root_create(&root);
        // Clears the failure chosen by an earlier test, which the next child would inherit.
        fail_name = nullptr;
        fail_occurrence = 0;
        calls_of_failing = 0;
    }
    void TearDown() override { scratch_root_remove(&root); }
};

// Reads a field in the machine's byte order. Copying avoids an unaligned access, as the bytes need
// not start at a multiple of four.
uint32_t u32(const uint8_t *p, int offset) {
    uint32_t v;
    memcpy(&v, p + offset, 4);
    return v;
}

// Frees nothing, as the process ends right after it. When a step fails, the open call ends the
// child itself and control does not come back here.
void standalone_open() {
    vendor_display_state *s = vendor_display_state_alloc(0);
    vendor_display_open_framebuffer(s, 6);
}

TEST_F(DisplayOutput, StandaloneOpenReportsOnlyTheFirstFailingStep) {
    // The occurrence tells apart steps that share a call: the device open is made first for the
    // display and then for the shared VRAM, and the three memory calls are made once for each
    // framebuffer.
    const struct {
        const char *call;
        int occurrence;
        const char *message;
    } cases[] = {
        {"duss_hal_device_open", 1, "failed to open vendor_display device"},
        {"duss_hal_display_open", 1, "failed to open display hal"},
        {"duss_hal_display_reset", 1, "failed to reset display"},
        {"duss_hal_display_aquire_plane", 1, "failed to acquire plane"},
        {"duss_hal_display_register_frame_cycle_callback", 1, "failed to register callback"},
        {"duss_hal_display_port_enable", 1, "failed to enable display port"},
        {"duss_hal_display_plane_blending_set", 1, "failed to set blending"},
        {"duss_hal_device_open", 2, "failed to open shared VRAM"},
        {"duss_hal_device_start", 1, "failed to start VRAM device"},
        {"duss_hal_mem_alloc", 1, "failed to allocate VRAM"},
        {"duss_hal_mem_map", 1, "failed to map VRAM"},
        {"duss_hal_mem_get_phys_addr", 1, "failed to get FB0 phys addr"},
        {"duss_hal_mem_alloc", 2, "failed to allocate FB1 VRAM"},
        {"duss_hal_mem_map", 2, "failed to map FB1 VRAM"},
        {"duss_hal_mem_get_phys_addr", 2, "failed to get FB1 phys addr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // All three are set again for every row, before the fork that hands them to the child.
        fail_name = c.call;
        fail_occurrence = c.occurrence;
        calls_of_failing = 0;
        child_result r = run_child(standalone_open);
        // A failed step ends the process with status 0; 99 would mean that the open went on and
        // returned.
        EXPECT_EQ(r.exit_code, 0);
        std::string expected = c.message;
        bool second_buffer = strstr(c.message, "FB1") != nullptr;
        if (second_buffer) {
            // The first buffer's line comes before a failure of the second's.
            ASSERT_EQ(r.output.rfind("first buffer VRAM mapped virtual memory is at ", 0), 0u) << r.output;
            // Drops the first line, which holds an address that can vary, and compares the rest
            // exactly.
            EXPECT_EQ(r.output.substr(r.output.find('\n') + 1), expected);
        } else {
            // An exact match, so a message from any further step would fail the row.
            EXPECT_EQ(r.output, expected);
        }
    }
    // With no name chosen every shim passes its calls on, which makes this the run without
    // failures.
    fail_name = nullptr;
    child_result ok = run_child(standalone_open);
    EXPECT_EQ(ok.exit_code, 99);  // returned: nothing failed
    EXPECT_NE(ok.output.find("second buffer VRAM mapped virtual memory is at "), std::string::npos);
    EXPECT_EQ(ok.output.find("failed"), std::string::npos);
}

// What an injected open leaves, sent back from the child.
struct injected_report {
    // Fixed arrays and plain values, so the struct can cross the pipe as raw bytes. Parent and
    // child are the same program and agree on its layout.
    uint8_t frame0[112], frame1[112], blending[20], stub_blending[20];
    int selector;
    int push0, push1, push7;
    int index_after_push7;
    int fb_select_ok;
    // An address in the child. The parent compares its number and must not follow it.
    void *fb1_buffer;
};
// The copies and comparisons below use 112 and 20 as literal lengths.
static_assert(sizeof(frame_descriptor) == 112 && sizeof(plane_blending) == 20);

// run_child takes a function without arguments, so the model reaches the body through this
// variable.
uint8_t child_is_v2 = 0;

void injected_open() {
    duss_hal_obj_handle_t instance = nullptr, ion = nullptr;
    // Status 50 marks a failed preparation, so the parent does not take it for a result of the
    // open.
    if (!hal_stub_open_gui_handles(&instance, &ion)) _exit(50);
    vendor_display_state *s = vendor_display_state_alloc(child_is_v2);
    vendor_display_open_framebuffer_injected(s, instance, ion, 6);
    injected_report r{};
    memcpy(r.frame0, s->frame0->bytes, 112);
    memcpy(r.frame1, s->frame1->bytes, 112);
    memcpy(r.blending, s->blending->bytes, 20);
    hal_stub_last_blending(6, r.stub_blending);
    // Taken now because the plane request at the end of this function overwrites last_selector.
    r.selector = last_selector;
    r.fb1_buffer = s->fb1_buffer;
    // Index 0 selects the first buffer, and both 1 and 200 the second. The two must also differ,
    // or the other comparisons would prove nothing.
    r.fb_select_ok = vendor_display_get_fb_address(s, 0) == s->fb0_virt &&
                     vendor_display_get_fb_address(s, 1) == s->fb1_virt &&
                     vendor_display_get_fb_address(s, 200) == s->fb1_virt && s->fb0_virt != s->fb1_virt;
    r.push0 = vendor_display_push_frame(s, 0);
    r.push1 = vendor_display_push_frame(s, 1);
    r.push7 = vendor_display_push_frame(s, 7);
    // Static because a whole framebuffer is too large to put on the stack with confidence.
    static uint8_t pixels[FRAMEBUFFER_BYTES];
    uint64_t seq = 0;
    hal_stub_copy_last_frame(6, pixels, sizeof pixels, &seq, &r.index_after_push7);
    vendor_display_state_free(s);  // leaves the GUI's instance alone
    duss_disp_plane_id_t plane5 = 5;
    // The GUI's instance must still accept requests after the state is freed. A refusal is
    // reported through fb_select_ok, which therefore covers more than the selection of buffers.
    if (duss_hal_display_aquire_plane(instance, child_is_v2 ? 6 : 0, &plane5) != 0) r.fb_select_ok = 0;
    fwrite(&r, sizeof r, 1, stdout);
}

TEST_F(DisplayOutput, InjectedOpenFillsRecordsForEachModel) {
    const struct {
        const char *device;
        uint8_t v2;
        int selector;
        uint32_t format;
    } cases[] = {{"goggles_model_v2", 1, 6, 20012}, {"goggles_model_v1", 0, 0, 20002}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_EQ(__system_property_set("ro.product.device", c.device), 0);
        child_is_v2 = c.v2;
        child_result out = run_child(injected_open);
        ASSERT_EQ(out.exit_code, 99) << out.output;
        // Stdout carries the report and nothing else, so a line printed during the open would fail
        // here.
        ASSERT_EQ(out.output.size(), sizeof(injected_report));
        injected_report r;
        memcpy(&r, out.output.data(), sizeof r);
        EXPECT_EQ(r.selector, c.selector);
        EXPECT_EQ(r.push0, 0);
        EXPECT_EQ(r.push1, 0);
        EXPECT_EQ(r.push7, 0);
        EXPECT_EQ(r.index_after_push7, 1);  // any nonzero which is framebuffer 1
        EXPECT_EQ(r.fb_select_ok, 1);

        const uint8_t *frames[2] = {r.frame0, r.frame1};
        for (int i = 0; i < 2; ++i) {
            // Starts from zeros, so every byte without an entry below has to be zero in the
            // descriptor too.
            uint8_t expected[112] = {};
            auto put = [&](int offset, uint32_t v) { memcpy(expected + offset, &v, 4); };
            // The address is not known beforehand, so it is copied from the descriptor to leave
            // the comparison to the other fields. It is checked separately after the loop.
            put(12, u32(frames[i], 12));
            put(16, c.format);
            put(32, 1440);
            put(36, 810);
            // The values depend on one another: 1440 x 4 = 5760, and 5760 x 810 = 4665600, so a
            // change to one means changing the others.
            put(40, 5760);
            put(48, 810);
            put(52, 4665600);
            put(104, 1);
            put(108, static_cast<uint32_t>(i));
            EXPECT_EQ(0, memcmp(frames[i], expected, 112)) << "frame" << i;
        }
        // The field holds 32 bits, so only the low half of a 64-bit address is compared.
        EXPECT_EQ(u32(r.frame1, 12), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.fb1_buffer)));
        EXPECT_NE(u32(r.frame0, 12), u32(r.frame1, 12));
        const uint8_t blending[20] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0x3F, 0x02, 0, 0};
        EXPECT_EQ(0, memcmp(r.blending, blending, 20));
        // The record kept in the state and the one that reached the HAL must be the same.
        EXPECT_EQ(0, memcmp(r.stub_blending, blending, 20));
    }
}

// A refused push is counted, and said at most once a minute: at the first
// refusal, then for those since once more than a minute has passed.
TEST(PushReport, RefusalsAreCountedAndSaidAtMostOnceAMinute) {
    // The refusal at 10 is reported at once. Those at 20 and 30000 are held back: at 60010 exactly
    // 60000 ms have passed, which is not enough, and at 60011 both are reported with the last
    // refusal's -5, although that push succeeded. At 90000 nothing is waiting, and by 200000 the
    // minute is long over.
    const struct {
        int64_t at_ms;
        int result;
        const char *said;
    } steps[] = {
        {0, 0, ""},
        {10, -1, "Display push failed: 1 frames not shown (last HAL result -1)\n"},
        {20, -1, ""},
        {30000, -5, ""},
        {60010, 0, ""},  // a minute, not more
        {60011, 0, "Display push failed: 2 frames not shown (last HAL result -5)\n"},
        {90000, 0, ""},
        {200000, -1, "Display push failed: 1 frames not shown (last HAL result -1)\n"},
        {200001, 0, ""},
    };
    // The count and the time of the last report outlive a call, so they are dropped before the
    // steps and again after them.
    push_report_forget_for_testing();
    for (const auto &step : steps) {
        SCOPED_TRACE(step.at_ms);
        testing::internal::CaptureStderr();
        // Splits milliseconds into seconds and nanoseconds: 60011 becomes 60 s and 11000000 ns.
        push_report_note(step.result, timespec{static_cast<time_t>(step.at_ms / 1000), static_cast<long>(step.at_ms % 1000) * 1000000});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.said);
    }
    push_report_forget_for_testing();
}

// render_frame hands every push result on: a plane that refuses the frames
// is reported once for a burst of refusals.
void refused_renders() {
    // The reports go to stderr, while run_child collects stdout, so stderr is sent into the same
    // pipe.
    dup2(1, 2);
    duss_hal_obj_handle_t instance = nullptr, ion = nullptr;
    if (!hal_stub_open_gui_handles(&instance, &ion)) _exit(50);
    osd_service.current_mode = &sd_mode;
    render_start(instance, ion);
    render_frame();
    fflush(stderr);
    // Separates the output of the accepted frame from that of the refused ones.
    fprintf(stderr, "--\n");
    // A descriptor the plane does not take: the width is not the plane's.
    osd_service.display->frame0->bytes[FRAME_WIDTH_OFFSET] ^= 1;
    // Both descriptors are altered, so a push is refused whichever buffer it uses.
    osd_service.display->frame1->bytes[FRAME_WIDTH_OFFSET] ^= 1;
    // Three refusals well within a minute: the first is reported with a count of 1 and the other
    // two are only counted.
    for (int i = 0; i < 3; i++) render_frame();
    fflush(stderr);
}

TEST_F(DisplayOutput, RenderReportsARefusedPush) {
    child_result out = run_child(refused_renders);
    ASSERT_EQ(out.exit_code, 99) << out.output;
    const size_t split = out.output.find("--\n");
    ASSERT_NE(split, std::string::npos) << out.output;
    EXPECT_EQ(out.output.substr(0, split).find("Display push failed"), std::string::npos) << out.output;
    const std::string after = out.output.substr(split);
    const size_t first = after.find("Display push failed: 1 frames not shown (last HAL result -1)\n");
    EXPECT_NE(first, std::string::npos) << out.output;
    // Searching from just past the first report finds any second one.
    EXPECT_EQ(after.find("Display push failed", first + 1), std::string::npos) << "once for the burst";
}

}  // namespace
