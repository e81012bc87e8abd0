// SPDX-License-Identifier: GPL-3.0-or-later
// The preview as a local web server that other pages and other programs can
// reach: it answers only to its own name and its own page, takes its actions
// as JSON only, and stays available to the page when clients misbehave.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/preview/preview_run.h"
#include "tools/preview/preview_waiting_room.h"
#include "tools/preview/scratch_dir.h"

namespace {

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A preview with no flight controller: it serves its page and its status at
// once, and starts no chain.
class PreviewServer : public preview_fixture {
protected:
    void TearDown() override {
        unsetenv("TMPDIR");
        preview_fixture::TearDown();
    }
    std::vector<std::string> args(const std::vector<std::string> &more = {}) { return preview_args(dir + "/ttyACM9", more); }
    void start(const std::vector<std::string> &more = {}) {
        ASSERT_TRUE(start_preview(dir + "/ttyACM9", more));
        ASSERT_FALSE(wait_status(port, 20000, [](const nlohmann::json &) { return true; }).is_null()) << log();
    }
    std::string host() { return "Host: 127.0.0.1:" + std::to_string(port); }
    std::string origin() { return "Origin: http://127.0.0.1:" + std::to_string(port); }
};

TEST_F(PreviewServer, AnswersOnlyItsOwnNameAndItsOwnPage) {
    start();
    const std::string json = "Content-Type: application/json";
    const std::string p = std::to_string(port);
    struct request_case {
        const char *what;
        std::string method, target;
        std::vector<std::string> headers;
        std::string body;
        int status;
    };
    const std::vector<request_case> cases = {
        {"own address", "GET", "/api/status", {host()}, "", 200},
        {"localhost", "GET", "/api/status", {"Host: localhost:" + p}, "", 200},
        {"the page", "GET", "/", {host(), "Sec-Fetch-Site: none"}, "", 200},
        {"a name that resolves here (DNS rebinding)", "GET", "/api/status", {"Host: evil.example:" + p}, "", 403},
        {"the frame by a foreign name", "GET", "/frame.png", {"Host: evil.example:" + p}, "", 403},
        {"a route nobody has made yet, by a foreign name", "GET", "/api/anything", {"Host: evil.example"}, "", 403},
        {"another port", "GET", "/api/status", {"Host: 127.0.0.1:" + std::to_string(port + 1)}, "", 403},
        {"no Host at all", "GET", "/api/status", {}, "", 403},
        {"two Hosts", "GET", "/api/status", {host(), "Host: evil.example"}, "", 403},
        {"another site's page embedding the stream", "GET", "/stream", {host(), "Sec-Fetch-Site: cross-site"}, "", 403},
        {"a link on another site, opened", "GET", "/",
         {host(), "Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document"}, "", 200},
        {"another site framing the page", "GET", "/",
         {host(), "Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: iframe"}, "", 403},
        {"a cross-site save", "POST", "/api/save-png", {host(), "Origin: http://evil.example", json}, "{}", 403},
        {"a cross-site recording", "POST", "/api/record/start", {host(), "Origin: http://evil.example", json}, "{}", 403},
        {"a cross-site setting", "POST", "/api/settings", {host(), "Origin: http://evil.example", json}, R"({"fakehd": true})", 403},
        {"a sandboxed page", "POST", "/api/settings", {host(), "Origin: null", json}, R"({"fakehd": true})", 403},
        {"another local site", "POST", "/api/settings", {host(), "Origin: http://127.0.0.1:" + std::to_string(port + 1), json},
         R"({"fakehd": true})", 403},
        {"a plain form", "POST", "/api/settings", {host(), "Content-Type: application/x-www-form-urlencoded"}, "fakehd=1", 415},
        {"text", "POST", "/api/save-png", {host(), "Content-Type: text/plain"}, "{}", 415},
        {"no type", "POST", "/api/record/stop", {host()}, "{}", 415},
        {"the old query form", "POST", "/api/settings?fakehd=1", {host(), origin(), json}, "", 400},
        {"a number for a switch", "POST", "/api/settings", {host(), origin(), json}, R"({"fakehd": 1})", 400},
        {"two settings", "POST", "/api/settings", {host(), origin(), json}, R"({"fakehd": true, "compress_osd": true})", 400},
        {"not an object", "POST", "/api/save-png", {host(), origin(), json}, "[]", 400},
        // The layout editor writes to the flight controller: the same checks.
        {"the editor's state by a foreign name", "GET", "/api/editor", {"Host: evil.example:" + p}, "", 403},
        {"a cross-site move", "POST", "/api/editor/move", {host(), "Origin: http://evil.example", json},
         R"({"index": 1, "column": 2, "row": 3})", 403},
        {"a form that saves", "POST", "/api/editor/save", {host(), "Content-Type: application/x-www-form-urlencoded"}, "a=1", 415},
        {"a move with a text index", "POST", "/api/editor/move", {host(), origin(), json}, R"({"index": "1", "column": 2, "row": 3})", 400},
    };
    for (const request_case &c : cases) {
        http_reply reply = http_send(port, http_request_text(c.method, c.target, c.headers, c.body));
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.head << "\n" << reply.body;
    }
    std::string page = http_send(port, http_request_text("GET", "/", {host()})).head;
    EXPECT_NE(page.find("X-Frame-Options: DENY"), std::string::npos) << page;
    EXPECT_NE(page.find("frame-ancestors 'none'"), std::string::npos) << page;

    // None of the refused actions did anything.
    nlohmann::json status = status_of(port);
    EXPECT_FALSE(status["settings"]["fakehd"].get<bool>()) << status.dump();
    EXPECT_EQ(names_in(out), std::vector<std::string>{}) << "nothing saved";

    // The page's own request, with its Origin and charset, goes through.
    http_reply set = http_send(port, http_request_text("POST", "/api/settings",
                                                       {"Host: localhost:" + p, "Origin: http://localhost:" + p,
                                                        "Sec-Fetch-Site: same-origin", "Content-Type: application/json; charset=utf-8"},
                                                       R"({"fakehd": true})"));
    EXPECT_EQ(set.status, 200) << set.head << set.body;
    status = status_of(port);
    EXPECT_TRUE(status["settings"]["fakehd"].get<bool>()) << status.dump();
}

// Clients that hold a connection without finishing with it: slow headers,
// viewers that read nothing, a body far too large. The page's own requests
// still get their answers.
TEST_F(PreviewServer, ClientsThatHoldOnCannotStarveThePage) {
    start();
    // Forty clients sending their headers a byte at a time, for as long as
    // they are let.
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        int fd = http_connect(port);
        ASSERT_GE(fd, 0);
        std::string start = "GET /api/status HTTP/1.1\r\n" + host() + "\r\nX-Slow: ";
        ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            for (int fd : slow) (void)!send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            sleep_ms(500);
        }
    });
    http_reply status = http_send(port, http_request_text("GET", "/api/status", {host()}), 40000);
    done.store(true);
    trickle.join();
    for (int fd : slow) close(fd);
    EXPECT_EQ(status.status, 200) << "slow headers starve the server";

    // Forty viewers that never read: a few are served, the others refused.
    std::vector<int> viewers;
    std::string get_stream = http_request_text("GET", "/stream", {host()});
    for (int i = 0; i < 40; ++i) {
        int fd = http_connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, get_stream.data(), get_stream.size()), static_cast<ssize_t>(get_stream.size()));
        viewers.push_back(fd);
    }
    status = http_send(port, http_request_text("GET", "/api/status", {host()}), 40000);
    EXPECT_EQ(status.status, 200) << "viewers that never read starve the server";
    int served = 0, refused = 0;
    for (int fd : viewers) {
        char head[13] = {};
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 10000) > 0 && recv(fd, head, 12, MSG_WAITALL) == 12) {
            served += strcmp(head, "HTTP/1.1 200") == 0;
            refused += strcmp(head, "HTTP/1.1 503") == 0;
        }
        close(fd);
    }
    EXPECT_GE(served, 1);
    EXPECT_LE(served, 8) << "viewers at once";
    EXPECT_EQ(served + refused, 40);

    // A body of 600 MiB is refused on its length, not read into memory.
    std::string head = "POST /api/settings HTTP/1.1\r\n" + host() + "\r\n" + origin() +
                       "\r\nContent-Type: application/json\r\nContent-Length: 629145600\r\n\r\n{\"fakehd\": ";
    http_reply big = http_send(port, head + std::string(65536, ' '), 20000);
    EXPECT_EQ(big.status, 413) << big.head;
    status = http_send(port, http_request_text("GET", "/api/status", {host()}));
    EXPECT_EQ(status.status, 200);
}

