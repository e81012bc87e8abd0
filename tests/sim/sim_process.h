// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the goggles simulator as the goggles run the GUI: with the overlay
// library preloaded, in a scratch root, driven line by line over pipes.
#pragma once

#include <string>
#include <vector>

struct sim_process {
    int pid = -1;
    int to_sim = -1;
    int from_sim = -1;
    std::string pending;              // bytes read but not yet split into lines
    std::vector<std::string> lines;   // every line read so far, in order
};

// Starts the simulator with args; preload selects LD_PRELOAD of the overlay
// library. False when it cannot be started.
bool sim_start(sim_process *sim, const std::string &root, const std::vector<std::string> &args, bool preload);
// Sends one command line.
void sim_send(sim_process *sim, const std::string &line);
// Reads lines until one starts with prefix (returned) or timeout_ms passes ("").
std::string sim_wait_for(sim_process *sim, const std::string &prefix, int timeout_ms = 20000);
// Sends a command and returns its reply: the next line starting with reply_prefix.
std::string sim_command(sim_process *sim, const std::string &line, const std::string &reply_prefix,
                        int timeout_ms = 20000);
// Index in sim->lines of the first line starting with prefix, or -1.
int sim_line_index(const sim_process *sim, const std::string &prefix);
// Sends quit, waits for the process and returns its exit status (-1 if killed).
int sim_stop(sim_process *sim);
// Runs the simulator with args alone (no stdin) and returns its output and status.
int sim_run_once(const std::vector<std::string> &args, std::string *output);
