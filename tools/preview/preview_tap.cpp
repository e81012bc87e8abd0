// SPDX-License-Identifier: GPL-3.0-or-later
// libvarnel_preview_tap.so: preloaded into skyrelay by varnel-preview, so the
// preview learns what the relay sends and hears (whether any OSD arrives,
// the air status fields, the display resolution, the flight controller's
// identity and its own screens) without a second receiver on the goggles'
// ports. It copies, to the Unix datagram socket named by VARNEL_PREVIEW_TAP:
//   - every datagram written on a UDP socket connected to port 7654, 7655 or
//     7656, tagged with that port;
//   - every read from the flight controller's serial line, tagged with port 0
//     (TAP_SERIAL_PORT).
// Each copy is: port (2 bytes big-endian), CLOCK_MONOTONIC nanoseconds of
// the start of the send, or of the read's end (8 bytes little-endian), the
// bytes. Copies are sent
// without blocking and dropped when the preview is behind; the relay's own
// reads and writes are untouched.
//
// The serial line is the character device the relay writes MSP requests to,
// or reads flight-controller frames from. Once it is known, the tap asks the
// flight controller for its firmware version (MSP_FC_VERSION, a read-only
// request the relay itself never sends) a few times, a second apart, until
// a reply is seen; the reply reaches the relay as an ordinary one. The
// request goes out between two of the relay's own transfers, never inside
// one. The preview's layout editor writes each of its requests to the
// relay's pseudo-terminal in one piece, which the relay passes on as it read
// it; one that the relay read in two pieces and this request landed between
// goes unanswered, and the editor sends it again.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/files/preload_next.h"
#include "tools/preview/preview_link.h"

namespace {

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*send_fn)(int, const void *, size_t, int);
typedef int (*close_fn)(int);

constexpr int TRACKED_FDS = 1024;
constexpr size_t MAX_COPY = 8192;
constexpr int VERSION_ASKS = 5;
constexpr int64_t VERSION_ASK_NS = 1000000000;
// Per descriptor: 0 not looked at yet, -1 nothing to copy, TAP_SERIAL_PORT
// (after the +1 below) the serial line, else the UDP port.
std::atomic<int> fd_kind[TRACKED_FDS];
constexpr int SERIAL_KIND = 1;  // stored as TAP_SERIAL_PORT + 1, so 0 keeps "not looked at"
preload_channel tap;
sockaddr_un tap_address;
std::atomic<int> version_asks{0};
std::atomic<int64_t> version_asked_ns{0};
std::atomic<bool> version_seen{false};

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int open_tap() {
    return preload_channel_fd(&tap, [] {
        const char *path = getenv("VARNEL_PREVIEW_TAP");
        if (path == nullptr || strlen(path) >= sizeof tap_address.sun_path) return -1;
        memset(&tap_address, 0, sizeof tap_address);
        tap_address.sun_family = AF_UNIX;
        strcpy(tap_address.sun_path, path);
        return socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    });
}

// The UDP port a connected datagram socket sends to, when it is one of the
// link's; -1 otherwise.
int udp_port_of(int fd) {
    int type = 0;
    socklen_t type_size = sizeof type;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_DGRAM &&
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size) == 0 && peer.sin_family == AF_INET) {
        int p = ntohs(peer.sin_port);
        if (p >= 7654 && p <= 7656) return p;
    }
    return -1;
}

bool is_character_device(int fd) {
    struct stat about {};
    return fstat(fd, &about) == 0 && S_ISCHR(about.st_mode);
}

bool has(const void *data, size_t size, const char *needle, size_t needle_size) {
    return size >= needle_size && memmem(data, size, needle, needle_size) != nullptr;
}

