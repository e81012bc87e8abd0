// SPDX-License-Identifier: GPL-3.0-or-later
// Starting child processes (ffmpeg, ffprobe, the programs of the preview's
// chain) one way. posix_spawn cannot ask for a parent-death signal, so the
// child is forked with everything prepared beforehand (argument and
// environment arrays, /dev/null, the program's path) and makes only
// async-signal-safe calls between fork and exec. A failed exec is reported
// to the caller with its reason, not as a child that exits 127.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Standard streams of a child: CHILD_INHERIT keeps ours, CHILD_NULL is
// /dev/null, any other value a descriptor of ours put in its place.
constexpr int CHILD_INHERIT = -1;
constexpr int CHILD_NULL = -2;

struct child_options {
    std::vector<std::string> argv;  // argv[0]: a path, or with search_path a name looked up in PATH
    bool search_path = false;
    // "NAME=value" entries that make its whole environment; null: ours.
    const std::vector<std::string> *environment = nullptr;
    int stdin_fd = CHILD_INHERIT;
    int stdout_fd = CHILD_INHERIT;
    int stderr_fd = CHILD_INHERIT;
    // -1: our process group; 0: a new group that the child leads; above 0:
    // that group (of an earlier child).
    pid_t process_group = -1;
    // Sent to the child when this process ends in any way, SIGKILL included
    // (a thread that started it ending counts too, as Linux defines it); 0:
    // none.
    int parent_death_signal = 0;
    // Killed (SIGKILL) and reaped by the handler that removes unfinished
    // outputs on SIGINT, SIGTERM and SIGHUP (tool_files.h), before it does.
    bool stop_on_signal = false;
};

// Starts the child. Returns its pid, or -1 with a reason in *error (the
// program was not found or could not be executed, a stream or the fork
// failed). The child starts with no signals blocked, SIGPIPE and SIGINT at
// their defaults, and none of our descriptors but its three streams
// (ours are close-on-exec).
pid_t child_start(const child_options &launch, std::string *error);
// Waits for the child to end (interrupted waits resumed); its wait status.
int child_wait(pid_t pid);
// Its exit code, or 128 + the signal that ended it.
int child_exit_code(int wait_status);
// Sends the signal (to its group when it leads one), then waits.
int child_stop(pid_t pid, int signal_number);

// A child owned by a scope: stopped with SIGKILL and reaped when the owner
// ends while it still runs.
class child_process {
  public:
    child_process() = default;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process();
    bool start(const child_options &launch, std::string *error);
    // Waits for it; its wait status (and it is no longer owned).
    int wait();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The path of a program on PATH (as execvp would find it), or "".
std::string child_find_program(const std::string &name);

// For the signal handler of tool_files.cpp: SIGKILL to every child started
// with stop_on_signal that is still running, then reaps them.
// Async-signal-safe.
void child_stop_all_from_signal();
