// SPDX-License-Identifier: GPL-3.0-or-later
// Closing a hung-up serial line and reopening it once a second.
#include "relay/serial_line.h"

#include <unistd.h>

#include <cstdio>

#include "common/monotonic.h"
#include "relay/relay_state.h"
#include "relay/serial_port.h"

void serial_line_start(serial_line *line, const char *path, speed_t speed) {
    *line = serial_line{};
    line->path = path;
    line->speed = speed;
}

void serial_line_hang_up(serial_line *line, timespec now) {
    if (g_links.serial_fd >= 0) close(g_links.serial_fd);
    g_links.serial_fd = -1;
    // The tail of a frame meant for the old line must not reach a new one.
    output_queue_discard(&g_serial_output);
    line->down = true;
    line->last_attempt = now;
    if (!line->outage_reported) {
        fprintf(stderr, "Serial port %s hung up, reopening it every second\n", line->path);
        line->outage_reported = true;
    }
}

void serial_line_delivered(serial_line *line) {
    line->outage_reported = false;
    line->reopen_reported = false;
}

bool serial_line_retry(serial_line *line, timespec now) {
    if (!line->down || timespec_diff_ns(now, line->last_attempt) <= SERIAL_REOPEN_PERIOD_NS) return false;
    line->last_attempt = now;
    int fd = open_serial_port(line->path, line->speed);
    if (fd < 0) return false;
    if (fd == 0) {
        // Descriptor 0 counts as a failure at start-up too; keep to that.
        close(fd);
        return false;
    }
    g_links.serial_fd = fd;
    line->down = false;
    if (!line->reopen_reported) {
        fprintf(stderr, "Reopened serial port %s\n", line->path);
        line->reopen_reported = true;
    }
    return true;
}

int serial_line_wait_ms(const serial_line *line, timespec now) {
    if (!line->down) return -1;
    int64_t left_ns = SERIAL_REOPEN_PERIOD_NS - timespec_diff_ns(now, line->last_attempt);
    if (left_ns < 0) return 0;
    // Rounded up, and one more, so that the wait ends strictly after the period.
    return static_cast<int>(left_ns / 1000000) + 1;
}
