// SPDX-License-Identifier: GPL-3.0-or-later
// Making and removing the preview's scratch folder. Removal walks the tree
// through directory descriptors opened with O_NOFOLLOW: a link planted in the
// folder is removed as a link, and what it points to is never touched.
#include "tools/preview/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const char PREFIX[] = "varnel-preview-";
constexpr size_t PREFIX_LENGTH = sizeof PREFIX - 1;
constexpr size_t RANDOM_LENGTH = 6;  // mkdtemp's XXXXXX

std::mutex lock;  // made
std::string made;

// Empties the folder open as fd (which it closes).
bool empty_folder(int fd) {
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        struct stat about {};
        if (fstatat(dirfd(dir), name, &about, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(about.st_mode)) {
            int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !empty_folder(child) || unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0) ok = false;
        } else if (unlinkat(dirfd(dir), name, 0) != 0) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

// Removes parent/name when it is a folder (a link to one is left alone).
bool remove_folder(const std::string &parent, const std::string &name) {
    int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return false;
    int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && empty_folder(fd) && unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
    close(parent_fd);
    return ok;
}

// The PID in "varnel-preview-PID-XXXXXX", or 0 when name is not of that form.
pid_t pid_of(const char *name) {
    if (strncmp(name, PREFIX, PREFIX_LENGTH) != 0) return 0;
    const char *digits = name + PREFIX_LENGTH;
    char *end = nullptr;
    errno = 0;
    long pid = strtol(digits, &end, 10);
    if (end == digits || *digits < '1' || *digits > '9' || errno != 0 || pid <= 0 || pid > 0x3FFFFFFF) return 0;
    if (*end != '-' || strlen(end + 1) != RANDOM_LENGTH) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

std::string scratch_dir_parent() {
    const char *tmp = getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

int scratch_dir_clean_stale(const std::string &parent) {
    DIR *dir = opendir(parent.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (dirent *entry = readdir(dir)) {
        pid_t pid = pid_of(entry->d_name);
        if (pid == 0 || pid == getpid()) continue;
        struct stat about {};
        if (fstatat(dirfd(dir), entry->d_name, &about, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(about.st_mode) ||
            about.st_uid != geteuid())
            continue;
        // EPERM: it runs, as another user.
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        if (remove_folder(parent, entry->d_name)) ++removed;
    }
    closedir(dir);
    return removed;
}

std::string scratch_dir_make(std::string *error) {
    std::string parent = scratch_dir_parent();
    int removed = scratch_dir_clean_stale(parent);
    if (removed > 0)
        fprintf(stderr, "varnel-preview: removed %d scratch folder%s that ended previews left in %s\n", removed,
                removed == 1 ? "" : "s", parent.c_str());
    std::string pattern = parent + "/" + PREFIX + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a scratch folder in " + parent + ": " + strerror(errno);
        return "";
    }
    std::lock_guard<std::mutex> guard(lock);
    made = pattern;
    return pattern;
}

void scratch_dir_remove() {
    std::lock_guard<std::mutex> guard(lock);
    if (made.empty()) return;
    size_t slash = made.rfind('/');
    if (!remove_folder(slash == 0 ? "/" : made.substr(0, slash), made.substr(slash + 1)))
        fprintf(stderr, "varnel-preview: could not remove all of %s\n", made.c_str());
    made.clear();
}
