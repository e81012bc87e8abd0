// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping an INAV flight controller's OSD drawing with nobody else polling
// (fc_keepalive): INAV draws its DisplayPort OSD only while MSP requests come
// in, and stops about a second after the last one. On the air unit the
// vendor's software polls through the pseudo-terminal; on a bench nothing
// does. While the line to the flight controller has been quiet for 500 ms,
// the relay sends a request of its own every 250 ms.
#pragma once

#include <ctime>

constexpr long long KEEPALIVE_QUIET_NS = 500000000LL;   // nothing sent for this long
constexpr long long KEEPALIVE_PERIOD_NS = 250000000LL;  // then one request this often

// Starts quiet: nothing sent yet, at now.
void keepalive_reset(timespec now);

// Something other than the keepalive went to the flight controller.
void keepalive_note_traffic(timespec now);

// With fc_keepalive and an INAV flight controller, sends the keepalive request
// (MSP API version: read-only, and its reply is the relay's own, never
// forwarded or cached) when the line has been quiet long enough.
void keepalive_tick(timespec now);

// Milliseconds until keepalive_tick may have work, or -1 when it never will
// (setting off, or not INAV).
int keepalive_wait_ms(timespec now);
