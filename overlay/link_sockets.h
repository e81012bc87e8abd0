// SPDX-License-Identifier: GPL-3.0-or-later
// The goggles' three receiving sockets, ports 7654, 7655 and 7656: bound at
// start-up, and a bind that failed (another process holding the port)
// retried from the loop once a second, so that the channel comes up as soon
// as the port is free. Only a bound port is said to be listened on.
#pragma once

#include <ctime>

#include "common/monotonic.h"

constexpr int LINK_SOCKET_COUNT = 3;
constexpr int LINK_RETRY_NS = SECOND_NS;

struct link_sockets {
    int fd[LINK_SOCKET_COUNT];  // for 7654, 7655, 7656; -1 while not bound
    timespec last_attempt;
};

// Start-up: binds the ports in order with bind_socket (its messages
// included), then prints the start-up line when 7654 is bound. Each port left
// unbound is said on standard error.
void link_sockets_open(link_sockets *sockets, const timespec &now);
// Loop step: tries the unbound ports again, once a second at most, without
// bind_socket's messages. A port that binds is said on standard error; 7654
// also prints the start-up line, which only now is true.
void link_sockets_retry(link_sockets *sockets, const timespec &now);
