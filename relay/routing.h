// SPDX-License-Identifier: GPL-3.0-or-later
// Where each parsed MSP message goes. Messages from the flight controller:
// the OSD to the goggles (batched per screen update on 7654, or into the
// air-side map), the identity replies consumed here, everything else to the
// pseudo-terminal in whole frames. Requests from the pseudo-terminal (with
// serial caching) are answered from the reply cache where possible: only
// those without a payload, and none after a write. Replies to the relay's own
// requests stay in the relay.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/msp.h"
#include "relay/relay_state.h"

constexpr uint8_t BETAFLIGHT_HD_MIN_API_MINOR = 45;
// At most one canvas switch this often, however the identity replies come.
constexpr int64_t CANVAS_SWITCH_SPACING_NS = 1000000000LL;
// An API version request a due switch waits on is sent again after this long.
constexpr int64_t CANVAS_ASK_AGAIN_NS = 1000000000LL;

// Callback of the serial-side parser.
void handle_fc_message(msp_message *message);
// Callback of the pseudo-terminal-side parser (runs only with cache_serial).
// A request with a payload always goes to the flight controller and drops
// every cached reply; one without is answered from the cache when it can be.
void handle_pty_message(msp_message *message);

// Each loop pass: a canvas switch held back by the spacing is made once the
// spacing is over, and a due switch's unanswered API version request is sent again.
void routing_tick(timespec now);
// The flight controller's line was reopened: what was asked on the old one
// is forgotten, and the flight controller on it counts as a new one (its
// variant and API version are asked for, and it gets its canvas switch).
void routing_line_reopened(timespec now);

// Appends a frame to the DisplayPort batch. When it would not fit, prints
// "Exhausted frame buffer! Resetting...", empties the batch and drops the
// frame. Returns true when the frame was appended.
bool batch_append(const uint8_t *frame, uint32_t length);

// Sends the variant request (MSP 2) to the serial port.
void request_fc_variant();
// Sends the keepalive request (MSP 1, API version) to the serial port; it does
// not count as traffic for the keepalive's quiet period.
void request_keepalive();
