// SPDX-License-Identifier: GPL-3.0-or-later
// Input checks and outputs written aside then renamed, for every tool.
#include "tools/files/tool_files.h"

#include "tools/files/tool_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The types of struct stat itself: bionic's 32-bit one is wider than dev_t and ino_t.
struct identity {
    decltype(stat::st_dev) device;
    decltype(stat::st_ino) inode;
};

// Guards the list below. Entries are only ever added, so a file opened once as an input stays
// refused as an output until the process ends, even after its descriptor is closed.
std::mutex inputs_lock;
std::vector<identity> inputs;

void remember_input(const struct stat &status) {
    std::lock_guard<std::mutex> hold(inputs_lock);
    inputs.push_back({status.st_dev, status.st_ino});
}

// Compares device and inode rather than names, so a symbolic link, a hard link or another spelling
// of the same path is recognised as the input it leads to.
bool is_input(const struct stat &status) {
    std::lock_guard<std::mutex> hold(inputs_lock);
    for (const identity &i : inputs)
        if (i.device == status.st_dev && i.inode == status.st_ino) return true;
    return false;
}

// Temporary files still being written, removed when the tool is stopped by a
// signal: an interrupted run leaves neither a half-written output nor litter.
constexpr int PENDING_SLOTS = 256;
// The terminating zero is counted. The path sits in a fixed array because the signal handler reads
// it and must not touch a std::string that may be in the middle of a change.
constexpr size_t PENDING_PATH = 4096;
struct pending_slot {
    // used reserves the slot for one writer; ready says that path is complete. The handler looks
    // at ready alone, so it never unlinks a name that is still being copied in.
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char path[PENDING_PATH];
};
pending_slot pending[PENDING_SLOTS];
std::once_flag handlers_installed;

void remove_pending_and_die(int signal_number) {
    // The children first: one still writing an output would write on.
    child_stop_all_from_signal();
    for (pending_slot &slot : pending)
        if (slot.ready.load()) unlink(slot.path);
    // Back to the default action, then the same signal again, so that the parent sees a death by
    // signal and not an exit code. The signal is blocked while its own handler runs, so the raised
    // one takes effect when this function returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_pending_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A null new action only reads the current one. A tool run under nohup, for instance, has
        // SIGHUP ignored and must go on when the terminal closes.
        struct sigaction previous {};
        // A signal the caller chose to ignore stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

// Recording is best effort: a path of 4096 bytes or more, or a 257th output at the same time, gets
// no slot, and the output itself goes ahead without removal by the handler.
void claim_pending(const std::string &path) {
    if (path.size() >= PENDING_PATH) return;
    tool_install_stop_handlers();
    for (int i = 0; i < PENDING_SLOTS; ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the value it found.
        // The exchange lets only one of several threads win a slot.
        bool expected = false;
        if (pending[i].used.compare_exchange_strong(expected, true)) {
            // The path goes in before ready is raised; the other order would show the handler a
            // partial name. The added 1 copies the terminating zero, which fits because of the
            // length check above.
            memcpy(pending[i].path, path.c_str(), path.size() + 1);
            pending[i].ready = true;
            return;
        }
    }
}

void release_pending(const std::string &path) {
    for (pending_slot &slot : pending)
        if (slot.ready.load() && path == slot.path) {
            // ready falls before used: were the slot free first, another thread could claim it and
            // rewrite path while the handler still took it for complete.
            slot.ready = false;
            slot.used = false;
            return;
        }
}

// "a.bin" gives ".", "/a.bin" gives "/" and "out/a.bin" gives "out", so the result can always be
// followed by a slash and a name.
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// printable: escape the controls and the backslash too, else only the bytes
// that are not UTF-8.
std::string escaped(const std::string &text, bool printable) {
    std::string out;
    const size_t n = text.size();
    // Unsigned, because a plain char may be negative from 0x80 up and would fail the range
    // comparisons below.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto escape = [&](unsigned char c) {
        static const char hex[] = "0123456789abcdef";
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // The high half of the byte, then the low half: 0x1B gives "\x1b".
        default: out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
        }
    };
    for (size_t i = 0; i < n;) {
        unsigned char c = byte(i);
        if (c == '\\' && printable) {
            out += "\\\\";
            ++i;
        } else if ((c >= 0x20 && c < 0x7F) || (c < 0x80 && !printable)) {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            // Reached only when printable is set, for DEL and the controls below 0x20; otherwise
            // the branch before has already kept them.
            escape(c);
            ++i;
        } else {
            // One UTF-8 sequence, kept when it is well formed and no C1 control.
            size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // A sequence cut off by the end of the text fails here, before its missing bytes would
            // be read.
            bool good = length != 0 && i + length <= n;
            // The lead byte gives its low 5, 4 or 3 bits and each following byte 6 more: C3 A9
            // starts as 3, then 3 << 6 | 0x29 makes 0xE9.
            uint32_t point = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
            for (size_t k = 1; good && k < length; ++k) {
                good = (byte(i + k) & 0xC0) == 0x80;
                point = point << 6 | (byte(i + k) & 0x3F);
            }
            // Turns away code points written longer than needed, surrogates and values above
            // 0x10FFFF. E0 80 AF, for one, decodes to 0x2F, which is below 0x800 and so has no
            // business in three bytes.
            if (good && ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
                         (point >= 0xD800 && point <= 0xDFFF) || (printable && point >= 0x80 && point < 0xA0)))
                good = false;
            if (good) {
                out.append(text, i, length);
                i += length;
            } else {
                // Only the one byte is escaped and the scan resumes at the next, so good text
                // after a broken lead byte survives: C3 41 becomes "\xc3A".
                escape(c);
                ++i;
            }
        }
    }
    return out;
}

}  // namespace