// What fd carries, looked at once per descriptor (until it is closed). A
// character device becomes the serial line on the first MSP frame in the
// right direction (requests out, replies in).
int kind_of(int fd, const void *data, size_t size, bool outgoing) {
    if (fd < 0 || fd >= TRACKED_FDS) return -1;
    int known = fd_kind[fd].load(std::memory_order_relaxed);
    if (known != 0) return known;
    int saved = errno;
    int kind = -1;
    int port = udp_port_of(fd);
    if (port > 0) {
        kind = port + 1;
    } else if (is_character_device(fd)) {
        if (!has(data, size, outgoing ? "$M<" : "$M>", 3)) {
            errno = saved;
            return 0;  // not decided yet: look again at the next transfer
        }
        kind = SERIAL_KIND;
    }
    errno = saved;
    fd_kind[fd].store(kind, std::memory_order_relaxed);
    return kind;
}

void copy_out(int port, const void *data, size_t size, int64_t at) {
    if (size == 0 || size > MAX_COPY) return;
    int fd = open_tap();
    if (fd < 0) return;
    uint8_t copy[TAP_HEADER_BYTES + MAX_COPY];
    copy[0] = static_cast<uint8_t>(port >> 8);
    copy[1] = static_cast<uint8_t>(port);
    for (int i = 0; i < 8; ++i) copy[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(at) >> (8 * i));
    memcpy(copy + TAP_HEADER_BYTES, data, size);
    int saved = errno;
    sendto(fd, copy, TAP_HEADER_BYTES + size, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&tap_address), sizeof tap_address);
    errno = saved;
}

// On the serial line, while no version reply was seen: one request a second,
// a few times at most.
void ask_version(int fd, int64_t at) {
    if (version_seen.load(std::memory_order_relaxed) || version_asks.load(std::memory_order_relaxed) >= VERSION_ASKS) return;
    int64_t last = version_asked_ns.load(std::memory_order_relaxed);
    if (last != 0 && at - last < VERSION_ASK_NS) return;
    if (!version_asked_ns.compare_exchange_strong(last, at)) return;
    version_asks.fetch_add(1, std::memory_order_relaxed);
    static const uint8_t request[] = {'$', 'M', '<', 0, 3, 3};  // MSP_FC_VERSION, no payload
    static write_fn real_write = preload_next<write_fn>("write");
    int saved = errno;
    if (real_write != nullptr) (void)!real_write(fd, request, sizeof request);
    errno = saved;
}

// at: when the write began. Taken after it, the time may come after the
// goggles have already shown the datagram, which then counts the next frame
// as its own.
void after_write(int fd, const void *data, ssize_t written, int64_t at) {
    if (written <= 0) return;
    int kind = kind_of(fd, data, static_cast<size_t>(written), true);
    if (kind > SERIAL_KIND) copy_out(kind - 1, data, static_cast<size_t>(written), at);
}

void after_read(int fd, const void *data, ssize_t got) {
    if (got <= 0) return;
    if (kind_of(fd, data, static_cast<size_t>(got), false) != SERIAL_KIND) return;
    int64_t at = now_ns();
    static const char version_reply[] = {'$', 'M', '>', 3, 3};
    if (has(data, static_cast<size_t>(got), version_reply, sizeof version_reply)) version_seen.store(true);
    copy_out(TAP_SERIAL_PORT, data, static_cast<size_t>(got), at);
    ask_version(fd, at);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t length) {
    static write_fn real_write = preload_next<write_fn>("write");
    int64_t at = now_ns();
    ssize_t written = preload_call(real_write, fd, data, length);
    after_write(fd, data, written, at);
    return written;
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void *data, size_t length, int flags) {
    static send_fn real_send = preload_next<send_fn>("send");
    int64_t at = now_ns();
    ssize_t sent = preload_call(real_send, fd, data, length, flags);
    after_write(fd, data, sent, at);
    return sent;
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *data, size_t length) {
    static read_fn real_read = preload_next<read_fn>("read");
    ssize_t got = preload_call(real_read, fd, data, length);
    after_read(fd, data, got);
    return got;
}

__attribute__((visibility("default"))) int close(int fd) {
    static close_fn real_close = preload_next<close_fn>("close");
    if (fd >= 0 && fd < TRACKED_FDS) fd_kind[fd].store(0, std::memory_order_relaxed);
    return preload_call(real_close, fd);
}

}  // extern "C"
