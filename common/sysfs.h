// Small integers read from sysfs-like files.
#pragma once

#include "export.h"

// The decimal integer at the start of the first 32 bytes of the file (strtol
// rules: leading blanks and sign accepted, no digits give 0); -1 when the file
// cannot be opened.
VARNEL_EXPORT int get_int_from_fs(const char *path);
