// SPDX-License-Identifier: GPL-3.0-or-later
// The goggles' GUI process, played on a development machine. It does what the
// vendor GUI does at start-up (HAL, devices, display instance, an ION
// allocation, planes 2 and 5 with their blending), runs the window-manager
// thread and switches video channels on command. Run it with
// LD_PRELOAD=liboverlayhook.so exactly as on the goggles; without the library
// it is the bare GUI. Commands come one per line on standard input, and every
// completed command prints one line, so a driver can keep in step.
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gui_stub.h"
#include "platform/hal_stub.h"
#include "sim/frame_share.h"
#include "sim/vendor_media.h"

namespace {

// Start-up settles the process-wide things first: options, device root, product property and the
// frame observer, and only then opens the HAL handles. Three threads follow: the window manager,
// which runs detached, and one each for the planes and the memory, which main joins before it
// reports ready. From then on main reads commands from standard input and runs them one after
// another, while pushed frames arrive through the observer. The options and the GUI's handles are
// globals, written before those threads start and just read afterwards. The end of input and the
// quit command both leave through the same exit routine.
constexpr int GUI_PLANE = 2;
constexpr uint32_t GUI_BUFFER_BYTES = FRAMEBUFFER_BYTES;  // the GUI plane is the size of the OSD plane

struct sim_options {
    bool v2 = false;
    int delay_alloc_ms = 0;
    int delay_plane_ms = 0;
    bool acquire_plane5 = true;
    bool allocate = true;
    bool second_instance = false;
    const char *png_on_exit = nullptr;
    const char *frame_file = nullptr;
};

// The blending records have no initialiser, but the one object of this type is a global and so
// starts zeroed. Without plane 5, status therefore prints 0 as that plane's own mode.
struct gui_state {
    duss_hal_obj_handle_t display = nullptr;
    duss_hal_obj_handle_t ion = nullptr;
    uint8_t video_blending[PLANE_BLENDING_SIZE];  // plane 5, the GUI's native mode 1
    uint8_t gui_blending[PLANE_BLENDING_SIZE];    // plane 2, mode 2
    std::atomic<bool> planes_ready{false};
    std::atomic<bool> allocated{false};
};

sim_options options;
gui_state gui;
GlassVideoChnlUIManager channel_manager;
MMSFBWindowManagerThread window_manager;

// Shortens a handle for the log: 0x7f12345678 prints as 12345678. Two handles that differ only in
// their upper half would look alike.
unsigned low_word(const void *handle) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle) & 0xFFFFFFFFu);
}

// Builds a record from zero, so no byte is left over from earlier use. The mode goes to byte 9,
// which the status command reads back. The level is copied as four bytes in the machine's own byte
// order, which avoids a cast of the byte pointer to a wider type.
void fill_blending(uint8_t *record, uint8_t mode) {
    memset(record, 0, PLANE_BLENDING_SIZE);
    record[0] = 1;
    record[8] = 1;
    record[9] = mode;
    uint32_t level = 575;
    memcpy(record + 16, &level, sizeof level);
}

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void print_help(const char *program) {
    // The text is a printf format: its two %s take the program name and the media commands, and a
    // literal percent sign would have to be doubled.
    printf("Usage: %s [options] < commands\n"
           "Plays the goggles' GUI process over the HAL and GUI stand-ins; run it with\n"
           "LD_PRELOAD=liboverlayhook.so to host the overlay as on the goggles.\n"
           "Device paths live under $VARNEL_ROOT (a new scratch folder in /tmp when unset).\n"
           "\n"
           "Options:\n"
           "  --v2                 be the V2 goggles (sets ro.product.device to goggles_model_v2)\n"
           "  --delay-alloc MS     make the first ION allocation MS milliseconds after start\n"
           "  --delay-plane MS     acquire planes 2 and 5 MS milliseconds after start\n"
           "  --no-plane5          never acquire plane 5 (the overlay then never starts)\n"
           "  --no-alloc           never allocate ION memory (the overlay then never starts)\n"
           "  --second-instance    afterwards open a second display instance and ION device,\n"
           "                       acquire plane 5 and allocate there too\n"
           "  --png PATH           write the OSD plane over the test picture to PATH on exit\n"
           "  --frame-file PATH    keep the last frame pushed on the OSD plane in PATH, a\n"
           "                       memory-mapped file that a viewer reads while we run\n"
           "  -h, --help           this text\n"
           "\n"
           "Commands (one per line; each prints one line when done):\n"
           "  channel N            switch the video channel (the OSD shows on channel 3)\n"
           "  wait-frames N [MS]   wait until N more frames were pushed on plane 6 (default 10000 ms)\n"
           "  frames               print the number of frames pushed on plane 6\n"
           "  blank                tell whether the last frame on plane 6 is fully transparent\n"
           "  png PATH             write the OSD plane over the test picture to PATH\n"
           "  status               print what the GUI and the HAL stand-in have seen\n"
           "  sleep MS             wait MS milliseconds\n"
           "  quit                 end (also at the end of input)\n"
           "%s",
           program, vendor_media_help());
}

