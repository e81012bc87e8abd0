// SPDX-License-Identifier: GPL-3.0-or-later
// When the relay reads the flight controller's line. A wake-up costs far more
// than the bytes it reads, and a flight controller that streams its OSD writes
// it frame by frame: read as each frame lands, the relay would wake over a
// thousand times a second at 230400 baud. But the goggles need a screen only
// once its draw-screen frame is in, and the line says when that can be at the
// earliest: the screens before this one were S bytes long, B bytes of this one
// have come, and no byte comes faster than the line's byte time. So after a
// read that gave bytes the line is left alone until
//     the last read + (S - B - 7) byte times + SERIAL_DRAW_MARGIN_NS
// (7: the draw-screen frame itself, whose last byte ends the screen; S: the
// smallest of the last SCREEN_HISTORY screens; at most SERIAL_REST_MAX_NS).
// Once that moment has passed, the line is read every SERIAL_STEP_NS until the
// draw-screen is in. A screen that outgrows every recent one (a new layout, a
// flight controller slower than its line) is waited for in steps that double
// up to SERIAL_REST_MAX_NS, so a line without draw-screens costs what a rest
// of SERIAL_REST_MAX_NS does; until two draw-screens have been seen, that is
// the rest.
//
// A line that delivers faster than its byte time (a pseudo-terminal, a
// flight controller on USB at the desk) breaks the estimate: its screen is
// in long before the rest ends. Once a read after a rest brings more than
// the line could have carried since the last read (FASTER_LINE_SLACK_BYTES
// over, for a UART's FIFO or a USB packet), the line is read as bytes come
// for the next FASTER_LINE_SCREENS screens; a real UART never does that, and
// a flight controller that only stalled and caught up once gets the rests
// back after them.
//
// Read at once:
// - after a read that found nothing (a quiet line): the line is watched, so
//   the first bytes after a quiet spell are read as they come;
// - after a read that filled the buffer: more is waiting.
// A request just sent (the vendor's, through the pseudo-terminal, or the
// relay's own) shortens every rest to REPLY_STEP_NS until a reply has been
// read, for at most REPLY_WAIT_NS: a reply waits at most one step, and a
// vendor that polls all the time does not bring back a wake-up per frame.
// The steps begin only where a reply can be expected: the quickest of the
// last REPLY_HISTORY replies, less a step, and, once each of the last
// REPLY_HISTORY replies came after a draw-screen that followed its request
// (a flight controller that answers between screens), not before the next
// draw-screen is in: such a reply lands right behind it, wherever in the
// screen the request came. A reply of that flight controller that comes
// mid-screen after all waits for the screen's end once, and the steps from
// the quickest reply are back for the next REPLY_HISTORY replies.
//
// What that costs: on a full line an OSD screen waits about
// SERIAL_DRAW_MARGIN_NS, or a step, after its draw-screen; a reply at most
// REPLY_STEP_NS (one screen, once, for the mid-screen reply above), and one that comes sooner than each of the last
// REPLY_HISTORY did waits at most until a step before the quickest of them. In the worst case (screens that come slower than their bytes
// say, each as large as the largest recent one) the relay reads every
// SERIAL_STEP_NS from the earliest moment to the draw-screen: at most
// (largest - smallest) screen bytes' worth of steps per screen, as on a line
// whose screens differ that much in size; past the largest, the doubling steps
// add about seven reads per screen.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int64_t SERIAL_REST_MAX_NS = 30000000LL;
constexpr int64_t SERIAL_DRAW_MARGIN_NS = 300000LL;
constexpr int64_t SERIAL_STEP_NS = 500000LL;
// A flight controller answers within a few milliseconds; one that does not
// answer at all gives the long rests back after REPLY_WAIT_NS.
constexpr int64_t REPLY_STEP_NS = 1000000LL;
constexpr int64_t REPLY_WAIT_NS = 100000000LL;
constexpr int SCREEN_HISTORY = 8;
constexpr int REPLY_HISTORY = 8;
constexpr int64_t DRAW_SCREEN_FRAME_BYTES = 7;
constexpr int64_t FASTER_LINE_SLACK_BYTES = 64;
constexpr int FASTER_LINE_SCREENS = 64;  // "$M>", size 1, command 182, subcommand 4, checksum

