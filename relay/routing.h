// SPDX-License-Identifier: GPL-3.0-or-later
// Where each parsed MSP message goes. Messages from the flight controller:
// the OSD to the goggles (batched per screen update on 7654, or into the
// air-side map), the identity replies consumed here, everything else to the
// pseudo-terminal in whole frames. Requests from the pseudo-terminal (with
// serial caching) are answered from the reply cache where possible.
#pragma once

#include <cstdint>

#include "common/msp.h"
#include "relay/relay_state.h"

constexpr uint8_t BETAFLIGHT_HD_MIN_API_MINOR = 45;

// Callback of the serial-side parser.
void handle_fc_message(msp_message *message);
// Callback of the pseudo-terminal-side parser (runs only with cache_serial).
void handle_pty_message(msp_message *message);

// Appends a frame to the DisplayPort batch. When it would not fit, prints
// "Exhausted frame buffer! Resetting...", empties the batch and drops the
// frame. Returns true when the frame was appended.
bool batch_append(const uint8_t *frame, uint32_t length);

// Sends the variant request (MSP 2) to the serial port.
void request_fc_variant();
// Sends the keepalive request (MSP 1, API version) to the serial port; it does
// not count as traffic for the keepalive's quiet period.
void request_keepalive();
