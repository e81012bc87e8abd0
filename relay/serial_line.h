// SPDX-License-Identifier: GPL-3.0-or-later
// The flight controller's line while the relay runs: a line that hangs up (a
// USB flight controller that reboots, a simulator that ends, a path that is no
// terminal at all and only gives end-of-file) is closed and the same path is
// reopened at most once a second, so that a hung-up line neither spins the
// loop nor stays lost.
#pragma once

#include <termios.h>

#include <ctime>

#include "common/monotonic.h"

struct serial_line {
    const char *path;
    speed_t speed;
    bool down;              // closed after a hang-up, waiting for the next attempt
    bool outage_reported;   // this outage has had its line in the log
    bool reopen_reported;   // ... and so has its first successful reopen
    timespec last_attempt;  // when the line was last closed or an open was tried
};

constexpr long long SERIAL_REOPEN_PERIOD_NS = SECOND_NS;

// Starts watching the line already open in g_links.serial_fd.
void serial_line_start(serial_line *line, const char *path, speed_t speed);

// The line hung up (POLLHUP, POLLERR, EIO, end of file): closes g_links.serial_fd,
// marks it absent, forgets what waited to be written to it and, once per outage, prints
// "Serial port <path> hung up, reopening it every second" on standard error.
void serial_line_hang_up(serial_line *line, timespec now);

// Bytes came from the line: an outage in progress has ended.
void serial_line_delivered(serial_line *line);

// While the line is down, tries to reopen it when more than a second has passed
// since it was closed or last tried. The first successful reopen of an outage
// prints "Reopened serial port <path>" on standard error. True when it reopened.
bool serial_line_retry(serial_line *line, timespec now);

// Milliseconds the loop may wait before serial_line_retry has work, or -1
// while the line is up.
int serial_line_wait_ms(const serial_line *line, timespec now);