// Accepts a whole number from 0 to 600000 and nothing after it: "250" passes, "250ms" and an empty
// text do not. On overflow strtol returns the largest or smallest long, which the range check
// refuses. On failure *out keeps its default.
bool parse_ms(const char *text, int *out) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 600000) return false;
    *out = static_cast<int>(value);
    return true;
}

// Returns 0 to run, 1 to stop with success (--help), 2 on a bad command line.
int parse_options(int argc, char **argv) {
    // The values start at 1000 to stay clear of the character codes that getopt_long also returns,
    // such as 'h' and '?'.
    enum { OPT_V2 = 1000, OPT_DELAY_ALLOC, OPT_DELAY_PLANE, OPT_NO_PLANE5, OPT_NO_ALLOC, OPT_SECOND, OPT_PNG, OPT_FRAME_FILE };
    static const option long_options[] = {
        {"v2", no_argument, nullptr, OPT_V2},
        {"delay-alloc", required_argument, nullptr, OPT_DELAY_ALLOC},
        {"delay-plane", required_argument, nullptr, OPT_DELAY_PLANE},
        {"no-plane5", no_argument, nullptr, OPT_NO_PLANE5},
        {"no-alloc", no_argument, nullptr, OPT_NO_ALLOC},
        {"second-instance", no_argument, nullptr, OPT_SECOND},
        {"png", required_argument, nullptr, OPT_PNG},
        {"frame-file", required_argument, nullptr, OPT_FRAME_FILE},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    // Options take effect in the order given, so --help ends the parse before a later mistake is
    // noticed, while an earlier mistake wins over --help.
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (c) {
        case OPT_V2: options.v2 = true; break;
        case OPT_DELAY_ALLOC:
        case OPT_DELAY_PLANE:
            // Both delays share one check; the option code picks the field that receives the
            // number.
            if (!parse_ms(optarg, c == OPT_DELAY_ALLOC ? &options.delay_alloc_ms : &options.delay_plane_ms)) {
                fprintf(stderr, "%s: bad delay '%s' (milliseconds, 0-600000)\nTry '%s --help'.\n", argv[0], optarg, argv[0]);
                return 2;
            }
            break;
        case OPT_NO_PLANE5: options.acquire_plane5 = false; break;
        case OPT_NO_ALLOC: options.allocate = false; break;
        case OPT_SECOND: options.second_instance = true; break;
        // Keeping the pointer is enough, because optarg points into argv, which lasts as long as
        // the process.
        case OPT_PNG: options.png_on_exit = optarg; break;
        case OPT_FRAME_FILE: options.frame_file = optarg; break;
        case 'h': print_help(argv[0]); return 1;
        // getopt_long has by now printed its own message about the bad option, so just the hint is
        // added.
        default: fprintf(stderr, "Try '%s --help'.\n", argv[0]); return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "%s: unexpected argument '%s'\nTry '%s --help'.\n", argv[0], argv[optind], argv[0]);
        return 2;
    }
    return 0;
}

