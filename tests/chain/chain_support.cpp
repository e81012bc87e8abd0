// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/chain/chain_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "platform/hal_stub.h"
#include "tests/common/emulator.h"
#include "tests/common/process_guard.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"

// Moves datagrams and processes through a two-namespace test setup and compares drawn screens with
// displayed ones. Datagrams arrive on sockets bound in the air namespace, pass through the caller,
// who may hold or alter them, and leave by a ground-side socket for the same port. Child programs
// are started with their output in a file, which is polled for reply lines. A byte stream is
// decoded into character maps, while pushed framebuffers are read back into character codes on the
// OSD loop's thread and queued under a lock. Enter the private network before opening the air
// link, and start the frame watch before settling the ground side.
extern char **environ;

namespace {

// A port's position here is also its index in chain_air_link::sockets, so the two orders must stay
// the same.
constexpr int LINK_PORTS[3] = {7654, 7655, 7656};

bool loopback_up() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // The flags are read first and extended, so whatever else is set on the interface is kept.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    close(s);
    return ok;
}

int bind_any(int port) {
    // A socket stays in the namespace it was created in, even after the thread moves on. That is
    // what lets one process hold both sides of the link.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        close(s);
        return -1;
    }
    // Room for a burst while a test holds datagrams back.
    int size = 1 << 20;
    // The result is ignored because the kernel may cap the size; a smaller buffer still works but
    // holds a shorter burst.
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return s;
}

// Returns the index of a link port, or -1 for a port that is not part of the link: 7655 gives 1,
// 8000 gives -1.
int port_slot(int port) {
    for (int i = 0; i < 3; ++i)
        if (LINK_PORTS[i] == port) return i;
    return -1;
}

std::vector<std::string> emulator() { return emulator_words(CHAIN_EMULATOR); }

}  // namespace

// ---- namespaces ----------------------------------------------------------

bool chain_enter_private_network() {
    // unshare moves the calling thread alone, and threads created later inherit its namespace.
    // Call this before starting threads that must share the private network.
    if (unshare(CLONE_NEWNET) != 0) return false;
    return loopback_up();
}

// Visits a new namespace just long enough to bring up loopback and bind the three sockets, then
// returns. On failure, descriptors opened so far may remain in the link, and chain_air_close
// releases them.
bool chain_air_open(chain_air_link *link) {
    // The way back has to be held open before unshare, since afterwards /proc/self/ns/net names
    // the new namespace.
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) return false;
    bool ok = unshare(CLONE_NEWNET) == 0 && loopback_up();
    if (ok) {
        // Holding this descriptor keeps the air namespace alive with no process in it, and gives
        // chain_spawn something to pass to setns.
        link->net_fd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < 3; ++i) {
            link->sockets[i] = bind_any(LINK_PORTS[i]);
            ok = ok && link->sockets[i] >= 0;
        }
    }
    // Back home whatever happened: the rest of the test lives on the ground side.
    if (setns(home, CLONE_NEWNET) != 0) ok = false;
    close(home);
    link->ground_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return ok && link->net_fd >= 0 && link->ground_socket >= 0;
}

// Works on a partly opened link and may be called twice, because negative descriptors are skipped
// and closed ones are reset to -1.
void chain_air_close(chain_air_link *link) {
    for (int &s : link->sockets) {
        if (s >= 0) close(s);
        s = -1;
    }
    if (link->ground_socket >= 0) close(link->ground_socket);
    if (link->net_fd >= 0) close(link->net_fd);
    link->ground_socket = link->net_fd = -1;
}

bool chain_air_receive(chain_air_link *link, chain_datagram *datagram, int timeout_ms) {
    pollfd p[3];
    for (int i = 0; i < 3; ++i) p[i] = {link->sockets[i], POLLIN, 0};
    // A poll error is reported like a timeout: both give false and leave the datagram untouched.
    if (poll(p, 3, timeout_ms) <= 0) return false;
    // One datagram is taken per call, with the lower slot first when several are ready. The others
    // stay queued in their sockets, so arrival order between different ports is not kept.
    for (int i = 0; i < 3; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is not cut
        // short.
        uint8_t buffer[65536];
        ssize_t got = recv(link->sockets[i], buffer, sizeof buffer, 0);
        if (got < 0) continue;
        datagram->port = LINK_PORTS[i];
        datagram->bytes.assign(buffer, buffer + got);
        return true;
    }
    return false;
}