std::string tool_printable(const std::string &text) { return escaped(text, true); }

std::string tool_valid_utf8(const std::string &text) { return escaped(text, false); }

void tool_install_stop_handlers() { std::call_once(handlers_installed, install_handlers); }

int tool_open_input(const std::string &path, std::string *error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return -1;
    }
    struct stat status {};
    // Asked of the open descriptor, not of the path, so the file that is checked and remembered is
    // the one that will be read, even if the name is given to another file meanwhile.
    if (fstat(fd, &status) != 0) {
        *error = path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = path + (S_ISDIR(status.st_mode) ? ": is a folder, not a file" : ": not a regular file");
        close(fd);
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; callers expect ordinary blocking reads.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    remember_input(status);
    return fd;
}

FILE *tool_fopen_input(const std::string &path, std::string *error) {
    int fd = tool_open_input(path, error);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        *error = path + ": " + strerror(errno);
        // A failed fdopen leaves the descriptor with us; after a successful one the stream owns it
        // and fclose closes it.
        close(fd);
    }
    return file;
}

bool tool_check_input(const std::string &path, std::string *error) {
    int fd = tool_open_input(path, error);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool tool_output_allowed(const std::string &path, std::string *error) {
    struct stat status {};
    // Follows symbolic links, so a link to an input is caught. A path that cannot be examined
    // counts as allowed: mostly it does not exist yet, and other trouble shows when the temporary
    // file is made.
    if (stat(path.c_str(), &status) != 0) return true;
    if (is_input(status)) {
        *error = path + ": is also an input; give another output name";
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = path + ": is a folder";
        return false;
    }
    return true;
}

bool tool_output_begin(const std::string &path, bool keep_extension, tool_output *out, std::string *error) {
    *out = tool_output{};
    if (!tool_output_allowed(path, error)) return false;
    std::string name = name_of(path);
    std::string extension;
    size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension. With keep_extension,
    // "out/clip.mp4" is written as "out/.clip.mp4.PID-0.part.mp4" when it is the first output of
    // the process.
    if (keep_extension && dot != std::string::npos && dot > 0) extension = name.substr(dot);
    // Shared by all threads, so two outputs of one process never get the same name, even for the
    // same destination.
    static std::atomic<unsigned> sequence{0};
    // A name can be taken by the leftover of a dead process that had our pid; the next attempt
    // then uses the next sequence number. Any error but EEXIST would only repeat, so it ends the
    // loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder_of(path) + "/." + name + "." + std::to_string(getpid()) + "-" +
                                std::to_string(sequence.fetch_add(1)) + ".part" + extension;
        // 0666 less the umask, as the destination would have been made.
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            claim_pending(temporary);
            out->path = path;
            out->temporary = temporary;
            out->fd = fd;
            return true;
        }
        if (errno != EEXIST) {
            *error = path + ": cannot write in " + folder_of(path) + ": " + strerror(errno);
            return false;
        }
    }
    *error = path + ": no free temporary name beside it";
    return false;
}

