// SPDX-License-Identifier: GPL-3.0-or-later
// Monotonic time as the system's periodic steps use it: signed 64-bit
// nanosecond differences; a step fires only when strictly more than its
// period has passed.
#pragma once

#include <cstdint>
#include <ctime>

// One second, in the nanoseconds every period of the system is counted in.
constexpr int64_t SECOND_NS = 1000000000;

inline timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

inline int64_t timespec_diff_ns(const timespec &later, const timespec &earlier) {
    return (static_cast<int64_t>(later.tv_sec) - static_cast<int64_t>(earlier.tv_sec)) * SECOND_NS +
           (static_cast<int64_t>(later.tv_nsec) - static_cast<int64_t>(earlier.tv_nsec));
}

// t moved by ns nanoseconds (either sign), tv_nsec kept within [0, 1e9).
inline timespec timespec_add_ns(timespec t, int64_t ns) {
    int64_t total = static_cast<int64_t>(t.tv_nsec) + ns;
    int64_t seconds = total / SECOND_NS;
    int64_t rest = total % SECOND_NS;
    if (rest < 0) {
        rest += SECOND_NS;
        seconds -= 1;
    }
    t.tv_sec = static_cast<time_t>(static_cast<int64_t>(t.tv_sec) + seconds);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}
