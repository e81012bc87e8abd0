// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the LZ4 dictionary shared by the relay and the goggles.
#include "common/dictionary.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/platform_path.h"

namespace {

// Reads length bytes at offset; false when the file ends early or fails.
bool read_exactly(int fd, char *out, size_t length, off_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

void *open_dict(int index, int *size) {
    *size = 0;
    char device_path[255];
    snprintf(device_path, sizeof device_path, "%s/dictionary_%d.bin", DICTIONARY_DIRECTORY, index);
    char path[PATH_MAX];
    if (!platform_path(device_path, path, sizeof path)) return nullptr;

    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block us
    if (fd < 0) return nullptr;
    struct stat status {};
    // Only a regular file has a size to go by; an empty one holds nothing.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    const size_t length = status.st_size > DICTIONARY_MAX_BYTES ? static_cast<size_t>(DICTIONARY_MAX_BYTES)
                                                                : static_cast<size_t>(status.st_size);
    const off_t offset = status.st_size - static_cast<off_t>(length);
    if (offset > 0) {
        fprintf(stderr, "Dictionary %s has %lld bytes: using its last %zu, all that LZ4 uses\n", path,
                static_cast<long long>(status.st_size), length);
    }
    char *buffer = static_cast<char *>(malloc(length));
    if (buffer != nullptr && !read_exactly(fd, buffer, length, offset)) {
        // Changed while read: half of one file and half of another would make
        // frames that the other end cannot decode.
        fprintf(stderr, "Dictionary %s changed while it was read: none loaded\n", path);
        free(buffer);
        buffer = nullptr;
    }
    close(fd);
    if (buffer != nullptr) *size = static_cast<int>(length);
    return buffer;
}
