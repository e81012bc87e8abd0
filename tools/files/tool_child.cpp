// SPDX-License-Identifier: GPL-3.0-or-later
// fork and exec with everything prepared before the fork.
#include "tools/files/tool_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tools/files/tool_files.h"

namespace {

// Children that the signal handler stops; 0 is a free slot.
constexpr int CHILD_SLOTS = 64;
std::atomic<pid_t> stoppable[CHILD_SLOTS];

// Claims the first slot that holds 0 by compare-and-swap, so threads starting children at the same
// time never share a slot and the signal handler can read the table without a lock. When all 64
// slots are taken the pid is not recorded.
void remember_stoppable(pid_t pid) {
    for (std::atomic<pid_t> &slot : stoppable) {
        pid_t free_slot = 0;
        if (slot.compare_exchange_strong(free_slot, pid)) return;
    }
}

// A pid that is in no slot changes nothing, so child_wait can call this for children started
// without stop_on_signal too.
void forget_stoppable(pid_t pid) {
    for (std::atomic<pid_t> &slot : stoppable) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// The result points into texts, which must outlive it and stay unchanged. The null at the end is
// how execve finds the end of the array.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> list;
    for (std::string &t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

// Puts fd in place of target in the child; only system calls.
bool place(int fd, int target, int null_fd) {
    if (fd == CHILD_INHERIT) return true;
    if (fd == CHILD_NULL) fd = null_fd;
    // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so the flag
    // is cleared directly; a copy made by dup2 starts without it.
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;  // keep it across exec
    return dup2(fd, target) == target;
}

}  // namespace

std::string child_find_program(const std::string &name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // An empty entry means the current folder. With "/bin:" the second round has start 5, equal to
    // the size, and tries "./name"; hence <= and not <.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

pid_t child_start(const child_options &launch, std::string *error) {
    if (launch.argv.empty()) {
        *error = "no program to start";
        return -1;
    }
    std::vector<std::string> arguments = launch.argv;
    std::string program = launch.search_path ? child_find_program(arguments[0]) : arguments[0];
    if (program.empty()) {
        *error = arguments[0] + ": not found on PATH";
        return -1;
    }
    std::vector<std::string> environment;
    if (launch.environment != nullptr) environment = *launch.environment;
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);
    char *const *env = launch.environment != nullptr ? envp.data() : environ;

    int null_fd = -1;
    if (launch.stdin_fd == CHILD_NULL || launch.stdout_fd == CHILD_NULL || launch.stderr_fd == CHILD_NULL) {
        null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) {
            *error = std::string("/dev/null: ") + strerror(errno);
            return -1;
        }
    }
    int report[2];  // the child's errno when exec fails; closed by a good exec
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        if (null_fd >= 0) close(null_fd);
        return -1;
    }
    if (launch.stop_on_signal) tool_install_stop_handlers();
    const pid_t parent = getpid();
    const char *path = program.c_str();
    // Signals that would run our handlers in the child before exec wait
    // until its dispositions are reset.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        int failure = 0;
        if (launch.process_group >= 0 && setpgid(0, launch.process_group) != 0) failure = errno;
        if (failure == 0 && launch.parent_death_signal != 0) {
            // The signal covers only a parent that ends after this call. If it ended earlier,
            // getppid already gives another pid than the one taken before the fork.
            if (prctl(PR_SET_PDEATHSIG, launch.parent_death_signal) != 0) failure = errno;
            if (getppid() != parent) _exit(127);  // the parent is gone already
        }
        if (failure == 0) {
            signal(SIGPIPE, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            // Ignored signals stay ignored across exec, so a SIGHUP ignored by nohup stays so for
            // the child.
            for (int s : {SIGTERM, SIGHUP}) {
                struct sigaction now {};
                if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) signal(s, SIG_DFL);
            }
            // The signal mask survives exec; without this the program would start with everything
            // blocked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
        }
        if (failure == 0 && !(place(launch.stdin_fd, STDIN_FILENO, null_fd) &&
                              place(launch.stdout_fd, STDOUT_FILENO, null_fd) &&
                              place(launch.stderr_fd, STDERR_FILENO, null_fd)))
            failure = errno;
        if (failure == 0) {
            execve(path, argv.data(), env);
            failure = errno;
        }
        (void)!write(report[1], &failure, sizeof failure);
        // _exit runs no exit handlers and flushes no stdio buffers, which are copies of the
        // parent's.
        _exit(127);
    }
    // The calls below may overwrite errno before it is reported.
    const int fork_errno = errno;
    // Done before this thread's signals are unblocked, so a handler running here finds the new
    // child in the table.
    if (pid > 0 && launch.stop_on_signal) remember_stoppable(pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // While this copy of the write end stays open, the read below could never see end of file.
    close(report[1]);
    if (null_fd >= 0) close(null_fd);
    if (pid < 0) {
        close(report[0]);
        *error = std::string("fork: ") + strerror(fork_errno);
        return -1;
    }
    // Both sides set the group, so that it is set whichever runs first.
    if (launch.process_group >= 0) setpgid(pid, launch.process_group == 0 ? pid : launch.process_group);
    int child_errno = 0;
    ssize_t n;
    while ((n = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A successful exec closes the pipe and read gives 0; bytes mean the child failed and is
    // exiting, so it is reaped here.
    if (n > 0) {
        child_wait(pid);
        *error = arguments[0] + ": cannot be started: " + strerror(child_errno);
        return -1;
    }
    return pid;
}

// If waitpid fails for another reason than an interruption, for example because the child was
// already reaped, the status reads as exit code 127.
int child_wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = W_EXITCODE(127, 0);
            break;
        }
    }
    forget_stoppable(pid);
    return status;
}

// A child ended by SIGKILL (9) gives 137.
int child_exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 128;
}

int child_stop(pid_t pid, int signal_number) {
    if (getpgid(pid) == pid)
        kill(-pid, signal_number);
    else
        kill(pid, signal_number);
    return child_wait(pid);
}

child_process::~child_process() {
    if (pid_ > 0) child_stop(pid_, SIGKILL);
}

// A child still owned is killed and reaped first. After a failed start pid_ is -1 and nothing is
// owned.
bool child_process::start(const child_options &launch, std::string *error) {
    if (pid_ > 0) child_stop(pid_, SIGKILL);
    pid_ = child_start(launch, error);
    return pid_ > 0;
}

int child_process::wait() {
    if (pid_ <= 0) return W_EXITCODE(127, 0);
    int status = child_wait(pid_);
    // Once reaped, the pid may be reused, and the destructor must not signal a stranger.
    pid_ = -1;
    return status;
}

// All are signalled before the first wait, so they end side by side.
void child_stop_all_from_signal() {
    for (std::atomic<pid_t> &slot : stoppable) {
        pid_t pid = slot.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (std::atomic<pid_t> &slot : stoppable) {
        pid_t pid = slot.exchange(0);
        if (pid > 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
}
