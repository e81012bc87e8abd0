// SPDX-License-Identifier: GPL-3.0-or-later
// Opening regular files without waiting on anything else put in their place.
#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

int open_regular_file(const char *path, int flags, mode_t mode, struct stat *status) {
    int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -1;
    struct stat own {};
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        close(fd);
        return -1;
    }
    if (status != nullptr) *status = own;
    return fd;
}