// Slowloris: twice as many slow clients as the server has workers, each
// sending its headers a byte every 2 s and coming back when dropped. A
// connection still sending its request holds no worker: the page's request
// is answered while every slow one is still held open, and the slow ones are
// dropped at the request limit all the same.
TEST_F(PreviewServer, SlowClientsHoldNoWorker) {
    start();
    constexpr int SLOW = 64;
    const std::string head = "GET /api/status HTTP/1.1\r\n" + host() + "\r\nX-Slow: ";
    auto open_slow = [&] {
        int fd = http_connect(port);
        if (fd >= 0) (void)!write(fd, head.data(), head.size());
        return fd;
    };
    std::mutex lock;  // the slow sockets
    std::vector<int> slow(SLOW);
    for (int &fd : slow) {
        fd = open_slow();
        ASSERT_GE(fd, 0);
    }
    // Anything but "nothing to read yet" means the server let it go.
    auto dropped = [](int fd) {
        char byte;
        return fd < 0 || recv(fd, &byte, 1, MSG_DONTWAIT) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK);
    };
    std::atomic<int> reconnects{0};
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            {
                std::lock_guard<std::mutex> guard(lock);
                for (int &fd : slow) {
                    if (!dropped(fd) && send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
                    if (fd >= 0) close(fd);
                    fd = open_slow();
                    reconnects++;
                }
            }
            for (int i = 0; i < 20 && !done.load(); ++i) sleep_ms(100);
        }
    });
    http_reply first = http_send(port, http_request_text("GET", "/api/status", {host()}), 30000);
    int held = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int fd : slow) held += !dropped(fd);
    }
    EXPECT_EQ(first.status, 200) << log();
    EXPECT_EQ(held, SLOW) << "the page's request waited until slow clients were dropped";
    EXPECT_EQ(reconnects.load(), 0);

    // Past the request limit, with the slow clients coming back: the page
    // keeps its answers.
    for (int i = 0; i < 6; ++i) {
        sleep_ms(2000);
        http_reply later = http_send(port, http_request_text("GET", "/api/status", {host()}), 30000);
        EXPECT_EQ(later.status, 200) << "request " << i;
    }
    done.store(true);
    trickle.join();
    for (int fd : slow)
        if (fd >= 0) close(fd);
    EXPECT_GT(reconnects.load(), 0) << "a client that never finishes its request must be dropped";
}

