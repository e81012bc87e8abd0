// SPDX-License-Identifier: GPL-3.0-or-later
// How often the relay reads the flight controller's line. A wake-up costs
// far more than the bytes it reads, and a flight controller that streams its
// OSD writes it frame by frame: read as each frame lands, the relay would
// wake over a thousand times a second at 230400 baud. So after a read that
// gave bytes, the line is left to gather and the next read takes what came
// meanwhile. The rest starts at SERIAL_GATHER_FIRST_NS and doubles with each
// read that gives bytes, up to SERIAL_GATHER_NS; a read that finds nothing
// starts over.
//
// What that costs the pilot: an OSD screen reaches the goggles later by at
// most the rest in progress when its last frame came: never more than
// SERIAL_GATHER_NS (30 ms, plus the poll's millisecond rounding; 15 ms on
// average on a full line), and on a line that has been busy only briefly
// (a screen written in one burst after a quiet spell) about as long as it
// has been busy. Nothing else waits:
// - a line that was quiet is watched again as soon as a read finds nothing,
//   so the first bytes after a quiet spell are read at once;
// - a request just sent (the vendor's, through the pseudo-terminal, or the
//   relay's own) keeps the line watched until a reply has been read, for at
//   most REPLY_WAIT_NS, so request and reply pairs are not slowed;
// - a read that fills the buffer leaves more waiting and is followed at once.
// The line's own VMIN does not do this: poll still wakes the relay for each
// write that reaches the line and only then checks VMIN (3.3 % of a core
// against 3.8 % reading every frame), and a short reply would wait for VMIN
// bytes that never come.
#pragma once

#include <cstdint>
#include <ctime>

// 30 ms: about 33 reads a second on a full stream. Measured with
// bench/relay_cpu.sh at 230400 baud, the relay takes 0.43-0.50 % of a core
// with it, 0.57-0.60 % at 25 ms, 0.67-0.70 % at 20 ms: its one datagram per
// screen costs the same at any pace, so the wake-ups have to come down this
// far for half a percent, and no further is needed.
constexpr int64_t SERIAL_GATHER_NS = 30000000LL;
constexpr int64_t SERIAL_GATHER_FIRST_NS = 2000000LL;
// A flight controller answers within a few milliseconds; one that does not
// answer at all gives the gathering back after this.
constexpr int64_t REPLY_WAIT_NS = 100000000LL;

struct serial_pace {
    bool gathering;           // the last read gave bytes: rest rest_ns from last_read
    timespec last_read;
    int64_t rest_ns;          // the last rest; 0 after a read that found nothing
    bool awaiting_reply;      // a request went out and no reply was read since
    timespec request_sent;
};

// A quiet line: watched for input.
void serial_pace_reset(serial_pace *pace);

// A read at now gave got bytes (below 1: nothing, or the line is gone); full
// when it filled the buffer, replies when a frame other than the OSD's was
// among them.
void serial_pace_read(serial_pace *pace, long got, bool full, bool replies, timespec now);

// A request went to the flight controller at now.
void serial_pace_request_sent(serial_pace *pace, timespec now);

// Nanoseconds the line is left alone from now; 0: watch it for input now.
int64_t serial_pace_rest_ns(const serial_pace *pace, timespec now);
