// SPDX-License-Identifier: GPL-3.0-or-later
// Running a tool program as a user would and collecting what it says.
#pragma once

#include <string>
#include <vector>

struct tool_result {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// The path of a tool built in this tree.
std::string tool_path(const std::string &name);
// The program is killed (status -1) when it runs longer than timeout_seconds.
tool_result tool_run(const std::string &program, const std::vector<std::string> &arguments,
                     unsigned timeout_seconds = 300);
