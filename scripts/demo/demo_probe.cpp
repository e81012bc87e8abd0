// SPDX-License-Identifier: GPL-3.0-or-later
// demo_probe.so: preloaded into the demo's programs to count and time what
// crosses between them, without changing any of them.
//
// With VARNEL_DEMO_PROBE_LOG=FILE set, the process appends one line per event
// to FILE (one write per line, O_APPEND, so lines never interleave):
//   draw NS            a DisplayPort draw-screen frame (7 bytes) written to a
//                      terminal (the flight controller's line), timed just
//                      before the write
//   send PORT NS LEN   a datagram written or sent on a connected UDP socket
//   recv PORT NS LEN   a datagram received on a UDP socket bound to PORT
//   push PLANE NS      a frame accepted by the HAL stand-in (goggles only)
// NS is CLOCK_MONOTONIC in nanoseconds: one clock for every process on the
// host, so times of different processes can be subtracted.
// Without the variable the probe only forwards calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// By a relative path: demo.sh builds this file with a plain compiler command.
#include "../../tools/files/preload_next.h"

namespace {

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*send_fn)(int, const void *, size_t, int);
typedef ssize_t (*sendto_fn)(int, const void *, size_t, int, const sockaddr *, socklen_t);
typedef ssize_t (*recv_fn)(int, void *, size_t, int);
typedef ssize_t (*recvfrom_fn)(int, void *, size_t, int, sockaddr *, socklen_t *);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef void (*push_observer)(int plane, const uint8_t *pixels, int buffer_index, void *user);
typedef void (*set_observer_fn)(push_observer observer, void *user);

preload_channel probe_log;  // off when the variable is not set

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int probe_fd() {
    return preload_channel_fd(&probe_log, [] {
        const char *path = getenv("VARNEL_DEMO_PROBE_LOG");
        if (path == nullptr || path[0] == '\0') return -1;
        return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    });
}

// Writes one line through the real write, so the probe never sees itself.
__attribute__((format(printf, 1, 2))) void log_line(const char *format, ...) {
    int fd = probe_fd();
    if (fd < 0) return;
    char line[96];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length <= 0 || length >= static_cast<int>(sizeof line)) return;
    static write_fn real_write = preload_next<write_fn>("write");
    if (real_write != nullptr) (void)!real_write(fd, line, static_cast<size_t>(length));
}

// The port of a UDP socket's peer (connected) or of its own address (bound);
// 0 when fd is not an IPv4 datagram socket.
int udp_port(int fd, bool peer) {
    int type = 0;
    socklen_t type_size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_DGRAM) return 0;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int result = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size)
                      : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    if (result != 0 || address.sin_family != AF_INET) return 0;
    return ntohs(address.sin_port);
}

// The kind of file fd is (S_IFSOCK, S_IFCHR, ...), 0 when unknown.
unsigned file_kind(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

bool is_draw_screen(const void *data, size_t length) {
    static const uint8_t draw[5] = {'$', 'M', '>', 1, 182};
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    return length == 7 && memcmp(bytes, draw, sizeof draw) == 0 && bytes[5] == 4;
}

void note_send(int fd, ssize_t sent, int64_t at) {
    if (sent <= 0) return;
    int port = udp_port(fd, true);
    if (port != 0) log_line("send %d %lld %zd\n", port, static_cast<long long>(at), sent);
}

void note_receive(int fd, ssize_t got) {
    if (got <= 0 || probe_fd() < 0) return;
    int64_t at = now_ns();
    int port = udp_port(fd, false);
    if (port != 0) log_line("recv %d %lld %zd\n", port, static_cast<long long>(at), got);
}

void on_push(int plane, const uint8_t *, int, void *) { log_line("push %d %lld\n", plane, static_cast<long long>(now_ns())); }

// Runs at load in each process the demo starts; only the goggles simulator
// has the HAL stand-in, whose push observer gives the push times.
__attribute__((constructor)) void probe_start() {
    if (probe_fd() < 0) return;
    set_observer_fn set_observer = reinterpret_cast<set_observer_fn>(dlsym(RTLD_DEFAULT, "hal_stub_set_push_observer"));
    if (set_observer != nullptr) set_observer(on_push, nullptr);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t length) {
    static write_fn real_write = preload_next<write_fn>("write");
    if (probe_fd() < 0) return preload_call(real_write, fd, data, length);
    int64_t at = now_ns();
    unsigned kind = file_kind(fd);
    ssize_t written = preload_call(real_write, fd, data, length);
    if (kind == S_IFSOCK)
        note_send(fd, written, at);
    else if (kind == S_IFCHR && written == static_cast<ssize_t>(length) && is_draw_screen(data, length))
        log_line("draw %lld\n", static_cast<long long>(at));
    return written;
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void *data, size_t length, int flags) {
    static send_fn real_send = preload_next<send_fn>("send");
    int64_t at = now_ns();
    ssize_t sent = preload_call(real_send, fd, data, length, flags);
    if (probe_fd() >= 0) note_send(fd, sent, at);
    return sent;
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void *data, size_t length, int flags,
                                                      const sockaddr *to, socklen_t to_length) {
    static sendto_fn real_sendto = preload_next<sendto_fn>("sendto");
    int64_t at = now_ns();
    ssize_t sent = preload_call(real_sendto, fd, data, length, flags, to, to_length);
    if (probe_fd() >= 0 && to == nullptr) note_send(fd, sent, at);
    return sent;
}

__attribute__((visibility("default"))) ssize_t recv(int fd, void *data, size_t length, int flags) {
    static recv_fn real_recv = preload_next<recv_fn>("recv");
    ssize_t got = preload_call(real_recv, fd, data, length, flags);
    note_receive(fd, got);
    return got;
}

__attribute__((visibility("default"))) ssize_t recvfrom(int fd, void *data, size_t length, int flags, sockaddr *from,
                                                        socklen_t *from_length) {
    static recvfrom_fn real_recvfrom = preload_next<recvfrom_fn>("recvfrom");
    ssize_t got = preload_call(real_recvfrom, fd, data, length, flags, from, from_length);
    note_receive(fd, got);
    return got;
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *data, size_t length) {
    static read_fn real_read = preload_next<read_fn>("read");
    ssize_t got = preload_call(real_read, fd, data, length);
    if (got > 0 && probe_fd() >= 0 && file_kind(fd) == S_IFSOCK) note_receive(fd, got);
    return got;
}

}  // extern "C"
