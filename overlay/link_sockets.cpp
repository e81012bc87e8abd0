// SPDX-License-Identifier: GPL-3.0-or-later
// Binding the goggles' link ports, and binding again what could not be bound.
#include "overlay/link_sockets.h"

#include <cstdio>

#include "common/monotonic.h"
#include "common/udp.h"

namespace {

// Binds one UDP socket per port at start-up and tries the failed ones again from the loop. Both
// functions work on the caller's link_sockets record, and link_sockets_open must fill it first: in
// a zeroed record, descriptor 0 would pass for a bound socket. The order here ties each port to
// its fd slot.
constexpr int PORTS[LINK_SOCKET_COUNT] = {PORT_DISPLAYPORT, PORT_AIR_STATUS, PORT_COMPRESSED_OSD};

void say_listening() {
    printf("*** VARNEL: VARNEL started up, listening on port %d\n", PORT_DISPLAYPORT);
    fflush(stdout);
}

}  // namespace

void link_sockets_open(link_sockets *sockets, const timespec &now) {
    for (int k = 0; k < LINK_SOCKET_COUNT; ++k) sockets->fd[k] = bind_socket(PORTS[k]);
    sockets->last_attempt = now;
    if (sockets->fd[0] >= 0) say_listening();
    for (int k = 0; k < LINK_SOCKET_COUNT; ++k)
        if (sockets->fd[k] < 0) fprintf(stderr, "varnel: port %d is not bound; trying again every second\n", PORTS[k]);
}

void link_sockets_retry(link_sockets *sockets, const timespec &now) {
    bool missing = false;
    for (int fd : sockets->fd) missing = missing || fd < 0;
    // The interval runs from the last attempt, so passes that return here do not postpone the next
    // one.
    if (!missing || timespec_diff_ns(now, sockets->last_attempt) <= LINK_RETRY_NS) return;
    sockets->last_attempt = now;
    for (int k = 0; k < LINK_SOCKET_COUNT; ++k) {
        if (sockets->fd[k] >= 0) continue;
        sockets->fd[k] = bind_socket_quietly(PORTS[k]);
        if (sockets->fd[k] < 0) continue;
        fprintf(stderr, "varnel: port %d bound\n", PORTS[k]);
        if (k == 0) say_listening();
    }
}
