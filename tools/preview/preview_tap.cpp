// SPDX-License-Identifier: GPL-3.0-or-later
// libvarnel_preview_tap.so: preloaded into skyrelay by varnel-preview, so the
// preview learns what the relay sends (whether any OSD arrives, the air
// status fields, the display resolution) without a second receiver on the
// goggles' ports. Every datagram written on a UDP socket connected to port
// 7654, 7655 or 7656 is copied, with its port as two big-endian bytes in
// front, to the Unix datagram socket named by VARNEL_PREVIEW_TAP. Copies are
// sent without blocking and dropped when the preview is behind; the relay's
// own writes are untouched.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*send_fn)(int, const void *, size_t, int);
typedef int (*close_fn)(int);

constexpr int TRACKED_FDS = 1024;
constexpr size_t MAX_COPY = 8192;
// Per descriptor: 0 not looked at yet, -1 not a tapped socket, else the port.
std::atomic<int> fd_port[TRACKED_FDS];
std::atomic<int> tap_fd{-2};  // -2: not opened yet, -1: tapping off
sockaddr_un tap_address;

template <typename F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_tap() {
    int fd = tap_fd.load(std::memory_order_acquire);
    if (fd != -2) return fd;
    const char *path = getenv("VARNEL_PREVIEW_TAP");
    int opened = -1;
    if (path != nullptr && strlen(path) < sizeof tap_address.sun_path) {
        memset(&tap_address, 0, sizeof tap_address);
        tap_address.sun_family = AF_UNIX;
        strcpy(tap_address.sun_path, path);
        opened = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    int expected = -2;
    if (!tap_fd.compare_exchange_strong(expected, opened) && opened >= 0) close(opened);
    return tap_fd.load(std::memory_order_acquire);
}

int port_of(int fd) {
    if (fd < 0 || fd >= TRACKED_FDS) return -1;
    int known = fd_port[fd].load(std::memory_order_relaxed);
    if (known != 0) return known;
    int port = -1, type = 0;
    socklen_t type_size = sizeof type;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    int saved = errno;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_DGRAM &&
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size) == 0 && peer.sin_family == AF_INET) {
        int p = ntohs(peer.sin_port);
        if (p >= 7654 && p <= 7656) port = p;
    }
    errno = saved;
    fd_port[fd].store(port, std::memory_order_relaxed);
    return port;
}

void copy_out(int fd, const void *data, ssize_t sent) {
    if (sent <= 0 || static_cast<size_t>(sent) > MAX_COPY) return;
    int port = port_of(fd);
    if (port < 0) return;
    int tap = open_tap();
    if (tap < 0) return;
    uint8_t copy[2 + MAX_COPY];
    copy[0] = static_cast<uint8_t>(port >> 8);
    copy[1] = static_cast<uint8_t>(port);
    memcpy(copy + 2, data, static_cast<size_t>(sent));
    int saved = errno;
    sendto(tap, copy, 2 + static_cast<size_t>(sent), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&tap_address), sizeof tap_address);
    errno = saved;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t length) {
    static write_fn real_write = real<write_fn>("write");
    if (real_write == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    ssize_t written = real_write(fd, data, length);
    copy_out(fd, data, written);
    return written;
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void *data, size_t length, int flags) {
    static send_fn real_send = real<send_fn>("send");
    if (real_send == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    ssize_t sent = real_send(fd, data, length, flags);
    copy_out(fd, data, sent);
    return sent;
}

__attribute__((visibility("default"))) int close(int fd) {
    static close_fn real_close = real<close_fn>("close");
    if (fd >= 0 && fd < TRACKED_FDS) fd_port[fd].store(0, std::memory_order_relaxed);
    if (real_close == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real_close(fd);
}

}  // extern "C"
