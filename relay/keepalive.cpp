// SPDX-License-Identifier: GPL-3.0-or-later
// The keepalive request towards an INAV flight controller.
#include "relay/keepalive.h"

#include <cstring>

#include "common/monotonic.h"
#include "relay/relay_state.h"
#include "relay/routing.h"

namespace {

struct keepalive_state {
    timespec last_traffic;    // last time anything else was sent to the flight controller
    timespec last_keepalive;  // last keepalive request
};
keepalive_state keepalive{};

bool wanted() { return g_relay.fc_keepalive && memcmp(g_relay.fc_variant, "INAV", 4) == 0; }

// Nanoseconds until the next request is due (<= 0: due now).
int64_t due_in_ns(timespec now) {
    int64_t quiet = KEEPALIVE_QUIET_NS - timespec_diff_ns(now, keepalive.last_traffic);
    int64_t period = KEEPALIVE_PERIOD_NS - timespec_diff_ns(now, keepalive.last_keepalive);
    return quiet > period ? quiet : period;
}

}  // namespace

void keepalive_reset(timespec now) {
    keepalive.last_traffic = now;
    keepalive.last_keepalive = now;
}

void keepalive_note_traffic(timespec now) { keepalive.last_traffic = now; }

void keepalive_tick(timespec now) {
    // Strictly more than each period, as every periodic step here.
    if (!wanted() || due_in_ns(now) >= 0) return;
    request_keepalive();
    keepalive.last_keepalive = now;
}

int keepalive_wait_ms(timespec now) {
    if (!wanted()) return -1;
    int64_t left = due_in_ns(now);
    if (left < 0) return 0;
    return static_cast<int>(left / 1000000) + 1;
}
