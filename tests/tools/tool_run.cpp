// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/tools/tool_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Runs a program from the tool directory in a forked child, gathers both its output streams
// through one pipe until they close, then collects its exit status.
std::string tool_path(const std::string &name) { return std::string(VARNEL_TOOL_DIR) + "/" + name; }

tool_result tool_run(const std::string &program, const std::vector<std::string> &arguments, unsigned timeout_seconds) {
    tool_result result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // A tool that hangs is ended, and fails its test, instead of the run.
        alarm(timeout_seconds);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Leaves without running the test program's exit handlers or flushing its copied buffers.
        _exit(127);
    }
    // With this copy open the read loop would never see the end.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
