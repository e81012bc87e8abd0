// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded behind the preview's tap in its test: every send() takes 300 ms
// before it goes out, as a relay preempted in the middle of its send would.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) ssize_t send(int fd, const void *data, size_t length, int flags) {
    using send_fn = ssize_t (*)(int, const void *, size_t, int);
    static send_fn next = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
    usleep(300000);
    return next(fd, data, length, flags);
}