// The GUI's planes: its own plane 2, then the video plane 5, each with blending.
void acquire_planes() {
    // Runs on its own thread, so this delay does not hold up the memory allocation. A refused call
    // is logged and the sequence goes on, which means that blending is still set on a plane that
    // was refused.
    sleep_ms(options.delay_plane_ms);
    duss_disp_plane_id_t plane = GUI_PLANE;
    int32_t selector = options.v2 ? 6 : 0;
    printf("gui: acquiring plane %d\n", GUI_PLANE);
    if (duss_hal_display_aquire_plane(gui.display, selector, &plane) != 0)
        printf("gui: plane %d refused: %s\n", GUI_PLANE, hal_stub_last_error());
    fill_blending(gui.gui_blending, 2);
    if (duss_hal_display_plane_blending_set(gui.display, GUI_PLANE, gui.gui_blending) != 0)
        printf("gui: blending of plane %d refused: %s\n", GUI_PLANE, hal_stub_last_error());
    if (options.acquire_plane5) {
        // The call takes the plane number by address, so the variable is set again rather than
        // trusted to hold a known value.
        plane = GUI_VIDEO_PLANE;
        printf("gui: acquiring plane %d on display %x\n", GUI_VIDEO_PLANE, low_word(gui.display));
        if (duss_hal_display_aquire_plane(gui.display, selector, &plane) != 0)
            printf("gui: plane %d refused: %s\n", GUI_VIDEO_PLANE, hal_stub_last_error());
        fill_blending(gui.video_blending, 1);
        if (duss_hal_display_plane_blending_set(gui.display, GUI_VIDEO_PLANE, gui.video_blending) != 0)
            printf("gui: blending of plane %d refused: %s\n", GUI_VIDEO_PLANE, hal_stub_last_error());
    }
    gui.planes_ready.store(true);
}

void allocate_memory() {
    // The delay applies even with --no-alloc, so start-up then still takes that long before it
    // reports ready.
    sleep_ms(options.delay_alloc_ms);
    if (options.allocate) {
        duss_hal_obj_handle_t buffer = nullptr;
        printf("gui: allocating from ion %x\n", low_word(gui.ion));
        if (duss_hal_mem_alloc(gui.ion, &buffer, GUI_BUFFER_BYTES, ION_ALIGNMENT, ION_FLAGS, ION_HEAP) != 0)
            printf("gui: allocation refused: %s\n", hal_stub_last_error());
    }
    gui.allocated.store(true);
}

// A later display instance and ION device, which the overlay must ignore.
void open_second_instance() {
    // Called after both start-up threads are joined, so these calls come after those of the first
    // instance. Plane 5 is requested and memory allocated here even under --no-plane5 or
    // --no-alloc, since those options govern the first instance alone.
    duss_hal_obj_handle_t display = nullptr, ion = nullptr, buffer = nullptr;
    if (!hal_stub_open_gui_handles(&display, &ion)) {
        printf("gui: second instance refused: %s\n", hal_stub_last_error());
        return;
    }
    duss_disp_plane_id_t plane = GUI_VIDEO_PLANE;
    duss_hal_display_aquire_plane(display, options.v2 ? 6 : 0, &plane);
    duss_hal_mem_alloc(ion, &buffer, 4096, ION_ALIGNMENT, ION_FLAGS, ION_HEAP);
    printf("gui: second display %x ion %x\n", low_word(display), low_word(ion));
}

// Runs on the pushing thread: a viewer sees each OSD frame as it is pushed.
void share_pushed_frame(int plane, const uint8_t *pixels, int, void *user) {
    // The observer is told the plane of a push, and frames of other planes are dropped here. Since
    // a publish allows one writer, pushes on the OSD plane must not run at the same time.
    if (plane == OSD_PLANE) frame_share_publish(static_cast<frame_share *>(user), pixels);
}

