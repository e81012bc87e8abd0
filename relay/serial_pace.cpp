// SPDX-License-Identifier: GPL-3.0-or-later
// The read pace of the flight controller's line.
#include "serial_pace.h"

#include "common/monotonic.h"

void serial_pace_reset(serial_pace *pace) { *pace = serial_pace{}; }

void serial_pace_read(serial_pace *pace, long got, bool full, bool replies, timespec now) {
    if (replies) pace->awaiting_reply = false;
    pace->gathering = got > 0 && !full;
    if (got <= 0) pace->rest_ns = 0;
    if (!pace->gathering) return;
    pace->rest_ns = pace->rest_ns == 0 ? SERIAL_GATHER_FIRST_NS : pace->rest_ns * 2;
    if (pace->rest_ns > SERIAL_GATHER_NS) pace->rest_ns = SERIAL_GATHER_NS;
    pace->last_read = now;
}

void serial_pace_request_sent(serial_pace *pace, timespec now) {
    pace->awaiting_reply = true;
    pace->request_sent = now;
}

int64_t serial_pace_rest_ns(const serial_pace *pace, timespec now) {
    if (!pace->gathering) return 0;
    if (pace->awaiting_reply && timespec_diff_ns(now, pace->request_sent) < REPLY_WAIT_NS) return 0;
    int64_t left = pace->rest_ns - timespec_diff_ns(now, pace->last_read);
    return left > 0 ? left : 0;
}
