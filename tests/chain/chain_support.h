// SPDX-License-Identifier: GPL-3.0-or-later
// The whole chain in one test: fc_sim on a pseudo-terminal, skyrelay as a
// process, a fault proxy between the relay's datagrams and the goggles, and
// the goggles' OSD loop (in-process through the loop harness, or the goggles
// simulator as a process). Screens the flight controller drew are read back
// from fc_sim's frame log and compared with the frames the goggles pushed.
//
// Network layout: the test process and the goggles live in a network
// namespace of their own ("ground"); the relay runs in a second one ("air")
// whose loopback ports 7654-7656 belong to the proxy. The proxy holds sockets
// of both namespaces, so the relay's fixed ports and the library's fixed
// ports never meet, and the relay still sends to 127.0.0.1 as on a device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/msp.h"
#include "tests/common/test_files.h"

// ---- namespaces ----------------------------------------------------------

// Moves the calling process into a fresh network namespace with loopback up.
// False (errno kept) when the process may not do that.
bool chain_enter_private_network();

// The air side of the link: a network namespace with loopback up, and the
// proxy's three sockets bound there to 7654, 7655 and 7656. The caller stays
// in its own namespace.
struct chain_air_link {
    int net_fd = -1;           // the air namespace, for processes started in it
    int sockets[3] = {-1, -1, -1};  // 7654, 7655, 7656 in the air namespace
    int ground_socket = -1;    // unbound, in the caller's namespace
};
bool chain_air_open(chain_air_link *link);
void chain_air_close(chain_air_link *link);

struct chain_datagram {
    int port = 0;
    std::vector<uint8_t> bytes;
};

// Waits up to timeout_ms for a datagram from the relay on any of the three ports.
bool chain_air_receive(chain_air_link *link, chain_datagram *datagram, int timeout_ms);
// Sends a datagram (possibly altered) on to 127.0.0.1:port on the ground side.
void chain_air_forward(chain_air_link *link, int port, const uint8_t *bytes, size_t length);
// Forwards 7655 and 7656 datagrams as they come and returns the next 7654
// datagram, unforwarded. status_seen counts the 7655 datagrams passed.
bool chain_air_next_batch(chain_air_link *link, chain_datagram *batch, int timeout_ms, int *status_seen = nullptr);

// ---- processes -----------------------------------------------------------

struct chain_process {
    pid_t pid = -1;
    std::string output_path;  // stdout and stderr
    int stdin_fd = -1;        // write end of the child's stdin when asked for
};

struct chain_spawn_options {
    int net_fd = -1;                   // network namespace to start in, -1: the caller's
    std::vector<std::string> env;      // extra NAME=value settings
    bool preload_overlay = false;      // LD_PRELOAD the overlay library
    bool with_stdin = false;           // a pipe to the child's stdin
    long file_size_limit = -1;         // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1: none
};

// Starts program with args (through the emulator in cross builds).
bool chain_spawn(chain_process *child, const std::string &program, const std::vector<std::string> &args,
                 const std::string &output_path, const chain_spawn_options &options = {});
// Waits up to timeout_ms; true with the wait status once it ended.
bool chain_wait(chain_process *child, int timeout_ms, int *status);
// Sends sig and waits; kills it when it does not end. The wait status, or -1.
int chain_stop(chain_process *child, int sig, int timeout_ms);
void chain_send_line(chain_process *child, const std::string &line);

// Timeouts stretched for emulated and sanitized runs.
int chain_ms(int ms);
// True when the programs run under an emulator (the cross build's qemu-arm).
bool chain_emulated();
bool chain_wait_until(bool (*predicate)(void *), void *user, int timeout_ms);
// Resident set size of a process in KiB from /proc, -1 when unknown.
long chain_rss_kib(pid_t pid);
// Open descriptors of a process, -1 when unknown.
int chain_fd_count(pid_t pid);
// User plus system CPU time of a process in clock ticks, -1 when unknown.
long chain_cpu_ticks(pid_t pid);

// Paths of the programs under test.
std::string chain_skyrelay();
std::string chain_fc_sim();
std::string chain_goggles_sim();

// ---- screens ---------------------------------------------------------------

// The screens of a DisplayPort byte stream: each draw-screen message takes a
// snapshot of the map that clear-screen, write-string and options built.
struct screen_decoder {
    msp_parser parser{};
    character_map working{};
    std::vector<character_map> screens;
};
void screen_decoder_feed(screen_decoder *decoder, const uint8_t *bytes, size_t length);

// fc_sim's frame log, read as it grows; keeps at most `keep` latest screens.
struct screen_log {
    std::string path;
    off_t offset = 0;
    size_t keep = 100000;
    uint64_t total = 0;  // screens seen in all
    screen_decoder decoder;
    std::deque<character_map> screens;
};
void screen_log_update(screen_log *log);

// A frame the goggles pushed, read back into character codes in the display
// mode it was drawn in.
struct seen_frame {
    uint64_t number = 0;  // 1 for the first frame watched
    int columns = 0;
    int rows = 0;
    int unmatched = 0;    // boxes that match no glyph of the mode's fonts
    std::vector<uint16_t> cells;
};

// Watches the pushes of the in-process OSD loop: each one is read back on the
// loop's thread and queued (at most `capacity` frames are held; the rest are
// counted as dropped).
void frame_watch_start(size_t capacity);
std::vector<seen_frame> frame_watch_take();
uint64_t frame_watch_count();
uint64_t frame_watch_dropped();

// True when the frame shows exactly the screen within the frame's grid.
bool frame_shows(const seen_frame &frame, const character_map &screen);
// True when the frame shows one of the screens (searched from the newest).
bool frame_shows_any(const seen_frame &frame, const std::deque<character_map> &screens);
// Text of the first differing cells, for failure messages.
std::string frame_difference(const seen_frame &frame, const character_map &screen);

// Makes sure the in-process OSD loop has taken in everything sent to it
// before: sends it a screen no flight controller draws on 7654, again every
// half second (a cut frame left in its parser may spoil one), until a watched
// frame shows it. The socket keeps order, so nothing older is left in it, and
// frames shown until then are taken out of the watch. False on timeout.
bool chain_ground_settle(chain_air_link *link, int timeout_ms);

// ---- the goggles simulator as a process ------------------------------------

// Sends a command line to a child started with_stdin and waits for the first
// output line after it that starts with reply_prefix; "" on timeout.
std::string chain_command(chain_process *child, const std::string &line, const std::string &reply_prefix,
                          int timeout_ms);
// Waits for an output line starting with prefix anywhere in the output.
std::string chain_wait_line(chain_process *child, const std::string &prefix, int timeout_ms);
