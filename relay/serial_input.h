// SPDX-License-Identifier: GPL-3.0-or-later
// The flight controller's line as the relay's loop reads it: the line that is
// reopened after a hang-up (serial_line), when to read it (serial_pace), and
// its bytes parsed one by one, every message then routed (handle_fc_message).
// The loop asks what to poll the line for, reads it when that is due, and
// says when requests went out.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/msp.h"
#include "relay/serial_line.h"
#include "relay/serial_pace.h"

// The line's speed: its termios code and its bits a second.
struct serial_speed {
    speed_t code;
    int baud;
};

// 230400 baud with fast_serial (-f or the setting), else 115200; always 8N1.
constexpr serial_speed serial_speed_for(bool fast_serial) {
    return fast_serial ? serial_speed{B230400, 230400} : serial_speed{B115200, 115200};
}

// From the line: what a gathering brings at the fast line's speed (10 bits a
// byte) in one read, with room to spare.
constexpr int SERIAL_READ_CHUNK = 1024;
static_assert(SERIAL_REST_MAX_NS * (serial_speed_for(true).baud / 10) / SECOND_NS < SERIAL_READ_CHUNK);
// The longest rest the screen's bytes may call for, in bytes of the line:
// what comes in it fits one read, with room for a reply beside the screen.
constexpr int64_t SERIAL_REST_BYTES = SERIAL_READ_CHUNK - 256;

struct serial_input {
    serial_line line;
    serial_pace pace;
    msp_parser *parser;
    uint64_t requests_seen;  // g_serial_output.sends when the pace last heard of them
    bool resting;            // the last serial_input_poll_events left the line alone
};

// Starts reading the line already open in g_links.serial_fd (path, at speed)
// into parser, whose callback it sets.
void serial_input_start(serial_input *input, msp_parser *parser, const char *path, serial_speed speed);

// What the loop polls the line for at now: POLLIN, or 0 while the line rests
// (its bytes then wait in the line's buffer until the rest is over). Shortens
// *timeout_ns to the end of the rest. Every request written since the last
// call (g_serial_output.sends moved on) first tells the pace that a reply is due.
short serial_input_poll_events(serial_input *input, timespec now, int64_t *timeout_ns);

// True when the line is to be read after a poll that reported revents for it:
// it is readable or in trouble, or its rest is over.
bool serial_input_due(const serial_input *input, short revents, timespec now);

// Reads the line once into buffer (size bytes) and parses what came; a
// hang-up (end of file, EIO, or POLLHUP/POLLERR/POLLNVAL in revents) closes
// the line for serial_line to reopen.
void serial_input_read(serial_input *input, short revents, uint8_t *buffer, size_t size, timespec now);