struct serial_pace {
    int64_t byte_ns;          // the line's time per byte (10 bits of 8N1)
    int64_t known_rest_max_ns;  // the longest rest the screen's bytes can call for
    int64_t draw_margin_ns;     // after the moment the draw-screen can begin
    uint64_t bytes_read;      // from the line since the pace started
    uint64_t reply_bytes;     // of those, in frames told of by serial_pace_reply_parsed
    bool draw_seen;
    uint64_t last_draw_end;   // screen bytes (bytes_read less reply_bytes) at the end of the last draw-screen frame
    uint32_t screens[SCREEN_HISTORY];  // sizes of recent screens, draw-screen to draw-screen
    int screen_count;         // how many of screens hold a size
    int next_screen;          // where the next size goes
    bool streaming;           // the last read gave bytes and left none waiting
    timespec last_read;
    int64_t rest_ns;          // the rest from last_read
    int overdue_reads;        // reads in a row that found the screen larger than any recent one
    int faster_line_screens;  // screens left to read as bytes come: bytes came faster than the byte time allows
    bool awaiting_reply;      // a request went out and no reply was read since
    timespec request_sent;
    int64_t replies_ns[REPLY_HISTORY];  // request to reply read, of recent replies
    int reply_count;
    int next_reply;
    bool drawn_since_request;  // a draw-screen was parsed since the request went out
    bool reply_parsed;         // serial_pace_reply_parsed was told of the reply in this read
    bool reply_followed_draw;  // ... and it came after such a draw-screen
    int replies_after_draw;    // recent replies in a row that came after one (at most REPLY_HISTORY)
};

// A new line at byte_ns per byte, quiet and with no screens known.
void serial_pace_start(serial_pace *pace, int64_t byte_ns);

// Lets a rest that the screen's own bytes call for (its draw-screen cannot be
// in before) last up to max_ns rather than SERIAL_REST_MAX_NS: a screen longer
// than that (495 bytes are 43 ms at 115200 baud) is then read once, not twice.
// The reader bounds max_ns by what its read buffer holds at the line's rate.
// Guesses (no screens known, a screen larger than any recent one) keep
// SERIAL_REST_MAX_NS.
void serial_pace_allow_rest(serial_pace *pace, int64_t max_ns);

// Reads after a rest land margin_ns past the moment the draw-screen frame can
// begin, rather than SERIAL_DRAW_MARGIN_NS: on a slow line its own seven bytes
// take longer (0.6 ms at 115200 baud), and a read before they are in costs a
// step more.
void serial_pace_set_draw_margin(serial_pace *pace, int64_t margin_ns);

// The line was reopened: as serial_pace_start at the same byte time, longest
// rest and margin.
void serial_pace_reset(serial_pace *pace);

// A draw-screen frame ended offset bytes into the read in progress (called
// while its bytes are parsed, before serial_pace_read for that read).
void serial_pace_screen_drawn(serial_pace *pace, uint32_t offset);

// A frame of frame_bytes other than the OSD's (a reply) was parsed in the read
// in progress (called while its bytes are parsed, in order with
// serial_pace_screen_drawn). Its bytes are no screen's: a reply inside a
// screen does not make the screen look longer, nor its end nearer.
void serial_pace_reply_parsed(serial_pace *pace, uint32_t frame_bytes);

// A read at now gave got bytes (below 1: nothing, or the line is gone); full
// when it filled the buffer, replies when a frame other than the OSD's was
// among them.
void serial_pace_read(serial_pace *pace, long got, bool full, bool replies, timespec now);

// A request went to the flight controller at now.
void serial_pace_request_sent(serial_pace *pace, timespec now);

// Nanoseconds the line is left alone from now; 0: watch it for input now.
int64_t serial_pace_rest_ns(const serial_pace *pace, timespec now);