// When the waiting room hands a request on: a worker must get it whole (or
// refusable on its head), never wait for the rest itself.
TEST(PreviewWaitingRoom, HandsOnWholeRequestsOnly) {
    struct request_case {
        const char *what;
        std::string bytes;
        waiting_request state;
    };
    const std::vector<request_case> cases = {
        {"half a head", "GET / HTTP/1.1\r\nHost: a", REQUEST_PARTIAL},
        {"a head without a body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", REQUEST_WHOLE},
        {"a body still coming", "POST / HTTP/1.1\r\ncontent-LENGTH: 4\r\n\r\n{}", REQUEST_PARTIAL},
        {"the whole body", "POST / HTTP/1.1\r\nContent-Length:  4 \r\n\r\n{  }", REQUEST_WHOLE},
        {"a body and the next request", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET /", REQUEST_WHOLE},
        {"a body too large, refused on its head", "POST / HTTP/1.1\r\nContent-Length: 999999\r\n\r\n", REQUEST_WHOLE},
        {"chunked, refused on its head", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", REQUEST_WHOLE},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 4x\r\n\r\n", REQUEST_WHOLE},
        {"a head past the limit", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), REQUEST_HEAD_TOO_LARGE},
    };
    for (const request_case &c : cases) EXPECT_EQ(waiting_request_state(c.bytes, 128, 64), c.state) << c.what;
}

