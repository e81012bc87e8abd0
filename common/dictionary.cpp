// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the LZ4 dictionary shared by the relay and the goggles.
#include "dictionary.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_path.h"

void *open_dict(int index, int *size) {
    *size = 0;
    char device_path[255];
    snprintf(device_path, sizeof device_path, "%s/dictionary_%d.bin", DICTIONARY_DIRECTORY, index);
    char path[PATH_MAX];
    if (!platform_path(device_path, path, sizeof path)) return nullptr;

    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block us
    if (fd < 0) return nullptr;
    struct stat status {};
    // Only a regular file can be mapped; an empty one has nothing to map.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        status.st_size > INT_MAX) {
        close(fd);
        return nullptr;
    }
    size_t length = static_cast<size_t>(status.st_size);
    void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return nullptr;
    void *buffer = malloc(length);
    if (buffer != nullptr) {
        memcpy(buffer, mapped, length);
        *size = static_cast<int>(length);
    }
    munmap(mapped, length);
    return buffer;
}
