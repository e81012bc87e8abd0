// SPDX-License-Identifier: GPL-3.0-or-later
// Spawning and driving the goggles simulator for the tests.
#include "tests/sim/sim_process.h"

#include "tests/common/emulator.h"
#include "tests/common/process_guard.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// An empty list means the simulator runs natively; sim_start and command_line both decide by that.
std::vector<std::string> emulator() { return emulator_words(VARNEL_TEST_EMULATOR); }

// Builds the words in the order the emulator needs: its own words, then -E and the setting, then
// the simulator and its arguments. Anything after the simulator's path would be taken as an
// argument of the simulator.
std::vector<std::string> command_line(const std::vector<std::string> &args, bool preload) {
    std::vector<std::string> argv = emulator();
    std::string preload_setting = std::string("LD_PRELOAD=") + VARNEL_OVERLAY_LIBRARY;
    // Under an emulator the setting is for the emulated program, not the emulator.
    if (preload && !argv.empty()) {
        argv.push_back("-E");
        argv.push_back(preload_setting);
    }
    argv.push_back(VARNEL_GOGGLES_SIM);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

int spawn(const std::vector<std::string> &argv, const std::string &root, bool preload, bool native_preload, int in_fd,
          int out_fd) {
    process_guard_install();
    // Taken before the fork, because getpid in the child would give the child's own number.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        process_guard_adopt(pid);
        return pid;
    }
    if (!process_guard_in_child(parent)) _exit(126);
    // The pipe ends are close-on-exec, but the copies made by dup2 are not. After execvp the
    // simulator therefore holds only 0, 1 and 2, and not the write end of its own input, which
    // would keep it from seeing end of file.
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    if (!root.empty()) setenv("VARNEL_ROOT", root.c_str(), 1);
    // A sanitized library preloaded ahead of the sanitizer runtime is fine here.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    if (preload && native_preload) setenv("LD_PRELOAD", VARNEL_OVERLAY_LIBRARY, 1);
    std::vector<char *> c_argv;
    // The pointers borrow the strings of argv, which stay alive until execvp replaces the process.
    for (const std::string &a : argv) c_argv.push_back(const_cast<char *>(a.c_str()));
    c_argv.push_back(nullptr);
    execvp(c_argv[0], c_argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test program; 127 is the
    // shell's status for a command that could not be run.
    _exit(127);
}

// Moves this test program (and the simulators it starts) into a network
// namespace of its own with loopback up, so that the fixed UDP ports never
// meet another program's. Without the privilege for it, the shared namespace
// and the tests' resource lock remain.
void use_private_network() {
    // Set before the attempt, so a failure is not retried. A second unshare would also separate
    // later simulators from those already running.
    static bool done = false;
    if (done) return;
    done = true;
    if (unshare(CLONE_NEWNET) != 0) return;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace starts with loopback down. The flags are read first so that the others keep
    // their values.
    if (ioctl(s, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ioctl(s, SIOCSIFFLAGS, &request);
    }
    close(s);
}

// Waits for one chunk and splits it. True means bytes arrived, not that a line is complete:
// "ab\ncd" adds the line "ab" and leaves "cd" in pending. False covers a timeout, an error and end
// of file alike.
bool read_more(sim_process *sim, int timeout_ms) {
    pollfd p{sim->from_sim, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    ssize_t got = read(sim->from_sim, chunk, sizeof chunk);
    if (got <= 0) return false;
    sim->pending.append(chunk, static_cast<size_t>(got));
    size_t end;
    while ((end = sim->pending.find('\n')) != std::string::npos) {
        sim->lines.push_back(sim->pending.substr(0, end));
        sim->pending.erase(0, end + 1);
    }
    return true;
}

}  // namespace

bool sim_start(sim_process *sim, const std::string &root, const std::vector<std::string> &args, bool preload) {
    // Comes before the fork so that the simulator inherits the namespace.
    use_private_network();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = command_line(args, preload);
    bool native = emulator().empty();
    sim->pid = spawn(argv, root, preload, native, in[0], out[1]);
    // While this process held a write end of the output pipe, reading it would never reach end of
    // file.
    close(in[0]);
    close(out[1]);
    sim->to_sim = in[1];
    sim->from_sim = out[0];
    return sim->pid > 0;
}

void sim_send(sim_process *sim, const std::string &line) {
    std::string text = line + "\n";
    ssize_t ignored = write(sim->to_sim, text.data(), text.size());
    (void)ignored;
}

// Searches from the first line ever read, so a line that came before the call is returned at once.
std::string sim_wait_for(sim_process *sim, const std::string &prefix, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t checked = 0;
    for (;;) {
        for (; checked < sim->lines.size(); ++checked)
            if (sim->lines[checked].rfind(prefix, 0) == 0) return sim->lines[checked];
        // Recomputed in each round, so a stream of other lines cannot stretch the timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_more(sim, static_cast<int>(left.count()))) return "";
    }
}

std::string sim_command(sim_process *sim, const std::string &line, const std::string &reply_prefix, int timeout_ms) {
    // Noted before sending, so earlier replies are passed over: with 12 lines read so far, the
    // search starts at index 12.
    size_t from = sim->lines.size();
    sim_send(sim, line);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (; from < sim->lines.size(); ++from)
            if (sim->lines[from].rfind(reply_prefix, 0) == 0) return sim->lines[from];
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_more(sim, static_cast<int>(left.count()))) return "";
    }
}

int sim_line_index(const sim_process *sim, const std::string &prefix) {
    for (size_t i = 0; i < sim->lines.size(); ++i)
        if (sim->lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

int sim_stop(sim_process *sim) {
    if (sim->pid <= 0) return -1;
    sim_send(sim, "quit");
    close(sim->to_sim);
    sim->to_sim = -1;
    // Output is read to its end before waiting, since a simulator blocked on a full pipe could not
    // exit.
    while (read_more(sim, 20000)) {
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for up to 20 seconds. After SIGKILL the wait may block, and the killed
    // process makes the function return -1.
    while (waitpid(sim->pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(sim->pid, SIGKILL);
            waitpid(sim->pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    process_guard_end_group(sim->pid);
    close(sim->from_sim);
    sim->from_sim = -1;
    sim->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int sim_run_once(const std::vector<std::string> &args, std::string *output) {
    sim_process sim;
    if (!sim_start(&sim, "", args, false)) return -1;
    // Closing the write end at once gives the simulator end of file on its input.
    close(sim.to_sim);
    sim.to_sim = -1;
    while (read_more(&sim, 20000)) {
    }
    // The caller's string is replaced. A last line without a line end is still in pending and is
    // added as it stands.
    output->clear();
    for (const std::string &l : sim.lines) *output += l + "\n";
    *output += sim.pending;
    int status = 0;
    waitpid(sim.pid, &status, 0);
    process_guard_end_group(sim.pid);
    close(sim.from_sim);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
