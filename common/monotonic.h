// SPDX-License-Identifier: GPL-3.0-or-later
// Monotonic time as the system's periodic steps use it: signed 64-bit
// nanosecond differences; a step fires only when strictly more than its
// period has passed.
#pragma once

#include <cstdint>
#include <ctime>

inline timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

inline int64_t timespec_diff_ns(const timespec &later, const timespec &earlier) {
    return (static_cast<int64_t>(later.tv_sec) - static_cast<int64_t>(earlier.tv_sec)) * 1000000000LL +
           (static_cast<int64_t>(later.tv_nsec) - static_cast<int64_t>(earlier.tv_nsec));
}
