// SPDX-License-Identifier: GPL-3.0-or-later
// A chain test that is ended from outside leaves no process behind: the soak
// test, killed in mid-run by each signal that may end it, takes fc_sim,
// skyrelay and the goggles simulator with it, says why it ended, and a
// SIGPIPE alone does not end it. This process adopts the orphans (a child
// subreaper), so it sees each of them end and reaps it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/chain/chain_support.h"
#include "tests/common/process_guard.h"

namespace {

struct ending {
    const char *name;
    int sig;
    bool sigpipe_first;  // a SIGPIPE before it, which must not end the test
    bool says_why;       // a handled signal: the test names it on its way out
};

void PrintTo(const ending &e, std::ostream *out) { *out << e.name; }

const ending endings[] = {
    {"SIGTERM", SIGTERM, true, true},
    {"SIGINT", SIGINT, false, true},
    {"SIGHUP", SIGHUP, false, true},
    // No handler runs: the kernel ends the children (their parent-death signal).
    {"SIGKILL", SIGKILL, false, false},
};

class ChainCleanup : public ::testing::TestWithParam<ending> {
protected:
    chain_process soak;
    std::vector<pid_t> grandchildren;
    std::vector<std::string> soak_folders;
    std::string work;

    void note_soak_folders() {
        const std::string prefix = "/tmp/varnel-soak-";
        for (pid_t pid : grandchildren) {
            std::string line = read_text_file("/proc/" + std::to_string(pid) + "/cmdline");
            for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
                size_t end = line.find('/', at + prefix.size());
                if (end != std::string::npos) soak_folders.push_back(line.substr(at, end - at));
            }
        }
    }

    void SetUp() override {
        // The orphans of the killed test come to us only as their subreaper;
        // an emulator that runs the test (qemu-user) may not offer that.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            GTEST_SKIP() << "no child subreaper here (" << strerror(errno) << "): the orphans could not be found";
        char pattern[] = "/tmp/varnel-cleanup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
    }

    // Whatever is still alive is ended here, on every way out of the test,
    // and the soak's folder (named in fc_sim's command line) goes too.
    void TearDown() override {
        for (const std::string &folder : soak_folders) std::filesystem::remove_all(folder);
        for (pid_t pid : grandchildren) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (soak.pid > 0) chain_stop(&soak, SIGKILL, 5000);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (!work.empty()) std::filesystem::remove_all(work);
    }

    // True once pid has ended and been reaped here.
    static bool ended(pid_t pid, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_P(ChainCleanup, NoProcessOutlivesTheTest) {
    const ending &e = GetParam();
    chain_spawn_options options;
    options.env = {"VARNEL_SOAK_SECONDS=600"};
    ASSERT_TRUE(chain_spawn(&soak, CHAIN_SOAK_TEST, {}, work + "/soak.out", options));
    // fc_sim, skyrelay and the goggles simulator running: the soak is under way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(chain_ms(30000));
    while (process_guard_children(soak.pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    grandchildren = process_guard_children(soak.pid);
    note_soak_folders();
    ASSERT_GE(grandchildren.size(), 3u) << read_text_file(soak.output_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(chain_ms(500)));

    int status = 0;
    if (e.sigpipe_first) {
        ASSERT_EQ(kill(soak.pid, SIGPIPE), 0);
        EXPECT_FALSE(chain_wait(&soak, chain_ms(1000), &status)) << "SIGPIPE ended the test";
        ASSERT_GT(soak.pid, 0);
    }
    ASSERT_EQ(kill(soak.pid, e.sig), 0);
    ASSERT_TRUE(chain_wait(&soak, chain_ms(10000), &status)) << "the test did not end on " << e.name;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.sig) << "status " << status;

    std::vector<pid_t> survivors;
    for (pid_t pid : grandchildren)
        if (!ended(pid, chain_ms(5000))) survivors.push_back(pid);
    EXPECT_TRUE(survivors.empty()) << survivors.size() << " of " << grandchildren.size()
                                   << " child processes outlived the test";
    grandchildren = survivors;  // TearDown ends these

    const std::string output = read_text_file(soak.output_path);
    if (e.says_why) {
        EXPECT_NE(output.find(std::string("ended by ") + e.name), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ChainCleanup, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<ending> &case_info) { return std::string(case_info.param.name); });

}  // namespace
