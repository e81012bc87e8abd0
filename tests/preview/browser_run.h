// SPDX-License-Identifier: GPL-3.0-or-later
// The headless Chromium of the preview's browser tests, driven through
// browser/browser_driver.js: one JSON command a line in, one JSON reply a
// line out. Also the window sizes the page must fit and the check that
// nothing on it scrolls or is cut off.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

struct browser {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string pending;
};

// The next reply, or {"ok": false, "error": ...} after timeout_ms.
nlohmann::json browser_read(browser *b, int timeout_ms);
// Sends a command and waits for its reply.
nlohmann::json browser_do(browser *b, const nlohmann::json &command, int timeout_ms = 60000);
// Starts the driver (in a process group of its own); "" when Chromium runs,
// else why the tests skip.
std::string browser_start(browser *b, const std::string &log);
// Ends the driver and its Chromium.
void browser_stop(browser *b);

struct window_size {
    int width, height;
};
constexpr window_size WINDOW_SIZES[] = {{1366, 768}, {1440, 900}};

// In the page: whether it scrolls, and which figure or control lies outside
// the window or is cut off by a box around it.
extern const char LAYOUT_CHECK[];