int tool_output_remove_stale(const std::string &path) {
    const std::string folder = folder_of(path), prefix = "." + name_of(path) + ".";
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) return 0;
    int removed = 0;
    while (const dirent *entry = readdir(listing)) {
        // ".NAME.PID-SEQUENCE.part" and the extension, as tool_output_begin names them.
        std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char *rest = name.c_str() + prefix.size();
        char *end = nullptr;
        long pid = strtol(rest, &end, 10);
        // The number must be there, be followed by '-' and be positive, as kill gives zero and
        // negative pids the meaning of process groups.
        if (end == rest || *end != '-' || pid <= 0) continue;
        char *after = nullptr;
        strtoul(end + 1, &after, 10);
        if (after == end + 1 || strncmp(after, ".part", 5) != 0) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Anything but ESRCH
        // keeps the file: EPERM, for example, means a live process of another user. Our own files
        // are kept as they may still be in use.
        if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (unlink((folder + "/" + name).c_str()) == 0) ++removed;
    }
    closedir(listing);
    return removed;
}

bool tool_output_write(tool_output *out, const void *data, size_t length, std::string *error) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        ssize_t n = write(out->fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the data, and the loop goes on from there. A result of 0
        // sets no errno, so it is reported as a full disk instead of being tried for ever.
        if (n <= 0) {
            *error = out->path + ": write error: " + strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool tool_output_commit(tool_output *out, std::string *error) {
    // Taken out of the struct first, so that tool_output_abandon does not close the same number
    // again after a failed close. Some file systems report a write error only at close, which is
    // why its result counts.
    int fd = std::exchange(out->fd, -1);
    if (fd >= 0 && close(fd) != 0) {
        *error = out->path + ": write error: " + strerror(errno);
        tool_output_abandon(out);
        return false;
    }
    // The destination may have become an input's name meanwhile (a hard link).
    struct stat status {};
    if (stat(out->path.c_str(), &status) == 0 && is_input(status)) {
        *error = out->path + ": is also an input; give another output name";
        tool_output_abandon(out);
        return false;
    }
    // Source and destination share a folder, hence normally a file system, so the rename replaces
    // an older file in one step and readers see either the old or the new content.
    if (rename(out->temporary.c_str(), out->path.c_str()) != 0) {
        *error = out->path + ": " + strerror(errno);
        tool_output_abandon(out);
        return false;
    }
    // Only after the rename: a signal arriving in between makes the handler unlink a name that is
    // already gone, which does no harm.
    release_pending(out->temporary);
    out->temporary.clear();
    return true;
}

// Can be called twice or on an output that never began: fd -1 and an empty temporary each skip
// their step. The file is removed before its slot is freed, so a signal in between still finds it
// recorded.
void tool_output_abandon(tool_output *out) {
    if (out->fd >= 0) close(out->fd);
    out->fd = -1;
    if (!out->temporary.empty()) {
        unlink(out->temporary.c_str());
        release_pending(out->temporary);
        out->temporary.clear();
    }
}

bool tool_write_file(const std::string &path, const void *data, size_t length, std::string *error) {
    tool_output out;
    if (!tool_output_begin(path, false, &out, error)) return false;
    if (!tool_output_write(&out, data, length, error)) {
        tool_output_abandon(&out);
        return false;
    }
    return tool_output_commit(&out, error);
}

std::string tool_fresh_output(const std::string &directory, const std::string &stem, const char *extension) {
    char stamp[32];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = directory + "/" + stem + "-" + stamp;
    std::string path = base + extension;
    // extension carries its own dot. If "shot-STAMP.png" exists, "shot-STAMP-2.png" is tried, then
    // "-3". The name is only tested, not created.
    for (int n = 2; access(path.c_str(), F_OK) == 0; ++n) path = base + "-" + std::to_string(n) + extension;
    return path;
}
