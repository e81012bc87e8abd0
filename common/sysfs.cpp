// SPDX-License-Identifier: GPL-3.0-or-later
// Small integers from sysfs files (air unit temperature and voltage).
#include "sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform_path.h"
#include "regular_file.h"

namespace {

// The file's first bytes as an integer; got is what the read gave (below 0:
// a read error, read as no bytes).
int parse_reading(char *text, ssize_t got) {
    // A file that opens but gives no bytes (or a read error) reads as an empty
    // text, which the decimal conversion turns into 0.
    if (got < 0) got = 0;
    text[got] = '\0';
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool host_path(const char *device_path, char *path, size_t size) {
    return device_path != nullptr && platform_path(device_path, path, size);
}

// A sysfs attribute is a regular file; anything else at the path is not read.
int open_device_file(const char *device_path) {
    char path[PATH_MAX];
    if (!host_path(device_path, path, sizeof path)) return -1;
    return open_regular_file(path, O_RDONLY, 0, nullptr);
}

// Opens the file at path for the held reader and notes which file it is.
void hold(held_fs_file *file, const char *path) {
    struct stat status {};
    file->fd = open_regular_file(path, O_RDONLY, 0, &status);
    file->device = status.st_dev;
    file->inode = status.st_ino;
}

}  // namespace

int get_int_from_fs(const char *device_path) {
    int fd = open_device_file(device_path);
    if (fd < 0) return -1;
    char text[33];
    ssize_t got = read(fd, text, 32);
    close(fd);
    return parse_reading(text, got);
}

int get_int_from_held_fs(held_fs_file *file) {
    char path[PATH_MAX];
    struct stat now {};
    // The path as it is now: a file removed reads as missing, a file replaced
    // by another (a driver reloaded, a test rewriting it) as the new one.
    if (!host_path(file->device_path, path, sizeof path) || stat(path, &now) != 0) {
        held_fs_close(file);
        return -1;
    }
    if (file->fd >= 0 && (now.st_dev != file->device || now.st_ino != file->inode)) held_fs_close(file);
    char text[33];
    ssize_t got = -1;
    // A descriptor that fails (the device behind it went away and came back)
    // is replaced once at once, so the reading is the file's as it is now.
    for (int attempt = 0; attempt < 2 && got < 0; attempt++) {
        if (file->fd < 0) hold(file, path);
        if (file->fd < 0) return -1;
        got = pread(file->fd, text, 32, 0);
        if (got < 0) held_fs_close(file);
    }
    return parse_reading(text, got);
}

void held_fs_close(held_fs_file *file) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
}
