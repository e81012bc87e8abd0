// SPDX-License-Identifier: GPL-3.0-or-later
// Running code that must never block on a FIFO put where it expects a file.
// Should the code block all the same (in open, waiting for the other end, or
// in a read or write), the guard sets it free by opening the FIFO's other end
// and closing it again, so that a broken build fails the test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Runs action on a thread of its own; true when it returned within
// timeout_ms, false when it had to be set free.
inline bool runs_without_blocking_on(const std::string &fifo_path, const std::function<void()> &action,
                                     int timeout_ms = 5000) {
    // A write to a FIFO that lost its reader raises SIGPIPE: only the error counts.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::atomic<bool> done{false};
    std::thread runner([&] {
        action();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool in_time = done;
    while (!done) {
        // Both ends at once: an open waiting for either end returns, and once
        // it is closed again a waiting read sees the end of the data.
        int other_end = open(fifo_path.c_str(), O_RDWR | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (other_end >= 0) close(other_end);
    }
    runner.join();
    sigaction(SIGPIPE, &previous, nullptr);
    return in_time;
}
