// SPDX-License-Identifier: GPL-3.0-or-later
// What a library preloaded into another program needs to forward a call it
// wraps, and to report on one side channel without ever blocking or
// recursing: the next definition of a function (the C library's, as a rule),
// and a descriptor that is opened once, on first use, by whichever thread
// gets there first. Header only, so that a library built with a plain
// compiler command line can include it by a relative path.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// The definition of name that the wrapper hides; null when there is none.
template <typename F>
F preload_next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Calls next (a result of preload_next) with the wrapper's arguments; -1 with
// errno ENOSYS when there is no next definition.
template <typename R, typename... P, typename... A>
R preload_call(R (*next)(P...), A... arguments) {
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(arguments...);
}

// A side channel that is opened once. State -2: not opened yet, -1: off (the
// opener gave no descriptor), else the descriptor.
struct preload_channel {
    std::atomic<int> fd{-2};
};

// The channel's descriptor, calling open() (gives a descriptor or -1) the first
// time; when two threads race, one descriptor wins and the other is closed.
// The loser is closed through the C library's close, found once.
template <typename Open>
int preload_channel_fd(preload_channel *channel, Open open) {
    int fd = channel->fd.load(std::memory_order_acquire);
    if (fd != -2) return fd;
    int opened = open();
    int expected = -2;
    if (!channel->fd.compare_exchange_strong(expected, opened) && opened >= 0) {
        static auto real_close = preload_next<int (*)(int)>("close");
        if (real_close != nullptr) real_close(opened);
    }
    return channel->fd.load(std::memory_order_acquire);
}