bool frame_is_blank() {
    // Static because a whole framebuffer is too large to put on the stack lightly. It makes the
    // function unfit for two callers at once; the command loop is the one user.
    static uint8_t frame[GUI_BUFFER_BYTES];
    // With no frame to copy the answer is blank. Otherwise every byte must be 0xFF, the colour
    // bytes included, so one differing byte anywhere gives "no".
    if (!hal_stub_copy_last_frame(OSD_PLANE, frame, sizeof frame, nullptr, nullptr)) return true;
    for (size_t i = 0; i < sizeof frame; ++i)
        if (frame[i] != 0xFF) return false;
    return true;
}

[[noreturn]] void finish(int status) {
    // The picture is written before "bye", so a driver that has read that line can look for the
    // file. A failure is printed but leaves the exit status as it was.
    if (options.png_on_exit != nullptr && !hal_stub_write_png(OSD_PLANE, options.png_on_exit))
        printf("error png %s\n", options.png_on_exit);
    printf("bye\n");
    // _exit does not flush stdio, so output still in the buffer would be lost.
    fflush(stdout);
    // The window-manager thread never returns; leave without running
    // destructors under its feet.
    _exit(status);
}

void run_command(char *line) {
    char word[32] = "";
    int used = 0;
    // %n is not counted in the result, so 1 means that a word was found. The space before it skips
    // blanks: for "channel  3" used is 9 and rest is "3". For "quit" alone rest is the empty
    // string.
    if (sscanf(line, "%31s %n", word, &used) < 1) return;  // blank line
    const char *rest = line + used;
    if (strcmp(word, "channel") == 0) {
        char *end = nullptr;
        long channel = strtol(rest, &end, 10);
        if (end == rest) {
            printf("error channel needs a number\n");
            return;
        }
        channel_manager.setNextVideoChannel(static_cast<GlassVideoChannelId>(channel));
        printf("ok channel %ld\n", channel);
    } else if (strcmp(word, "wait-frames") == 0) {
        int count = 1, timeout_ms = 10000;
        // One number is enough, as the timeout then keeps its default: "5" waits for 5 frames up
        // to 10000 ms, "5 200" up to 200 ms.
        if (sscanf(rest, "%d %d", &count, &timeout_ms) < 1 || count < 0) {
            printf("error wait-frames needs a count\n");
            return;
        }
        // The count is relative to the pushes so far: at 100 pushes, a count of 5 gives target
        // 105. A count of 0 is met at once and skips the loop, so target - 1 below cannot wrap
        // under zero.
        uint64_t target = hal_stub_push_count(OSD_PLANE) + static_cast<uint64_t>(count);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        uint64_t seen = hal_stub_push_count(OSD_PLANE);
        while (seen < target) {
            // The time left is worked out anew on each pass, so a wait that returns early does not
            // extend the deadline. Less than one millisecond rounds down to 0 and ends the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            seen = hal_stub_wait_for_push(OSD_PLANE, target - 1, static_cast<int>(left.count()));
        }
        if (seen >= target)
            printf("ok wait-frames %d frames=%llu\n", count, static_cast<unsigned long long>(seen));
        else
            printf("timeout wait-frames %d frames=%llu\n", count, static_cast<unsigned long long>(seen));
    } else if (strcmp(word, "frames") == 0) {
        printf("frames %llu\n", static_cast<unsigned long long>(hal_stub_push_count(OSD_PLANE)));
    } else if (strcmp(word, "blank") == 0) {
        printf("blank %s\n", frame_is_blank() ? "yes" : "no");
    } else if (strcmp(word, "png") == 0) {
        // Takes the rest of the line rather than one word, so a path may contain spaces; those at
        // the end are trimmed.
        std::string path(rest);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r' || path.back() == ' ')) path.pop_back();
        if (path.empty()) {
            printf("error png needs a path\n");
        } else if (hal_stub_write_png(OSD_PLANE, path.c_str())) {
            printf("ok png %s\n", path.c_str());
        } else {
            printf("error png %s\n", path.c_str());
        }
    } else if (strcmp(word, "status") == 0) {
        uint8_t seen5[PLANE_BLENDING_SIZE] = {}, seen2[PLANE_BLENDING_SIZE] = {};
        bool has5 = hal_stub_last_blending(GUI_VIDEO_PLANE, seen5);
        bool has2 = hal_stub_last_blending(GUI_PLANE, seen2);
        printf("status window_manager_entries=%d channel_calls=%d last_channel=%d channel_object=%s"
               " plane5_record=%d plane5_hal=%d plane2_record=%d plane2_hal=%d frames=%llu\n",
               gui_stub_window_manager_entries(), gui_stub_channel_calls(), gui_stub_last_channel(),
               gui_stub_last_channel_object() == &channel_manager ? "gui" : "other", gui.video_blending[9],
               has5 ? seen5[9] : -1, gui.gui_blending[9], has2 ? seen2[9] : -1,
               static_cast<unsigned long long>(hal_stub_push_count(OSD_PLANE)));
    } else if (strcmp(word, "sleep") == 0) {
        int ms = 0;
        if (sscanf(rest, "%d", &ms) != 1 || ms < 0) {
            printf("error sleep needs milliseconds\n");
            return;
        }
        // Holds up the command loop alone; the window manager and other threads carry on.
        sleep_ms(ms);
        printf("ok sleep %d\n", ms);
    } else if (strcmp(word, "quit") == 0) {
        finish(0);
    } else if (vendor_media_command(line)) {
        // Tried after the built-in names, so those win. The handler prints its own text first, and
        // this line follows whenever it knew the command, even if that text was a complaint.
        printf("ok %s\n", word);
    } else {
        printf("error unknown command '%s' (see --help)\n", word);
    }
}

}  // namespace