// Ctrl-C at any moment of the start-up ends the preview: while it makes its
// fonts, before it listens, as it starts to.
TEST_F(PreviewServer, CtrlCDuringStartUpEndsIt) {
    std::string tmp = dir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    for (int delay_ms = 0; delay_ms <= 150; delay_ms += 5) {
        port = free_port();
        // Without --fonts it makes them first, which widens the start-up.
        std::vector<std::string> all = {VARNEL_PREVIEW, dir + "/ttyACM9", "--port", std::to_string(port), "--out", out};
        ASSERT_TRUE(process_start(&preview, all, dir + "/preview.log"));
        sleep_ms(delay_ms);
        kill(preview.pid, SIGINT);
        int status = process_wait(&preview, 15000);
        EXPECT_NE(status, -2) << "still running 15 s after Ctrl-C at " << delay_ms << " ms:\n" << log();
        EXPECT_TRUE(status == 0 || status == -1) << status << " at " << delay_ms << " ms:\n" << log();  // -1: before it took the signal
        EXPECT_EQ(names_in(tmp), std::vector<std::string>{}) << "scratch folder left after Ctrl-C at " << delay_ms << " ms";
    }
}

// One preview per port: a second one fails before it says it serves, however
// the address is given; the first serves on.
TEST_F(PreviewServer, SecondPreviewOnThePortFailsClearly) {
    start();
    for (const std::vector<std::string> &more : {std::vector<std::string>{}, std::vector<std::string>{"--listen", "127.0.0.1"},
                                                  std::vector<std::string>{"--listen", "0.0.0.0"}}) {
        test_process second;
        ASSERT_TRUE(process_start(&second, args(more), dir + "/second.log"));
        int status = process_wait(&second, 20000);
        std::string said = file_text(dir + "/second.log");
        std::string how = more.empty() ? "default" : more[1];
        EXPECT_EQ(status, 1) << how << ": " << said;
        EXPECT_EQ(said.find("serving"), std::string::npos) << how << ": " << said;
        EXPECT_NE(said.find(":" + std::to_string(port) + ": the port is in use"), std::string::npos) << how << ": " << said;
    }
    EXPECT_EQ(http_send(port, http_request_text("GET", "/api/status", {host()})).status, 200);

    // An address of no interface here fails the same way, with its reason.
    test_process elsewhere;
    ASSERT_TRUE(process_start(&elsewhere, args({"--listen", "192.0.2.1"}), dir + "/elsewhere.log"));
    EXPECT_EQ(process_wait(&elsewhere, 20000), 1);
    std::string said = file_text(dir + "/elsewhere.log");
    EXPECT_NE(said.find("cannot listen on 192.0.2.1:" + std::to_string(port) + ": not an address of this machine"),
              std::string::npos)
        << said;
}

