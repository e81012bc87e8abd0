// SPDX-License-Identifier: GPL-3.0-or-later
// Running skyrelay and fc_sim as separate processes for the integration
// tests: spawning (through the emulator in cross builds), waiting on events
// with generous timeouts, a private network namespace for the fixed ports.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

struct child_process {
    pid_t pid = -1;
    std::string output_path;  // stdout and stderr of the child
};

// Starts program with args (program path first), output to output_path; with
// new_session, as the leader of a session of its own (as service managers do).
bool spawn_process(child_process *child, const std::vector<std::string> &args, const std::string &output_path,
                   bool new_session = false);
// Waits up to timeout_ms for the child to end; true with its wait status.
bool wait_process(child_process *child, int timeout_ms, int *status);
// Sends sig, waits; kills it when it does not end. Returns the wait status, or -1.
int stop_process(child_process *child, int sig, int timeout_ms);

// Polls predicate every few milliseconds until it holds or timeout_ms passed.
bool wait_until(const std::function<bool()> &predicate, int timeout_ms);
// CPU time (user and system) the process has used so far, in seconds.
double process_cpu_seconds(pid_t pid);
// Scales a timeout for emulated runs.
int scaled_ms(int ms);

// Moves this process (and the children it starts) into a network namespace
// of its own with the loopback up, so the fixed ports are ours alone. False
// when that is not allowed; the tests then share the host's ports.
bool enter_private_network();

// Non-blocking UDP socket bound to 127.0.0.1:port, or -1.
int bind_udp(int port);
