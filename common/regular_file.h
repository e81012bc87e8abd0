// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a file the system reads or writes by path (a font, an .osd file, a
// sysfs reading) so that whatever was put at that path cannot hold the
// caller: the open never waits (a FIFO would wait for its other end for
// ever), and what was opened is judged by the open descriptor itself, not by
// an earlier look at the path that a rename could have made stale.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode), kept only when
// it is a regular file; *status (may be null) then describes it. The
// descriptor, or -1 (nothing left open) when it cannot be opened or is no
// regular file. O_NONBLOCK does nothing to a regular file's reads and writes.
int open_regular_file(const char *path, int flags, mode_t mode, struct stat *status);
