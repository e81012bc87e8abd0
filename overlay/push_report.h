// SPDX-License-Identifier: GPL-3.0-or-later
// What the display plane's HAL says to each pushed frame. A push it refuses
// leaves an old frame on the goggles: refusals are counted and reported on
// standard error, at most once a minute, so that a plane refusing every
// frame costs one line a minute and not 120 a second.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int64_t PUSH_REPORT_PERIOD_NS = 60LL * 1000000000LL;

// Notes the result of one push at now (0: shown). Prints "Display push
// failed: <n> frames not shown (last HAL result <r>)" for the refusals not
// yet reported, at the first one and then once more than a minute has
// passed since the last line.
void push_report_note(int result, timespec now);

// Test support only: forgets the count and the last line.
void push_report_forget_for_testing();
