// SPDX-License-Identifier: GPL-3.0-or-later
// The browser tests' Chromium driver.
#include "tests/preview/browser_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/preview/preview_run.h"

// Runs a Node child process over two pipes and trades JSON with it, one line per message.
// browser_start comes first: it sets the pid and the two pipe ends the other calls use, and takes
// the child's first line as its greeting. browser_do writes a command and leaves the waiting to
// browser_read, which keeps bytes past a newline in pending for the next call. Only line order
// ties a reply to its command. browser_stop asks the child to quit, then kills its group.
nlohmann::json browser_read(browser *b, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms;) {
        size_t end = b->pending.find('\n');
        if (end != std::string::npos) {
            std::string line = b->pending.substr(0, end);
            b->pending.erase(0, end + 1);
            // With exceptions off, a line that is not JSON comes back as a discarded value instead
            // of throwing.
            nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
            if (!reply.is_discarded()) return reply;
            continue;  // not ours (a library's note)
        }
        char buffer[4096];
        ssize_t got = read(b->from, buffer, sizeof buffer);
        if (got > 0) {
            b->pending.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return {{"ok", false}, {"error", "the driver ended"}};
        } else {
            // The pipe is non-blocking, so an empty one lands here. Only these sleeps count
            // towards timeout_ms.
            sleep_ms(20);
            waited += 20;
        }
    }
    return {{"ok", false}, {"error", "no reply from the driver"}};
}

nlohmann::json browser_do(browser *b, const nlohmann::json &command, int timeout_ms) {
    std::string line = command.dump() + "\n";
    if (write(b->to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {{"ok", false}, {"error", "cannot write to the driver"}};
    return browser_read(b, timeout_ms);
}

std::string browser_start(browser *b, const std::string &log) {
    std::string node;
    // There is no break, so the later path wins when both are executable.
    for (const char *candidate : {"/usr/bin/node", "/usr/local/bin/node"})
        if (access(candidate, X_OK) == 0) node = candidate;
    if (node.empty()) return "node is not installed";
    int in[2], out[2];
    // The copies dup2 makes on 0 and 1 lose O_CLOEXEC and survive execl, while the originals
    // close. Otherwise the child would hold its own input's write end and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "no pipes";
    b->pid = fork();
    if (b->pid == 0) {
        setpgid(0, 0);  // node and its Chromium, ended together by browser_stop
        dup2(in[0], 0);
        dup2(out[1], 1);
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        execl(node.c_str(), node.c_str(), VARNEL_BROWSER_DRIVER, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, browser_read would never get the 0 that tells it the
    // driver ended.
    close(out[1]);
    setpgid(b->pid, b->pid);  // either side may run first
    b->to = in[1];
    b->from = out[0];
    fcntl(b->from, F_SETFL, O_NONBLOCK);
    nlohmann::json hello = browser_read(b, 90000);
    if (hello.value("ok", false)) return "";
    return hello.contains("skip") ? hello["skip"].get<std::string>() : "the browser driver failed: " + hello.dump();
}

void browser_stop(browser *b) {
    if (b->pid <= 0) return;
    browser_do(b, {{"op", "quit"}}, 20000);
    close(b->to);
    close(b->from);
    int status;
    // Gives the driver up to 100 x 50 ms, 5 seconds, to leave by itself.
    for (int i = 0; i < 100 && waitpid(b->pid, &status, WNOHANG) == 0; ++i) sleep_ms(50);
    kill(-b->pid, SIGKILL);  // whatever of the group is left
    waitpid(b->pid, &status, 0);
    b->pid = -1;
}

// Edges get half a pixel of tolerance against rounding. Each ancestor that clips is compared at
// its right and bottom edges.
const char LAYOUT_CHECK[] = R"JS((() => {
  const vw = innerWidth, vh = innerHeight, cut = [];
  const items = document.querySelectorAll(
    "#screen, #notice, #outside, #cell, #map, #panel td, #panel button, #panel .button, #panel input, #panel select");
  for (const e of items) {
    if (getComputedStyle(e).display === "none") continue;
    const r = e.getBoundingClientRect();
    let name = e.id || e.textContent.trim().slice(0, 24);
    if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5) { cut.push(name + " outside the window"); continue; }
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflow === "visible") continue;
      const b = p.getBoundingClientRect();
      if (r.bottom > b.bottom + 0.5 || r.right > b.right + 0.5) { cut.push(name + " cut off by " + (p.id || p.tagName)); break; }
    }
  }
  const page = document.scrollingElement;
  const box = document.getElementById("screen").getBoundingClientRect();
  return { scrolls: page.scrollHeight > vh || page.scrollWidth > vw, cut, width: box.width, height: box.height };
})())JS";