void chain_air_forward(chain_air_link *link, int port, const uint8_t *bytes, size_t length) {
    // Ports outside the link are ignored without an error.
    if (port_slot(port) < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent = sendto(link->ground_socket, bytes, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    (void)sent;  // the link drops what does not fit, as UDP does
}

bool chain_air_next_batch(chain_air_link *link, chain_datagram *batch, int timeout_ms, int *status_seen) {
    // One deadline covers the whole call, so a steady flow of other datagrams cannot extend it.
    // With 100 ms allowed and a 7655 datagram passed on after 30 ms, the next wait is at most 70
    // ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        if (!chain_air_receive(link, batch, left)) return false;
        // The batch goes to the caller without being forwarded; unless the caller passes it to
        // chain_air_forward, the ground side does not get it.
        if (batch->port == 7654) return true;
        if (batch->port == 7655 && status_seen != nullptr) ++*status_seen;
        chain_air_forward(link, batch->port, batch->bytes.data(), batch->bytes.size());
    }
}

// ---- processes -----------------------------------------------------------

bool chain_spawn(chain_process *child, const std::string &program, const std::vector<std::string> &args,
                 const std::string &output_path, const chain_spawn_options &options) {
    std::vector<std::string> argv = emulator();
    const bool emulated = !argv.empty();
    std::string preload = std::string("LD_PRELOAD=") + CHAIN_OVERLAY_LIBRARY;
    // Under the emulator, a preload in the ordinary environment would also apply to the emulator,
    // which is a host program. The -E option sets the variable for the emulated program instead,
    // and must come before the program's name.
    if (options.preload_overlay && emulated) {
        argv.push_back("-E");
        argv.push_back(preload);
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        // Inherited values are dropped so that the settings chosen below are the ones the child
        // sees.
        if (strncmp(*e, "LD_PRELOAD=", 11) == 0 || strncmp(*e, "ASAN_OPTIONS=", 13) == 0) continue;
        env.push_back(*e);
    }
    // A sanitized library preloaded after the sanitizer runtime is fine here;
    // leaks stay checked except in the GUI process, whose library never shuts down.
    env.push_back(options.preload_overlay ? "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
                                          : "ASAN_OPTIONS=verify_asan_link_order=0");
    if (options.preload_overlay && !emulated) env.push_back(preload);
    env.insert(env.end(), options.env.begin(), options.env.end());

    // Everything the child needs is built before fork: the test process has threads.
    std::vector<char *> c_argv, c_env;
    for (std::string &a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    for (std::string &e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    // Truncated at each start, so line searches do not find output of an earlier run in the same
    // file.
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    int in[2] = {-1, -1};
    // Both pipe ends close on exec. The child keeps just its copy on descriptor 0, and closing the
    // parent's write end then gives it end of file.
    if (options.with_stdin && pipe2(in, O_CLOEXEC) != 0) {
        close(out);
        return false;
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);

    process_guard_install();
    // Taken before the fork: if the parent died early, asking for the parent's id in the child
    // could name another process.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit so that it does not run the parent's exit handlers or flush
        // its stdio buffers. Status 126 means the setup failed, 127 that the program could not be
        // executed.
        if (!process_guard_in_child(parent)) _exit(126);
        if (options.net_fd >= 0 && setns(options.net_fd, CLONE_NEWNET) != 0) _exit(126);
        if (options.with_stdin) dup2(in[0], 0);
        // The copies made by dup2 do not inherit close-on-exec, so they survive the exec while the
        // original descriptor goes away.
        dup2(out, 1);
        dup2(out, 2);
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across exec, and so does the resource limit, so both
            // reach the program under test.
            signal(SIGXFSZ, SIG_IGN);  // write errors instead of death, as on a full card
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execvpe(c_argv[0], c_argv.data(), c_env.data());
        _exit(127);
    }
    process_guard_adopt(pid);
    close(out);
    if (options.with_stdin) {
        close(in[0]);
        child->stdin_fd = in[1];
    }
    child->pid = pid;
    child->output_path = output_path;
    return pid > 0;
}

// Polls every 5 ms without blocking. On success the child is reaped, its stdin pipe is closed and
// pid becomes -1, so a second call returns false. On timeout the child is left as it was and can
// be waited for again.
bool chain_wait(chain_process *child, int timeout_ms, int *status) {
    if (child->pid <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Checked before the deadline, so even a timeout of 0 notices a child that has already
        // ended.
        pid_t done = waitpid(child->pid, status, WNOHANG);
        if (done == child->pid) {
            process_guard_end_group(child->pid);
            child->pid = -1;
            if (child->stdin_fd >= 0) close(child->stdin_fd);
            child->stdin_fd = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int chain_stop(chain_process *child, int sig, int timeout_ms) {
    // This check matters beyond tidiness: kill with a pid of -1 would signal every process the
    // caller is allowed to signal.
    if (child->pid <= 0) return -1;
    kill(child->pid, sig);
    int status = 0;
    if (chain_wait(child, timeout_ms, &status)) return status;
    kill(child->pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is there to reap the child. The result is still -1,
    // telling the caller that the requested signal was not enough.
    chain_wait(child, 10000, &status);
    return -1;
}

// Needs a child started with_stdin. Write errors are ignored, so a lost command shows up as a
// missing reply.
void chain_send_line(chain_process *child, const std::string &line) {
    std::string text = line + "\n";
    ssize_t ignored = write(child->stdin_fd, text.data(), text.size());
    (void)ignored;
}

bool chain_emulated() { return !emulator().empty(); }

int chain_ms(int ms) {
    // The factors multiply: 200 ms becomes 1000 ms emulated, 400 ms sanitized and 2000 ms with
    // both.
    int factor = emulator().empty() ? 1 : 5;
#if defined(__SANITIZE_ADDRESS__)
    factor *= 2;
#endif
    return ms * factor;
}

// The predicate is tested before the clock, so it runs at least once even with a timeout of 0,
// then about every 10 ms.
bool chain_wait_until(bool (*predicate)(void *), void *user, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (predicate(user)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

long chain_rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // strtol skips the blanks after the six characters of the label and stops at the unit. A
    // process without this line, such as a zombie, gives -1.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int chain_fd_count(pid_t pid) {
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    // The entries "." and ".." are skipped. When a process counts its own descriptors, the one
    // opened here for the directory is included.
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

long chain_cpu_ticks(pid_t pid) {
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain spaces or parentheses, so
    // fields are counted from the last one. In "7 (a) b) S 1", reading starts at "S", which is
    // field 3.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    long utime = -1, stime = -1;
    // Fields after the name: state is the 3rd field of the line, utime the 14th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = strtol(field.c_str(), nullptr, 10);
        if (i == 15) stime = strtol(field.c_str(), nullptr, 10);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

std::string chain_skyrelay() { return CHAIN_SKYRELAY; }
std::string chain_fc_sim() { return CHAIN_FC_SIM; }
std::string chain_goggles_sim() { return CHAIN_GOGGLES_SIM; }

// ---- screens ---------------------------------------------------------------

namespace {

// The handlers take no user pointer, so the target decoder is passed through this global. Two
// feeds must therefore not run at the same time.
screen_decoder *decoding = nullptr;  // the decoder a feed is running for

void decode_write(uint8_t column, uint8_t row, uint16_t code) {
    // Positions come from the byte stream, so those outside the map are dropped before they can
    // index past the cells.
    if (column < CHARACTER_MAP_COLUMNS && row < CHARACTER_MAP_ROWS)
        decoding->working.cells[character_map_index(column, row)] = code;
}
void decode_clear() { decoding->working = character_map{}; }
// Stores a copy and leaves the working map alone, so a following draw without a clear builds on
// the same content.
void decode_draw() { decoding->screens.push_back(decoding->working); }
// The goggles clear their map on an options message too.
void decode_options(uint8_t, uint8_t) { decoding->working = character_map{}; }

const displayport_handlers decode_handlers = {
    .write_character = decode_write, .clear_screen = decode_clear, .draw_complete = decode_draw, .set_options = decode_options};

void decode_message(msp_message *message) {
    displayport_process_message(const_cast<displayport_handlers *>(&decode_handlers), message);
}

}  // namespace

// Parser state and working map live in the decoder between calls, so a message may be split at any
// byte. Finished screens are appended, and removing them is up to the caller.
void screen_decoder_feed(screen_decoder *decoder, const uint8_t *bytes, size_t length) {
    decoder->parser.callback = decode_message;
    decoding = decoder;
    for (size_t i = 0; i < length; ++i) msp_process_data(&decoder->parser, bytes[i]);
    decoding = nullptr;
}

void screen_log_update(screen_log *log) {
    int fd = open(log->path.c_str(), O_RDONLY | O_CLOEXEC);
    // A log that does not exist yet counts as having nothing new; a later call tries again.
    if (fd < 0) return;
    uint8_t buffer[65536];
    for (;;) {
        // Reading resumes at the saved offset, so each byte is decoded once. If the log ends in
        // the middle of a message, the parser holds that part until the next update.
        ssize_t got = pread(fd, buffer, sizeof buffer, log->offset);
        if (got <= 0) break;
        log->offset += got;
        screen_decoder_feed(&log->decoder, buffer, static_cast<size_t>(got));
        for (const character_map &s : log->decoder.screens) {
            log->screens.push_back(s);
            ++log->total;
            // The oldest screen goes first. The total keeps counting, so it can exceed the number
            // of screens held.
            if (log->screens.size() > log->keep) log->screens.pop_front();
        }
        log->decoder.screens.clear();
    }
    close(fd);
}

namespace {

// Shared between the OSD loop's thread, which adds frames, and the test, which takes them; the
// lock guards every other field. The capacity starts at 0, so nothing is queued before
// frame_watch_start.
struct watch_state {
    std::mutex lock;
    std::deque<seen_frame> frames;
    size_t capacity = 0;
    uint64_t count = 0;
    uint64_t dropped = 0;
};

watch_state &watch() {
    static watch_state *w = new watch_state;  // outlives the loop thread
    return *w;
}

// Reads a pushed frame back into codes. The test fonts carry their glyph
// number and page in every pixel, so each box names its glyph by its first
// pixel and is then checked whole against that glyph: a torn, shifted or
// foreign box reads as unmatched. (One comparison per box keeps this fast
// enough for the emulated builds.)
std::vector<uint16_t> read_cells(const uint8_t *pixels, const display_mode *mode) {
    std::vector<uint16_t> cells(CHARACTER_MAP_CELLS, 0);
    const int w = mode->glyph_width, h = mode->glyph_height;
    const int hd = w == SD_GLYPH_WIDTH ? 0 : 1;
    for (int cx = 0; cx < mode->columns && cx < CHARACTER_MAP_COLUMNS; ++cx)
        for (int cy = 0; cy < mode->rows && cy < CHARACTER_MAP_ROWS; ++cy) {
            const int left = mode->x_offset + cx * w, top = mode->y_offset + cy * h;
            // A box that would reach past the framebuffer is not read, and its cell stays 0, the
            // same as an empty one.
            if (left + w > FRAMEBUFFER_WIDTH || top + h > FRAMEBUFFER_HEIGHT) continue;
            const uint8_t *first = pixels + (static_cast<size_t>(top) * FRAMEBUFFER_WIDTH + left) * 4;
            // A pixel with all four bytes 0xFF marks an empty box, and every other pixel of the
            // box must then be the same.
            const bool blank = first[0] == 0xFF && first[1] == 0xFF && first[2] == 0xFF && first[3] == 0xFF;
            // The third byte is the glyph and the top bit of the second is the page. With a second
            // byte of 0x80 and a third of 65, the page is 1 and the cell becomes 256 + 65 = 321.
            const int glyph = first[2], page = first[1] >> 7;
            bool whole = true;
            for (int y = 0; y < h && whole; ++y) {
                const uint8_t *row = pixels + (static_cast<size_t>(top + y) * FRAMEBUFFER_WIDTH + left) * 4;
                for (int x = 0; x < w && whole; ++x) {
                    const uint8_t *p = row + x * 4;
                    if (blank) {
                        whole = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
                    } else {
                        uint8_t expected[4];
                        loop_harness_framebuffer_pixel(hd, page, glyph, x, y, expected);
                        whole = memcmp(p, expected, 4) == 0;
                    }
                }
            }
            cells[character_map_index(cx, cy)] =
                !whole ? LOOP_HARNESS_UNMATCHED : blank ? 0 : static_cast<uint16_t>(page * 256 + glyph);
        }
    return cells;
}

// Runs on the OSD loop's thread at each push, so current_mode is the mode of
// this very frame.
void on_push(int plane, const uint8_t *pixels, int, void *) {
    if (plane != LOOP_HARNESS_PLANE) return;
    watch_state &w = watch();
    const display_mode *mode = osd_service.current_mode;
    // Without a mode or glyph size there is no grid to read, so the push is neither queued nor
    // counted.
    if (mode == nullptr || mode->glyph_width == 0 || mode->glyph_height == 0) return;
    seen_frame frame;
    frame.columns = mode->columns;
    frame.rows = mode->rows;
    frame.cells = read_cells(pixels, mode);
    for (uint16_t c : frame.cells) frame.unmatched += c == LOOP_HARNESS_UNMATCHED;
    // Taken after the slow pixel comparison, so the test thread is not held up while a frame is
    // read.
    std::lock_guard<std::mutex> guard(w.lock);
    // Numbered before the capacity check, so dropped frames leave gaps in the numbers. A full
    // queue keeps its older frames and drops the new one.
    frame.number = ++w.count;
    if (w.frames.size() >= w.capacity) {
        ++w.dropped;
        return;
    }
    w.frames.push_back(std::move(frame));
}

// What the renderer shows for a code: empty, or a glyph of page 0 or 1.
uint16_t shown_code(uint16_t code) {
    if (code == 0) return 0;
    // Codes above 255 fold onto page 1, matching the 0 to 511 range read_cells can produce: 300
    // stays 300, while 600 becomes 256 + 88 = 344.
    return code > 255 ? static_cast<uint16_t>(256 + (code & 255)) : code;
}

}  // namespace

void frame_watch_start(size_t capacity) {
    {
        std::lock_guard<std::mutex> guard(watch().lock);
        // Set before the observer is installed, so the first push already finds room. Frames and
        // counters from an earlier start are not reset.
        watch().capacity = capacity;
    }
    hal_stub_set_push_observer(on_push, nullptr);
}

// Hands over the queued frames, oldest first, and empties the queue, which makes room for new
// ones. The counters are not touched.
std::vector<seen_frame> frame_watch_take() {
    std::lock_guard<std::mutex> guard(watch().lock);
    std::vector<seen_frame> out(std::make_move_iterator(watch().frames.begin()),
                                std::make_move_iterator(watch().frames.end()));
    watch().frames.clear();
    return out;
}

uint64_t frame_watch_count() {
    std::lock_guard<std::mutex> guard(watch().lock);
    return watch().count;
}

uint64_t frame_watch_dropped() {
    std::lock_guard<std::mutex> guard(watch().lock);
    return watch().dropped;
}

bool frame_shows(const seen_frame &frame, const character_map &screen) {
    // One unmatched box rejects the whole frame, so a torn picture does not pass, even if the
    // damage lies where the screen is empty.
    if (frame.unmatched != 0 || frame.cells.size() != CHARACTER_MAP_CELLS) return false;
    // Cells of the screen outside the frame's grid are not compared: a smaller display mode can
    // match although it leaves out part of the screen.
    for (int x = 0; x < frame.columns && x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < frame.rows && y < CHARACTER_MAP_ROWS; ++y) {
            int i = character_map_index(x, y);
            if (frame.cells[i] != shown_code(screen.cells[i])) return false;
        }
    return true;
}

bool frame_shows_any(const seen_frame &frame, const std::deque<character_map> &screens) {
    for (auto s = screens.rbegin(); s != screens.rend(); ++s)
        if (frame_shows(frame, *s)) return true;
    return false;
}

std::string frame_difference(const seen_frame &frame, const character_map &screen) {
    std::ostringstream text;
    text << "frame " << frame.number << " (" << frame.columns << " x " << frame.rows << ", " << frame.unmatched
         << " unmatched):";
    // Stops after eight differences to keep the message short. Codes are printed as the renderer
    // shows them, so they can differ from those in the stream.
    int shown = 0;
    for (int x = 0; x < frame.columns && shown < 8; ++x)
        for (int y = 0; y < frame.rows && shown < 8; ++y) {
            int i = character_map_index(x, y);
            if (i >= static_cast<int>(frame.cells.size())) continue;
            if (frame.cells[i] != shown_code(screen.cells[i])) {
                text << " (" << x << "," << y << ") " << frame.cells[i] << " != " << shown_code(screen.cells[i]);
                ++shown;
            }
        }
    return text.str();
}

bool chain_ground_settle(chain_air_link *link, int timeout_ms) {
    // Text of page 1 with a number of its own: no flight controller screen.
    static int settles = 0;
    // The number changes with each call, so a frame still showing an earlier marker is not taken
    // for this one.
    const std::string text = "SETTLE " + std::to_string(++settles);
    std::vector<uint8_t> datagram;
    auto add_frame = [&](const std::vector<uint8_t> &payload) {
        uint8_t frame[MSP_MAX_FRAME];
        construct_msp_command(frame, MSP_DISPLAYPORT, payload.data(), static_cast<uint8_t>(payload.size()),
                              MSP_DIRECTION_REPLY);
        datagram.insert(datagram.end(), frame, frame + payload.size() + MSP_FRAME_OVERHEAD);
    };
    add_frame({MSP_DP_CLEAR_SCREEN});
    std::vector<uint8_t> write = {MSP_DP_WRITE_STRING, 2, 2, 1};
    write.insert(write.end(), text.begin(), text.end());
    add_frame(write);
    add_frame({MSP_DP_DRAW_SCREEN});
    screen_decoder decoder;
    // Running the marker through the same decoder gives the expected map without building it by
    // hand, and confirms that the three messages yield exactly one screen.
    screen_decoder_feed(&decoder, datagram.data(), datagram.size());
    if (decoder.screens.size() != 1) return false;
    const character_map marker = decoder.screens.back();

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        chain_air_forward(link, 7654, datagram.data(), datagram.size());
        auto resend_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < resend_at) {
            // Takes frames out of the watch while looking, so callers must collect any they still
            // need beforehand. Without a started watch nothing arrives here and the call times
            // out.
            for (const seen_frame &frame : frame_watch_take())
                if (frame_shows(frame, marker)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

namespace {

// The first line at or after byte `from` of the output that starts with prefix.
std::string line_after(const std::string &output, size_t from, const std::string &prefix) {
    // Backs up to the start of a line. If from is just past a newline, the search begins at from;
    // if it falls inside a line, that line is examined from its beginning. In "ab\ncd\n", from 3
    // and from 4 both start at "cd".
    size_t at = output.rfind('\n', from == 0 ? 0 : from - 1);
    at = (at == std::string::npos || from == 0) ? 0 : at + 1;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) return "";  // not finished yet
        if (output.compare(at, prefix.size(), prefix) == 0) return output.substr(at, end - at);
        at = end + 1;
    }
    return "";
}

// Reads the whole output file again on each pass, about every 10 ms, so a line still being written
// is picked up once its newline is there.
std::string wait_line_from(chain_process *child, size_t from, const std::string &prefix, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string found = line_after(read_text_file(child->output_path), from, prefix);
        if (!found.empty()) return found;
        if (std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string chain_command(chain_process *child, const std::string &line, const std::string &reply_prefix,
                          int timeout_ms) {
    // Measured before the command is sent; measured afterwards, a fast reply could already lie
    // before this point and be missed.
    size_t from = read_text_file(child->output_path).size();
    chain_send_line(child, line);
    return wait_line_from(child, from, reply_prefix, timeout_ms);
}

std::string chain_wait_line(chain_process *child, const std::string &prefix, int timeout_ms) {
    // Starting at byte 0 also finds lines printed before the call, and repeated calls with one
    // prefix return the same first match.
    return wait_line_from(child, 0, prefix, timeout_ms);
}
