// SPDX-License-Identifier: GPL-3.0-or-later
// The flight controller's serial line and the pseudo-terminal offered to the
// vendor's software in its place.
#pragma once

#include <termios.h>

#include "common/export.h"

struct winsize;

// Opens path read-write, non-blocking and never as the controlling terminal,
// and sets raw 8N1 at speed (B115200 or B230400), built from zero and applied
// at once. Returns open's result: the caller treats anything below 1 as failure.
int open_serial_port(const char *path, speed_t speed);

// Creates the pseudo-terminal pair in raw mode. Writes the slave's path into
// slave_path (slave_path_size bytes, cut if longer). Returns the non-blocking
// master, or -1 when the settings of either side could not be read or applied
// (the pair then stays allocated and slave_path is still filled in). Without
// any pseudo-terminal it prints "Could not get PTY!" and returns
// PTY_UNAVAILABLE (slave_path untouched): the relay cannot run.
// The slave descriptor is kept in g_links.pty_slave_fd and stays open for the life of the process, so the master
// keeps working while no other program holds the slave.
int open_pseudo_terminal(char *slave_path, unsigned slave_path_size);

// The usual contract: opens a master on /dev/ptmx, unlocks and opens its slave
// (no controlling terminal). name, when given, receives the slave's name and
// must hold at least PTY_NAME_SIZE bytes. termp is applied to the slave after
// its input is flushed, winp set as its window size. 0 on success, -1 (and no
// descriptor left open) on failure.
VARNEL_EXPORT int openpty(int *amaster, int *aslave, char *name, const struct termios *termp,
                          const struct winsize *winp);

constexpr unsigned PTY_NAME_SIZE = 64;
constexpr int PTY_UNAVAILABLE = -2;
