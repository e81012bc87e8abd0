// SPDX-License-Identifier: GPL-3.0-or-later
// Small integers read from sysfs-like files.
#pragma once

#include <sys/types.h>

#include "export.h"

// The decimal integer at the start of the first 32 bytes of the file (strtol
// rules: leading blanks and sign accepted, no digits give 0, clamped to the
// int range); -1 when the file cannot be opened or is no regular file (a
// directory, a device, a FIFO: opened without waiting, never read). A file
// that opens but yields no bytes gives 0. path is a device path: it goes through platform_path, so
// callers pass "/sys/..." as on the device, never an already rooted path.
VARNEL_EXPORT int get_int_from_fs(const char *path);

// A sysfs file kept open between readings, for a reader that polls it: one
// stat and one pread per reading instead of open, read and close.
// Initialise as {device_path, -1}: nothing is opened until the first reading.
struct held_fs_file {
    const char *device_path;  // as for get_int_from_fs
    int fd;                   // -1 until opened (and again after a failed read)
    dev_t device = 0;         // what fd has open: checked against the path
    ino_t inode = 0;          // at every reading
};

// The same value get_int_from_fs gives for the file at that path now: reads
// its first 32 bytes afresh from offset 0 (sysfs regenerates them). The held
// descriptor is used only while the path still names the file it has open;
// a file replaced under the same name is opened anew, and a path that names
// nothing gives -1 (and is tried again at the next reading). A read that fails
// closes the file and reads it once more through a fresh open; a second
// failure reads as no bytes.
int get_int_from_held_fs(held_fs_file *file);

// Closes the file if it is open.
void held_fs_close(held_fs_file *file);
