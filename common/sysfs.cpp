// Small integers from sysfs files (air unit temperature and voltage).
#include "sysfs.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform_path.h"

int get_int_from_fs(const char *device_path) {
    char path[PATH_MAX];
    if (device_path == nullptr || !platform_path(device_path, path, sizeof path)) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[33];
    ssize_t got = read(fd, text, 32);
    close(fd);
    // A file that opens but gives no bytes (or a read error) reads as an empty
    // text, which the decimal conversion turns into 0.
    if (got < 0) got = 0;
    text[got] = '\0';
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
