// SPDX-License-Identifier: GPL-3.0-or-later
// Children of a test process end with it, on every exit path. Each child runs
// in a process group of its own and is killed by the kernel when the test
// process dies (even by SIGKILL); SIGINT, SIGTERM and SIGHUP kill every group
// still registered, say so on standard error and end the test with that
// signal; a normal exit kills them too. SIGPIPE is ignored: a write to a
// child that has gone fails with EPIPE, and the test reports it, instead of
// the test dying without a word.
//
// Use: process_guard_install() in the parent before it forks (any helper
// that starts processes calls it), process_guard_in_child(parent) in the
// child between fork and exec, process_guard_adopt(pid) in the parent after
// fork, and process_guard_end_group(pid) once the child has been waited for
// (it kills what is left of its group and forgets it). process_guard_children
// lists the processes a test process has started, from /proc.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace process_guard_detail {

constexpr int SLOTS = 64;
// Process groups alive; 0 is a free slot. Read by the signal handlers.
inline std::atomic<pid_t> groups[SLOTS];
inline std::atomic<bool> installed{false};

inline void kill_all() {
    for (std::atomic<pid_t> &slot : groups) {
        pid_t group = slot.exchange(0);
        if (group > 0) kill(-group, SIGKILL);
    }
}

inline void write_text(const char *text) {
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// Async-signal-safe: kill, write, signal and raise only.
inline void on_fatal_signal(int sig) {
    kill_all();
    const char *name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
    write_text("\ntest process ended by ");
    write_text(name);
    write_text(": its child processes were killed with it\n");
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace process_guard_detail

// Idempotent; from the thread that starts the children.
inline void process_guard_install() {
    using namespace process_guard_detail;
    if (installed.exchange(true)) return;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_fatal_signal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    atexit(kill_all);
}

// In the child after fork, before exec: a group of its own, and death with
// the parent. False when the parent is already gone (the child must _exit).
inline bool process_guard_in_child(pid_t parent) {
    setpgid(0, 0);
    // SIGPIPE back to its default for the program, which expects it so.
    signal(SIGPIPE, SIG_DFL);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    return getppid() == parent;
}

// In the parent after fork. own_session: the child makes a session of its
// own (setsid before process_guard_in_child), whose group it leads; the
// parent must then not make it a group leader first, or its setsid fails.
inline void process_guard_adopt(pid_t child, bool own_session = false) {
    using namespace process_guard_detail;
    if (child <= 0) return;
    // Set from both sides, so the group exists whichever runs first; fails
    // harmlessly once the child has exec'd.
    if (!own_session) setpgid(child, child);
    for (std::atomic<pid_t> &slot : groups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, child)) return;
    }
}

// Once the child itself has been waited for: kills whatever is left in its
// group and forgets the group.
inline void process_guard_end_group(pid_t child) {
    using namespace process_guard_detail;
    if (child <= 0) return;
    for (std::atomic<pid_t> &slot : groups) {
        pid_t expected = child;
        if (slot.compare_exchange_strong(expected, 0)) {
            kill(-child, SIGKILL);
            return;
        }
    }
}

// The processes whose parent is `parent`, from /proc.
inline std::vector<pid_t> process_guard_children(pid_t parent) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent *entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) found.push_back(pid);
    }
    closedir(proc);
    return found;
}
