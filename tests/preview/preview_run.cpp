// SPDX-License-Identifier: GPL-3.0-or-later
// Processes and HTTP for the preview tests.
#include "tests/preview/preview_run.h"

#include "tests/common/process_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <sys/stat.h>

#include "tests/common/cell_readback.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

// Starts and stops the programs under test and talks HTTP to the preview over the loopback
// address. SetUp chooses the port and folders that preview_args puts on the command line, so it
// has to run first. start_preview and start_fc_sim both go through process_start; process_stop
// ends in process_wait, which sets the pid back to -1 so that a later stop does nothing. httplib
// carries ordinary requests, while plain sockets carry those whose bytes must reach the server
// unchanged.
std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void preview_fixture::SetUp() {
    scratch_root_create(&scratch);
    dir = scratch.path;
    // The programs started later inherit this through execv, so it is set before any of them runs;
    // the 1 replaces a value already in the environment.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    port = free_port();
    // A fatal failure here skips the test body but not TearDown, whose stops then return at once
    // because both pids are still -1.
    ASSERT_NE(port, 0);
    fonts = dir + "/fonts";
    out = dir + "/out";
    ASSERT_EQ(mkdir(fonts.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    write_pattern_fonts(fonts);
}

void preview_fixture::TearDown() {
    process_stop(&preview);
    process_stop(&fc);
    if (HasFailure()) return;  // kept for a look
    scratch_root_remove(&scratch);
}

// more goes last, so without it the final element is the value of --fonts; tests rely on that when
// they replace back().
std::vector<std::string> preview_fixture::preview_args(const std::string &serial, const std::vector<std::string> &more) const {
    std::vector<std::string> args = {VARNEL_PREVIEW, serial, "--port", std::to_string(port), "--out", out, "--fonts", fonts};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Each start truncates preview.log, so log() shows the latest run only.
bool preview_fixture::start_preview(const std::string &serial, const std::vector<std::string> &more) {
    return process_start(&preview, preview_args(serial, more), dir + "/preview.log");
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool process_start(test_process *p, const std::vector<std::string> &args, const std::string &log) {
    // execv wants writable char pointers. argv points into these strings, so copy must stay
    // unchanged until the exec.
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    process_guard_install();
    // Taken before the fork, because getpid() in the child would give the child's own pid.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (!process_guard_in_child(parent)) _exit(126);
        // The copies on 1 and 2 do not inherit O_CLOEXEC, so they survive the exec while out
        // itself closes.
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        // A program that cannot be executed shows up only as exit status 127 from process_wait;
        // process_start has already returned true by then.
        _exit(127);
    }
    close(out);
    process_guard_adopt(pid);
    p->pid = pid;
    return pid > 0;
}

int process_wait(test_process *p, int timeout_ms) {
    if (p->pid <= 0) return -1;
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
            process_guard_end_group(p->pid);
            // Once reaped, the pid may be given to another process, so it is forgotten before
            // anyone can signal it again.
            p->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        sleep_ms(20);
    }
    // A negative pid signals a whole process group, which needs the child to lead a group whose id
    // is its own pid.
    kill(-p->pid, SIGKILL);
    waitpid(p->pid, &status, 0);
    process_guard_end_group(p->pid);
    p->pid = -1;
    return -2;
}

// SIGINT goes to the program alone, not its group, so the program has to end its own children. -1
// also comes back when nothing was running.
int process_stop(test_process *p, int timeout_ms) {
    if (p->pid <= 0) return -1;
    kill(p->pid, SIGINT);
    int status = process_wait(p, timeout_ms);
    return status == -2 ? -1 : status;
}

std::vector<pid_t> children_of(pid_t parent) { return process_guard_children(parent); }

bool process_exists(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the command name, which may itself contain parentheses: in "42 (a)
    // b) S 1" the last one leads to S.
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return false;
    // A zombie has ended and only waits to be reaped, so it counts as gone.
    return text.size() > close_paren + 2 && text[close_paren + 2] != 'Z';
}

bool start_fc_sim(test_process *p, const std::string &dir, const std::vector<std::string> &options, std::string *pty) {
    std::string pty_file = dir + "/pty";
    // A path left by an earlier simulator would otherwise be taken for the new one.
    unlink(pty_file.c_str());
    std::vector<std::string> args = {VARNEL_FC_SIM, "-o", pty_file};
    args.insert(args.end(), options.begin(), options.end());
    if (!process_start(p, args, dir + "/fc_sim.log")) return false;
    // 100 tries 50 ms apart give about 5 s. On failure p still holds the running simulator, for
    // the caller to stop.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(pty_file);
        std::string line;
        if (std::getline(in, line) && !line.empty()) {
            *pty = line;
            return true;
        }
        sleep_ms(50);
    }
    return false;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // sin_port is still 0, so the kernel picks a free port and getsockname tells which. Any
    // failure leaves 0, which SetUp rejects.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string http_get(int port, const std::string &path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto result = client.Get(path.c_str());
    // Any status but 200 gives "" too, whereas http_post returns the body whatever the status.
    return result && result->status == 200 ? result->body : "";
}

std::string http_post(int port, const std::string &path, const std::string &json) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(15, 0);
    auto result = client.Post(path.c_str(), json, "application/json");
    return result ? result->body : "";
}

nlohmann::json status_of(int port) {
    std::string body = http_get(port, "/api/status");
    if (body.empty()) return nullptr;
    // With exceptions off, bad JSON gives a discarded value; it becomes null below, so wait_status
    // simply polls again.
    nlohmann::json status = nlohmann::json::parse(body, nullptr, false);
    return status.is_discarded() ? nlohmann::json() : status;
}

int http_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

std::string http_request_text(const std::string &method, const std::string &target, const std::vector<std::string> &headers,
                              const std::string &body) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const std::string &line : headers) text += line + "\r\n";
    // An empty POST still states a length of 0; an empty GET gets no such header.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

http_reply http_send(int port, const std::string &request, int timeout_ms) {
    http_reply reply;
    int fd = http_connect(port);
    if (fd < 0) return reply;
    std::string response;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        // One deadline covers the whole answer, so a server that trickles bytes cannot extend it.
        // What arrived by then is still parsed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        char buffer[4096];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left)) <= 0) break;
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            response.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    size_t end = response.find("\r\n\r\n");
    // "HTTP/1.1 " is 9 characters, so for "HTTP/1.1 403 Forbidden" atoi starts at 403 and stops at
    // the space.
    if (response.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = atoi(response.c_str() + 9);
    // Without a blank line end is npos: head takes the whole response and body stays empty.
    reply.head = response.substr(0, end);
    if (end != std::string::npos) reply.body = response.substr(end + 4);
    return reply;
}

std::string http_raw_get(int port, const std::string &target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            // This limit applies to each read, not to the whole response as in http_send.
            timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buffer[4096];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return response;
}
