// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's process-wide records.
#include "relay_state.h"

#include "common/monotonic.h"
#include "relay/pending_requests.h"

// Holds the process-wide records and returns them, with the requests in flight, to their starting
// values.
relay_state g_relay{};
// Zero is a valid descriptor, so absence needs -1 rather than zero-initialisation.
relay_links g_links{-1, -1, -1, -1, -1, -1};
relay_clock_fn g_relay_clock = monotonic_now;
output_queue g_serial_output{};
output_queue g_pty_output{};

void relay_state_reset() {
    g_relay = relay_state{};
    g_links = relay_links{-1, -1, -1, -1, -1, -1};
    g_relay_clock = monotonic_now;
    output_queue_reset(&g_serial_output);
    output_queue_reset(&g_pty_output);
    pending_requests_reset();
}
