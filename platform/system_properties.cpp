// SPDX-License-Identifier: GPL-3.0-or-later
// System properties for machines without bionic: name=value lines in one file,
// $VARNEL_ROOT/dev/__properties__. A set rewrites the whole file into a
// temporary beside it and renames it over the old one, so a reader never sees
// half a file; a lock file serialises writers of all processes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/platform_path.h"
#include "common/vendor_hal.h"

#define PROPERTY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char *PROPERTY_FILE = "/dev/__properties__";
constexpr size_t PROPERTY_NAME_MAX = 256;

std::mutex &writer_mutex() {
    // Never destroyed: setters may run on threads that outlive static teardown.
    static std::mutex *m = new std::mutex;
    return *m;
}

bool valid_name(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    size_t n = strnlen(name, PROPERTY_NAME_MAX);
    if (n >= PROPERTY_NAME_MAX) return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == '=' || name[i] == '\n') return false;
    return true;
}

bool read_file(const char *path, std::string *contents) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return false;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) contents->append(chunk, got);
    fclose(f);
    return true;
}

// Finds the line "name=..." and returns the offset of its value, or npos.
size_t find_value(const std::string &contents, const char *name, size_t *line_start, size_t *line_end) {
    size_t name_len = strlen(name);
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t end = contents.find('\n', pos);
        if (end == std::string::npos) end = contents.size();
        if (end - pos > name_len && contents.compare(pos, name_len, name) == 0 && contents[pos + name_len] == '=') {
            *line_start = pos;
            *line_end = end;
            return pos + name_len + 1;
        }
        pos = end + 1;
    }
    return std::string::npos;
}

}  // namespace

// Copies the property's value (at most SYSTEM_PROPERTY_VALUE_MAX - 1 characters
// and a NUL) into value and returns its length; 0 and an empty string when the
// property is not set or the store cannot be read.
PROPERTY_EXPORT int __system_property_get(const char *name, char *value) {
    if (value == nullptr) return 0;
    value[0] = '\0';
    if (!valid_name(name)) return 0;
    char path[4096];
    if (!platform_path(PROPERTY_FILE, path, sizeof path)) return 0;
    std::string contents;
    if (!read_file(path, &contents)) return 0;
    size_t start, end;
    size_t at = find_value(contents, name, &start, &end);
    if (at == std::string::npos) return 0;
    size_t len = end - at;
    if (len > static_cast<size_t>(SYSTEM_PROPERTY_VALUE_MAX - 1)) len = SYSTEM_PROPERTY_VALUE_MAX - 1;
    memcpy(value, contents.data() + at, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

// Sets the property (creating the store and its folder when missing). Returns
// 0 on success, -1 for a bad name, a value longer than
// SYSTEM_PROPERTY_VALUE_MAX - 1 or containing a line end, or a failed write.
PROPERTY_EXPORT int __system_property_set(const char *name, const char *value) {
    if (!valid_name(name) || value == nullptr) return -1;
    size_t value_len = strnlen(value, SYSTEM_PROPERTY_VALUE_MAX);
    if (value_len >= static_cast<size_t>(SYSTEM_PROPERTY_VALUE_MAX)) return -1;
    if (memchr(value, '\n', value_len) != nullptr) return -1;

    char path[4096];
    if (!platform_path(PROPERTY_FILE, path, sizeof path)) return -1;
    std::string folder(path);
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;

    std::lock_guard<std::mutex> in_process(writer_mutex());
    std::string lock_path = std::string(path) + ".lock";
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0) return -1;
    if (flock(lock_fd, LOCK_EX) != 0) {
        close(lock_fd);
        return -1;
    }

    std::string contents;
    read_file(path, &contents);
    if (!contents.empty() && contents.back() != '\n') contents.push_back('\n');
    std::string line = std::string(name) + "=" + std::string(value, value_len);
    size_t start, end;
    if (find_value(contents, name, &start, &end) != std::string::npos)
        contents.replace(start, end - start, line);
    else
        contents += line + "\n";

    std::string temp_path = std::string(path) + ".tmp." + std::to_string(getpid());
    int result = -1;
    FILE *f = fopen(temp_path.c_str(), "wb");
    if (f != nullptr) {
        bool written = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
        if (fclose(f) == 0 && written && rename(temp_path.c_str(), path) == 0) result = 0;
        if (result != 0) unlink(temp_path.c_str());
    }
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    return result;
}