// A config file it cannot read stops it at once, with what varnel-config
// check says of the file; one it can read with problems is warned about.
TEST_F(PreviewServer, ConfigIsReadAsTheGogglesReadItAndCheckedAsTheCheckerDoes) {
    ASSERT_EQ(mkfifo((dir + "/fifo.json").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0755), 0);
    std::ofstream(dir + "/big.json") << "{\"fakehd_enable\": true" << std::string(2 << 20, ' ') << "}";
    std::ofstream(dir + "/broken.json") << "{\"fakehd_enable\": true,}";
    std::ofstream(dir + "/list.json") << "[1, 2]";
    std::ofstream(dir + "/typo.json") << "{\"fakehd_enabel\": true, \"compress_osd\": \"true\"}";
    struct config_case {
        std::string path;
        bool starts;
    };
    const std::vector<config_case> cases = {
        {"/dev/zero", false},          {dir + "/fifo.json", false}, {dir + "/folder.json", false},
        {dir + "/big.json", false},    {dir + "/broken.json", false}, {dir + "/list.json", false},
        {dir + "/missing.json", false}, {dir + "/typo.json", true},
    };
    for (const config_case &c : cases) {
        test_process checker;
        ASSERT_TRUE(process_start(&checker, {VARNEL_CONFIG_TOOL, "check", c.path}, dir + "/check.log"));
        EXPECT_EQ(process_wait(&checker, 20000), 1) << c.path;
        std::string checked = file_text(dir + "/check.log");
        ASSERT_FALSE(checked.empty()) << c.path;

        port = free_port();
        ASSERT_TRUE(process_start(&preview, args({"--config", c.path}), dir + "/preview.log"));
        if (c.starts) {
            EXPECT_FALSE(wait_status(port, 20000, [](const nlohmann::json &) { return true; }).is_null()) << c.path << log();
            process_stop(&preview);
        } else {
            EXPECT_EQ(process_wait(&preview, 20000), 2) << c.path << ": " << log();
        }
        std::string said = log();
        size_t from = 0, end;
        while ((end = checked.find('\n', from)) != std::string::npos) {
            std::string line = checked.substr(from, end + 1 - from);
            EXPECT_NE(said.find(line), std::string::npos) << c.path << ": the checker's line " << line << "missing in:\n" << said;
            from = end + 1;
        }
        EXPECT_EQ(said.find("serving") != std::string::npos, c.starts) << c.path << ": " << said;
    }
}

// Font files are taken only when they are plain files: a FIFO among them
// is skipped and said, and it does not hold the start.
// The problems of a --config file the goggles can read reach the page too,
// not only the terminal the preview was started from.
TEST_F(PreviewServer, ConfigProblemsReachThePage) {
    const std::string typo = dir + "/typo.json";
    std::ofstream(typo) << "{\"fakehd_enabel\": true, \"compress_osd\": \"true\"}";
    start({"--config", typo});
    nlohmann::json status = status_of(port);
    ASSERT_TRUE(status.contains("config")) << status.dump();
    EXPECT_EQ(status["config"]["file"], typo);
    EXPECT_EQ(status["config"]["problems"],
              nlohmann::json::array({"`fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?",
                                     "`compress_osd`: `\"true\"` is a string; write true (read by the air unit only)"}))
        << status["config"].dump();
    const std::string page = http_send(port, http_request_text("GET", "/", {host()})).body;
    EXPECT_NE(page.find("id=\"config-problems\""), std::string::npos) << "the page has no place for them";
}

