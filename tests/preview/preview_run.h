// SPDX-License-Identifier: GPL-3.0-or-later
// Runs varnel-preview for the tests, with the flight-controller simulator on a
// pseudo-terminal in place of a real flight controller, and asks the
// preview's HTTP server what it shows.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/common/scratch_root.h"

struct test_process {
    pid_t pid = -1;
};

// The whole text of a file, "" when there is none.
std::string file_text(const std::string &path);

// A test of one varnel-preview: a scratch folder (VARNEL_ROOT) with pattern
// fonts in dir/fonts, an output folder dir/out and a free port. What it
// started is stopped after each test; the folder stays when the test failed.
class preview_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The preview's command line for serial: the port, --out, --fonts, then more.
    std::vector<std::string> preview_args(const std::string &serial, const std::vector<std::string> &more = {}) const;
    bool start_preview(const std::string &serial, const std::vector<std::string> &more = {});
    std::string log() const { return file_text(dir + "/preview.log"); }

    scratch_root scratch;
    std::string dir, fonts, out;
    int port = 0;
    test_process preview, fc;
};

// Starts program with args, output into log. False when it cannot.
bool process_start(test_process *p, const std::vector<std::string> &args, const std::string &log);
// SIGINT, then SIGKILL after timeout_ms; returns the exit status (-1 when killed).
int process_stop(test_process *p, int timeout_ms = 10000);
// Waits up to timeout_ms for the program to end by itself; its exit status,
// -1 when a signal ended it, -2 when it had to be killed (group and all).
int process_wait(test_process *p, int timeout_ms);
// Direct children of pid now.
std::vector<pid_t> children_of(pid_t pid);
bool process_exists(pid_t pid);

// fc_sim on a new pseudo-terminal; *pty gets its path.
bool start_fc_sim(test_process *p, const std::string &dir, const std::vector<std::string> &options, std::string *pty);
// A TCP port nothing listens on now.
int free_port();

// GET path from 127.0.0.1:port; "" when there is no answer.
std::string http_get(int port, const std::string &path);
// POST of a JSON body, as the page sends its actions; the reply's body.
std::string http_post(int port, const std::string &path, const std::string &json = "{}");
// Sends the request target exactly as given (no normalising client in
// between) and returns the whole response, "" when nothing came.
std::string http_raw_get(int port, const std::string &target);

struct http_reply {
    int status = 0;  // 0: no answer
    std::string head, body;
};
// Sends request bytes exactly as given to 127.0.0.1:port and reads the answer
// until the server closes or timeout_ms passes.
http_reply http_send(int port, const std::string &request, int timeout_ms = 10000);
// An HTTP/1.1 request with "Connection: close", the header lines given
// ("Name: value", Host among them when wanted) and a Content-Length for body.
std::string http_request_text(const std::string &method, const std::string &target, const std::vector<std::string> &headers,
                              const std::string &body = "");
// A connected TCP socket to 127.0.0.1:port, -1 when none.
int http_connect(int port);
// Polls /api/status until want(status) holds or timeout_ms passes; returns
// the last status seen (null when none came).
template <typename F>
nlohmann::json wait_status(int port, int timeout_ms, F want);
nlohmann::json status_of(int port);
void sleep_ms(int ms);

template <typename F>
nlohmann::json wait_status(int port, int timeout_ms, F want) {
    nlohmann::json last;
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        last = status_of(port);
        if (!last.is_null() && want(last)) return last;
        sleep_ms(100);
    }
    return last;
}
