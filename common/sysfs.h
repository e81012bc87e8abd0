// Small integers read from sysfs-like files.
#pragma once

#include "export.h"

// The decimal integer at the start of the first 32 bytes of the file (strtol
// rules: leading blanks and sign accepted, no digits give 0, clamped to the
// int range); -1 when the file cannot be opened. A file that opens but yields
// no bytes gives 0. path is a device path: it goes through platform_path, so
// callers pass "/sys/..." as on the device, never an already rooted path.
VARNEL_EXPORT int get_int_from_fs(const char *path);