TEST_F(PreviewServer, FontFolderWithAFifoStartsWithTheRest) {
    ASSERT_EQ(mkfifo((fonts + "/font_inav.bin").c_str(), 0644), 0);
    start();
    EXPECT_NE(log().find("skipped " + fonts + "/font_inav.bin: not a regular file"), std::string::npos) << log();
    process_stop(&preview);

    std::string only_fifo = dir + "/fifo-fonts";
    ASSERT_EQ(mkdir(only_fifo.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((only_fifo + "/font.bin").c_str(), 0644), 0);
    std::vector<std::string> all = args();
    all.back() = only_fifo;  // the value of --fonts
    ASSERT_TRUE(process_start(&preview, all, dir + "/preview.log"));
    EXPECT_EQ(process_wait(&preview, 20000), 1) << log();
    EXPECT_NE(log().find("no font files (*.bin) in " + only_fifo), std::string::npos) << log();
}

// Names that are not UTF-8 (a font file from a Latin-1 system, a serial
// path) reach the page as text it can read, and stay usable: the font so
// shown can be chosen.
TEST_F(PreviewServer, NamesThatAreNotUtf8KeepTheStatusAnswering) {
    {
        std::ifstream in(fonts + "/font.bin", std::ios::binary);
        std::ofstream copy(fonts + "/caf\xe9.bin", std::ios::binary);
        copy << in.rdbuf();
    }
    const std::string serial = dir + "/tty\xffUSB0";
    ASSERT_TRUE(start_preview(serial));
    nlohmann::json status = wait_status(port, 20000, [](const nlohmann::json &) { return true; });
    ASSERT_FALSE(status.is_null()) << "/api/status does not answer JSON:\n" << http_raw_get(port, "/api/status") << log();
    EXPECT_EQ(status["serial"], dir + "/tty\\xffUSB0");
    EXPECT_NE(status["message"].get<std::string>().find("tty\\xffUSB0"), std::string::npos) << status["message"];
    const nlohmann::json &choices = status["fonts"]["choices"];
    EXPECT_NE(std::find(choices.begin(), choices.end(), "caf\\xe9"), choices.end()) << choices.dump();
    nlohmann::json chose = nlohmann::json::parse(http_post(port, "/api/font", R"({"variant": "", "font": "caf\\xe9"})"), nullptr, false);
    EXPECT_EQ(chose["ok"], true) << chose.dump();
    EXPECT_FALSE(status_of(port).is_null());
}

pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// What a killed preview left is removed by the next one; nothing else is:
// not a running preview's folder, not a look-alike, not what a link in a
// stale folder points to.
TEST_F(PreviewServer, StaleScratchFoldersGoAndNothingElse) {
    std::string tmp = dir + "/tmp", outside = dir + "/outside";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/keep") << "mine";
    std::string dead = std::to_string(dead_pid()), alive = std::to_string(getppid());
    std::string stale = tmp + "/varnel-preview-" + dead + "-a1B2c3";
    ASSERT_EQ(mkdir(stale.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((stale + "/opt").c_str(), 0700), 0);
    std::ofstream(stale + "/opt/font.bin") << "glyphs";
    ASSERT_EQ(symlink(outside.c_str(), (stale + "/opt/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (stale + "/file-link").c_str()), 0);
    const std::vector<std::string> kept = {
        "other-" + dead + "-a1B2c3",              // not this tool's
        "varnel-preview-" + alive + "-a1B2c3",    // its preview still runs
        "varnel-preview-" + dead + "-abc",        // not the pattern
        "varnel-preview-" + dead + "x-a1B2c3",    // not a PID
        "varnel-preview-" + dead + "-linkd1",     // a link to a folder
        "varnel-preview-" + dead + "-file00",     // a file
    };
    for (const std::string &name : kept) {
        std::string path = tmp + "/" + name;
        if (name.find("linkd1") != std::string::npos) ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
        else if (name.find("file00") != std::string::npos) std::ofstream(path) << "x";
        else ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    EXPECT_EQ(scratch_dir_clean_stale(tmp), 1);
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(tmp), want);
    EXPECT_EQ(file_text(outside + "/keep"), "mine");
}

// Every way out removes the scratch folder; a SIGKILL leaves it to the next
// start, which removes it.
TEST_F(PreviewServer, ScratchFolderGoesOnEveryExit) {
    std::string tmp = dir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    start();
    std::vector<std::string> made = names_in(tmp);
    ASSERT_EQ(made.size(), 1u) << "its scratch folder goes into TMPDIR";
    EXPECT_EQ(made[0].rfind("varnel-preview-" + std::to_string(preview.pid) + "-", 0), 0u) << made[0];
    EXPECT_EQ(process_stop(&preview), 0);
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{}) << "after Ctrl-C";

    start();
    kill(-preview.pid, SIGKILL);
    EXPECT_EQ(process_wait(&preview, 10000), -1);
    ASSERT_EQ(names_in(tmp).size(), 1u) << "a killed preview cannot clean up";

    // The next start, here one that fails on its fonts, removes both.
    std::string no_fonts = dir + "/no-fonts";
    ASSERT_EQ(mkdir(no_fonts.c_str(), 0755), 0);
    std::vector<std::string> all = args();
    all.back() = no_fonts;
    ASSERT_TRUE(process_start(&preview, all, dir + "/preview.log"));
    EXPECT_EQ(process_wait(&preview, 20000), 1) << log();
    EXPECT_NE(log().find("removed 1 scratch folder"), std::string::npos) << log();
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{}) << "after a failed start";
}

}  // namespace
