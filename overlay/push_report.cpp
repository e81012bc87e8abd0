// SPDX-License-Identifier: GPL-3.0-or-later
// Counting and reporting refused display pushes.
#include "push_report.h"

#include <cstdio>

#include "../common/monotonic.h"

namespace {

// Touched by the OSD loop's thread only.
struct push_report_state {
    uint64_t unreported;  // refusals since the last line
    int last_result;
    bool reported;        // reported_at is valid
    timespec reported_at;
};
constinit push_report_state report{};

}  // namespace

void push_report_note(int result, timespec now) {
    if (result != 0) {
        report.unreported++;
        report.last_result = result;
    }
    if (report.unreported == 0) return;
    if (report.reported && timespec_diff_ns(now, report.reported_at) <= PUSH_REPORT_PERIOD_NS) return;
    fprintf(stderr, "Display push failed: %llu frames not shown (last HAL result %d)\n",
            static_cast<unsigned long long>(report.unreported), report.last_result);
    report.unreported = 0;
    report.reported = true;
    report.reported_at = now;
}

void push_report_forget_for_testing() { report = {}; }
