// SPDX-License-Identifier: GPL-3.0-or-later
// Where the preview's client connections wait while nothing is to be done
// for them: a new connection until its request has arrived whole, a
// kept-alive one until its next request. One thread watches them all, so a
// client that sends its request a byte at a time holds no worker; a worker
// gets a connection only with a whole request in hand.
#pragma once

#include <cstddef>
#include <string>

// How long a connection may wait, and how many may.
struct waiting_limits {
    int idle_ms;          // a connection with nothing sent yet
    int request_ms;       // from a request's first byte until it is whole
    size_t max_head;      // the request line and headers
    size_t max_body;      // a larger declared body is handed on at once, to be refused
    size_t max_waiting;   // beyond this the connection waiting longest is dropped
};

// Called on the waiting room's thread with a connection whose request is
// whole (or is to be refused on its head): bytes are what was read of it,
// served how many requests the connection has had. The callee owns fd.
typedef void (*waiting_ready)(int fd, std::string bytes, size_t served);

// How much of a request bytes hold.
enum waiting_request { REQUEST_PARTIAL, REQUEST_WHOLE, REQUEST_HEAD_TOO_LARGE };
// Whole once the head has ended and the body its Content-Length declares
// is there too; a head that declares a body over max_body, or a body of
// another framing (Transfer-Encoding), is whole at its end, for the server
// to refuse without reading on.
waiting_request waiting_request_state(const std::string &bytes, size_t max_head, size_t max_body);

// Starts the waiting room's thread. False when it cannot.
bool waiting_start(const waiting_limits &limits, waiting_ready ready);
// Hands fd over to wait, with bytes already read of its next request.
// After waiting_stop the connection is closed at once.
void waiting_add(int fd, std::string bytes, size_t served);
// Closes every waiting connection and ends the thread.
void waiting_stop();
