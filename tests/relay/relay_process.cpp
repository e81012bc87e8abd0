// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/relay/relay_process.h"

#include "tests/common/process_guard.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Runs child programs for tests and sets up loopback networking for them. A child is started by
// spawn_process, which records its pid, and is reaped by wait_process or stop_process, which set
// the pid to -1 so that later calls on it return at once. The process guard is told of a child
// after the fork and again once it is reaped. wait_until is the polling loop behind the timed
// wait.
extern char **environ;

namespace {

// Splits the macro at semicolons and drops empty items, so "a;;b" gives two arguments. Without the
// macro the prefix is empty and the program runs directly.
std::vector<std::string> emulator_prefix() {
    std::vector<std::string> prefix;
#ifdef VARNEL_TEST_EMULATOR
    std::stringstream list(VARNEL_TEST_EMULATOR);
    std::string item;
    while (std::getline(list, item, ';')) {
        if (!item.empty()) prefix.push_back(item);
    }
#endif
    return prefix;
}

}  // namespace

// With an emulator 200 becomes 1000. The waits below use their timeouts as given, so callers must
// scale them first.
int scaled_ms(int ms) {
#ifdef VARNEL_TEST_EMULATOR
    return ms * 5;
#else
    return ms;
#endif
}

bool spawn_process(child_process *child, const std::vector<std::string> &args, const std::string &output_path,
                   bool new_session) {
    std::vector<std::string> full = emulator_prefix();
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers borrow the strings in full, which must not change before the exec.
    for (std::string &a : full) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Opened before fork: the test process has threads.
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return false;
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) {
        close(out);
        return false;
    }
    process_guard_install();
    // Taken before the fork, because getpid in the child would return the child's own pid.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A session first: a group leader could not make one.
        if (new_session) setsid();
        if (!process_guard_in_child(parent)) _exit(126);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The emulator is named without a path: search PATH for it.
        execvp(argv[0], argv.data());
        // A failed exec shows only as exit status 127 when the child is reaped; spawn_process
        // still returns true.
        _exit(127);
    }
    close(out);
    close(null_in);
    if (pid < 0) return false;
    process_guard_adopt(pid, new_session);
    child->pid = pid;
    child->output_path = output_path;
    return true;
}

// On timeout the child keeps its pid and can be waited for again. The status is the raw waitpid
// value, to be read with WIFEXITED and its relatives.
bool wait_process(child_process *child, int timeout_ms, int *status) {
    if (child->pid <= 0) return false;
    bool done = wait_until(
        [&] {
            pid_t got = waitpid(child->pid, status, WNOHANG);
            return got == child->pid;
        },
        timeout_ms);
    if (done) {
        process_guard_end_group(child->pid);
        child->pid = -1;
    }
    return done;
}

// Returns the raw wait status if the child ends in time, or -1 if there was no child or SIGKILL
// was needed.
int stop_process(child_process *child, int sig, int timeout_ms) {
    if (child->pid <= 0) return -1;
    kill(child->pid, sig);
    int status = 0;
    if (wait_process(child, timeout_ms, &status)) return status;
    kill(child->pid, SIGKILL);
    waitpid(child->pid, &status, 0);
    process_guard_end_group(child->pid);
    child->pid = -1;
    return -1;
}

double process_cpu_seconds(pid_t pid) {
    // Fields 14 and 15 of /proc/PID/stat, after the parenthesised name.
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    // Skips ") " so that the first word read is field 3. With 100 ticks per second, fields of 150
    // and 50 give 2.0 seconds.
    std::stringstream fields(stat.substr(name_end + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; index++) {
        if (index >= 14) ticks += std::stoull(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool wait_until(const std::function<bool()> &predicate, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the clock, so even a zero timeout checks the predicate once.
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}


// unshare moves only the calling thread; threads and children it starts later inherit the
// namespace. The first result is kept for later calls.
bool enter_private_network() {
    static int state = 0;  // 0 not tried, 1 inside, -1 not allowed
    if (state != 0) return state > 0;
    state = -1;
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Loopback starts down in a new namespace. Its flags are read first so that setting it up
    // keeps the others.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    if (up) state = 1;
    return up;
}

// Port 0 lets the kernel choose one. The caller owns the returned descriptor, whose reads do not
// block.
int bind_udp(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int buffer = 4 << 20;
    // The kernel may cap the 4 MiB request; the socket works with less, so the result is not
    // checked.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
