// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's HTTP server (cpp-httplib): the page, the frame stream, the
// current frame, the status and the page's actions. It serves these routes
// and nothing else: no folder is mounted, so no path reaches a file.
#pragma once

#include <string>

// Binds address:port. False with a reason in *error.
bool server_bind(const std::string &address, int port, std::string *error);
// Serves until server_stop (blocking; run it on a thread of its own).
void server_run();
void server_stop();
