// SPDX-License-Identifier: GPL-3.0-or-later
// The tap preloaded into the relay: the time it gives a datagram is the
// time the relay began to send it. A time taken after the send may come
// after the goggles have already pushed the frame, and that datagram then
// counts the next frame's push, 100 ms later, as its latency.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>

#include <fstream>
#include <sstream>

#include "tests/common/scratch_root.h"
#include "tools/preview/preview_link.h"

namespace {

// Runs the sender with the tap and the slow send preloaded, in a process
// group of its own that is ended on every way out; its exit status, or -1.
int run_sender(const std::string &tap_socket, const std::string &out_path) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        setenv("LD_PRELOAD", (std::string(VARNEL_PREVIEW_TAP) + ":" + TAP_SLOW_SEND).c_str(), 1);
        setenv("VARNEL_PREVIEW_TAP", tap_socket.c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        execl(TAP_SENDER, TAP_SENDER, static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    setpgid(pid, pid);
    int status = 0;
    for (int waited = 0; waited < 20000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PreviewTap, TimesADatagramFromTheStartOfItsSend) {
    scratch_root root;
    scratch_root_create(&root);
    const std::string socket_path = root.path + "/tap.socket", out_path = root.path + "/sender.out";
    int tap = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(tap, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    EXPECT_EQ(run_sender(socket_path, out_path), 0) << text_of(out_path);
    const long long before_ns = atoll(text_of(out_path).c_str());

    uint8_t copy[64];
    pollfd wait{tap, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 5000), 1) << "the tap sent no copy";
    ssize_t got = recv(tap, copy, sizeof copy, 0);
    ASSERT_GE(got, static_cast<ssize_t>(TAP_HEADER_BYTES));
    EXPECT_EQ(copy[0] << 8 | copy[1], 7654);
    uint64_t stamp = 0;
    for (int i = 0; i < 8; ++i) stamp |= static_cast<uint64_t>(copy[2 + i]) << (8 * i);
    // The send took 300 ms: a time from its start is well under that.
    EXPECT_LT(static_cast<long long>(stamp) - before_ns, 150000000LL) << "the tap timed the datagram after its send";
    EXPECT_GE(static_cast<long long>(stamp), before_ns);
    close(tap);
    scratch_root_remove(&root);
}

}  // namespace
