// SPDX-License-Identifier: GPL-3.0-or-later
// relay_probe.so: preloaded into fc_sim and skyrelay by bench/relay_cpu.sh to
// time each OSD screen from the flight controller's write of its draw-screen
// frame to the relay's datagram, on one monotonic clock, and to count the
// relay's wake-ups. It changes nothing that either program does.
//
// VARNEL_RELAY_PROBE_LOG=FILE switches it on; VARNEL_RELAY_PROBE_ROLE says
// which side it is in:
//   fc     every terminal write is scanned for MSP frames; the DisplayPort
//          frames of one screen are hashed, and each draw-screen gives
//            d NS HASH     NS: just before the write that carried it
//   relay  each datagram written to a socket whose peer port is 7654 gives
//            s NS HASH POLLS   NS: just after the write; POLLS: poll and ppoll
//                              calls so far
// The relay's datagram is the screen's frames end to end, so the same HASH
// pairs a datagram with its draw-screen. Lines are kept in memory and written
// out in blocks (and at exit), so that the probe adds no system call per
// datagram to the process it measures.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef int (*close_fn)(int);
typedef int (*poll_fn)(pollfd *, nfds_t, int);
typedef int (*ppoll_fn)(pollfd *, nfds_t, const timespec *, const sigset_t *);

template <typename F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

enum role { OFF, FC, RELAY };
enum kind : uint8_t { UNKNOWN, OTHER, TERMINAL, DISPLAYPORT_SOCKET };

constexpr int MAX_FD = 1024;
constexpr size_t FLUSH_AT = 8192;

role probe_role = OFF;
int log_fd = -1;
kind kinds[MAX_FD];
uint64_t polls = 0;
char pending[FLUSH_AT + 128];
size_t pending_length = 0;

// The fc side's frame scanner: "$M>" size cmd payload checksum.
struct scanner {
    int state;  // 0-2: header bytes seen, 3: size, 4: cmd, 5: payload and checksum
    uint8_t frame[262];
    int length;
    int need;
    uint64_t hash;  // of the current screen's DisplayPort frames
} scan{0, {}, 0, 0, 1469598103934665603ULL};

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

uint64_t fnv1a(uint64_t hash, const uint8_t *bytes, size_t length) {
    for (size_t i = 0; i < length; i++) {
        hash ^= bytes[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

void flush_pending() {
    static write_fn real_write = real<write_fn>("write");
    if (log_fd >= 0 && pending_length > 0 && real_write != nullptr) (void)!real_write(log_fd, pending, pending_length);
    pending_length = 0;
}

void note(const char *line, int length) {
    if (length <= 0) return;
    memcpy(pending + pending_length, line, static_cast<size_t>(length));
    pending_length += static_cast<size_t>(length);
    if (pending_length >= FLUSH_AT) flush_pending();
}

__attribute__((constructor)) void probe_start() {
    const char *path = getenv("VARNEL_RELAY_PROBE_LOG");
    const char *which = getenv("VARNEL_RELAY_PROBE_ROLE");
    if (path == nullptr || which == nullptr) return;
    if (strcmp(which, "fc") == 0) probe_role = FC;
    if (strcmp(which, "relay") == 0) probe_role = RELAY;
    if (probe_role == OFF) return;
    log_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log_fd < 0) probe_role = OFF;
}

__attribute__((destructor)) void probe_end() { flush_pending(); }

kind kind_of(int fd) {
    if (fd < 0 || fd >= MAX_FD) return OTHER;
    if (kinds[fd] != UNKNOWN) return kinds[fd];
    kind found = OTHER;
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        if (S_ISCHR(status.st_mode)) found = TERMINAL;
        if (S_ISSOCK(status.st_mode)) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == 7654) {
                found = DISPLAYPORT_SOCKET;
            }
        }
    }
    kinds[fd] = found;
    return found;
}

void scan_written(const uint8_t *bytes, size_t length, int64_t at) {
    for (size_t i = 0; i < length; i++) {
        const uint8_t b = bytes[i];
        switch (scan.state) {
        case 0: scan.state = b == '$' ? 1 : 0; break;
        case 1: scan.state = b == 'M' ? 2 : (b == '$' ? 1 : 0); break;
        case 2: scan.state = b == '>' ? 3 : (b == '$' ? 1 : 0); break;
        case 3:
            memcpy(scan.frame, "$M>", 3);
            scan.frame[3] = b;
            scan.length = 4;
            scan.need = b + 2;  // cmd, payload, checksum
            scan.state = 5;
            break;
        default:
            scan.frame[scan.length++] = b;
            if (--scan.need > 0) break;
            scan.state = 0;
            if (scan.frame[4] != 182) break;
            scan.hash = fnv1a(scan.hash, scan.frame, static_cast<size_t>(scan.length));
            if (scan.frame[3] >= 1 && scan.frame[5] == 4) {
                char line[64];
                note(line, snprintf(line, sizeof line, "d %lld %llu\n", static_cast<long long>(at),
                                    static_cast<unsigned long long>(scan.hash)));
                scan.hash = 1469598103934665603ULL;
            }
            break;
        }
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t length) {
    static write_fn real_write = real<write_fn>("write");
    if (real_write == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (probe_role == OFF || fd == log_fd) return real_write(fd, data, length);
    const kind k = kind_of(fd);
    const int64_t before = now_ns();
    const ssize_t written = real_write(fd, data, length);
    if (written <= 0) return written;
    if (probe_role == FC && k == TERMINAL) {
        scan_written(static_cast<const uint8_t *>(data), static_cast<size_t>(written), before);
    } else if (probe_role == RELAY && k == DISPLAYPORT_SOCKET) {
        const int64_t after = now_ns();
        char line[80];
        note(line, snprintf(line, sizeof line, "s %lld %llu %llu\n", static_cast<long long>(after),
                            static_cast<unsigned long long>(fnv1a(1469598103934665603ULL,
                                                                  static_cast<const uint8_t *>(data),
                                                                  static_cast<size_t>(written))),
                            static_cast<unsigned long long>(polls)));
    }
    return written;
}

__attribute__((visibility("default"))) int close(int fd) {
    static close_fn real_close = real<close_fn>("close");
    if (fd >= 0 && fd < MAX_FD) kinds[fd] = UNKNOWN;
    return real_close(fd);
}

__attribute__((visibility("default"))) int poll(pollfd *fds, nfds_t count, int timeout_ms) {
    static poll_fn real_poll = real<poll_fn>("poll");
    polls++;
    return real_poll(fds, count, timeout_ms);
}

__attribute__((visibility("default"))) int ppoll(pollfd *fds, nfds_t count, const timespec *timeout,
                                                 const sigset_t *mask) {
    static ppoll_fn real_ppoll = real<ppoll_fn>("ppoll");
    polls++;
    return real_ppoll(fds, count, timeout, mask);
}

}  // extern "C"