int main(int argc, char **argv) {
    int parsed = parse_options(argc, argv);
    if (parsed != 0) return parsed == 1 ? 0 : 2;
    // Has to come before the first output on stdout. The help text is no conflict, since main has
    // returned by then.
    setvbuf(stdout, nullptr, _IOLBF, 0);  // a driver reads us line by line
    // Device paths must land in a scratch tree, never in this machine's /dev.
    const char *root = getenv("VARNEL_ROOT");
    if (root == nullptr || root[0] == '\0') {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
        static char scratch[] = "/tmp/goggles-sim-XXXXXX";
        if (mkdtemp(scratch) == nullptr) {
            perror("gui: cannot make a scratch root");
            return 1;
        }
        // Done while this function has started no thread, because changing the environment is not
        // safe against a getenv in another thread.
        setenv("VARNEL_ROOT", scratch, 1);
        fprintf(stderr, "gui: VARNEL_ROOT not set, using %s\n", scratch);
    }

    // Set before the display is opened and before any media command compares it. A failure is a
    // warning and the run goes on.
    if (__system_property_set("ro.product.device", options.v2 ? "goggles_model_v2" : "goggles_model_v1") != 0)
        fprintf(stderr, "gui: cannot set ro.product.device\n");
    if (options.frame_file != nullptr) {
        // Set up before the handles and threads exist, so the observer is in place for the first
        // push. The mapping stays open until the process ends, as pushes may come until then.
        frame_share *share = frame_share_create(options.frame_file);
        if (share == nullptr) {
            fprintf(stderr, "gui: cannot make the frame file %s: %s\n", options.frame_file, strerror(errno));
            return 1;
        }
        hal_stub_set_push_observer(share_pushed_frame, share);
    }
    if (!hal_stub_open_gui_handles(&gui.display, &gui.ion)) {
        fprintf(stderr, "gui: cannot open the display: %s\n", hal_stub_last_error());
        return 1;
    }
    printf("gui: display %x ion %x\n", low_word(gui.display), low_word(gui.ion));

    std::thread([] { window_manager.threadMain(); }).detach();
    // Separate threads let the two delays overlap: with 300 ms for planes and 500 ms for memory,
    // ready comes after about 500 ms, not 800. The joins ensure that no command runs before both
    // are done.
    std::thread planes(acquire_planes);
    std::thread memory(allocate_memory);
    planes.join();
    memory.join();
    if (options.second_instance) open_second_instance();
    printf("gui: ready\n");

    char line[4096];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        size_t n = strlen(line);
        // The test lets a last line without a newline run as well.
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
        run_command(line);
    }
    finish(0);
}
