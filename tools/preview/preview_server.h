// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's HTTP server (cpp-httplib): the page, the frame stream, the
// current frame, the status and the page's actions. It serves these routes
// and nothing else: no folder is mounted, so no path reaches a file.
#pragma once

#include <string>

// Registers every route of the page and its API, then binds address:port,
// which no other program may share. False with a reason in *error (the port
// in use, not an address of this machine).
bool server_route_and_bind(const std::string &address, int port, std::string *error);
// Serves on a thread of its own until server_stop.
void server_start();
// Stops serving and waits for the connections to end (a few seconds at
// most). Sound at any moment after server_route_and_bind, also before
// server_start or right after it, and when called again.
void server_stop();
