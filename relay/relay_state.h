// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's one process-wide record and the descriptors beside it. The MSP
// parsers call back without a context pointer, so the routing code reaches
// this state through these file-level records.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

#include "common/msp.h"
#include "relay/output_queue.h"

// The DisplayPort batch: the frames of one screen update, sent as one datagram.
constexpr uint32_t BATCH_CAPACITY = 8192;

// The Betaflight canvas switch, once per flight controller: due when its
// variant became known or changed, or its line came back (it may have
// restarted); settled by the next API version reply.
struct canvas_switch_state {
    bool due;             // an API version reply decides whether to switch
    bool qualified;       // it said to switch; waiting only for the spacing
    bool switched_before; // switched_at is valid
    timespec asked_at;    // the relay's last API version request for it
    timespec switched_at;
};

struct relay_state {
    bool cache_serial;            // answer pseudo-terminal requests from the reply cache
    bool compress_osd;            // keep the OSD here and send it compressed on 7656
    bool disable_betaflight_hd;   // never switch a Betaflight FC to the 60 x 22 canvas
    bool fc_keepalive;            // poll an INAV FC while nothing else does
    uint8_t fc_variant[4];        // from MSP 2; all zero until known
    const displayport_handlers *handlers;  // air-side table, only with compress_osd
    volatile sig_atomic_t quit_requested;  // set by the SIGINT handler
    uint32_t batch_length;        // bytes in use in batch
    uint32_t osd_resolution;      // carried in every compressed frame
    canvas_switch_state canvas;   // the Betaflight canvas switch
    uint8_t batch[BATCH_CAPACITY];  // the DisplayPort batch collected so far
};

// Descriptors the routing writes to; -1 when absent (writes then fail silently).
struct relay_links {
    int serial_fd;
    int pty_fd;
    int pty_slave_fd;        // held open so the master works while nobody else has the slave
    int displayport_socket;  // 7654
    int air_status_socket;   // 7655
    int compressed_socket;   // 7656
};

extern relay_state g_relay;
extern relay_links g_links;
// What waits for the flight controller's line and for the pseudo-terminal.
extern output_queue g_serial_output;
extern output_queue g_pty_output;

// The clock the reply cache and the timers read; tests replace it.
typedef timespec (*relay_clock_fn)();
extern relay_clock_fn g_relay_clock;

// Zeroes the state, closes nothing, marks every descriptor absent, empties
// both output queues, forgets the requests in flight and restores the
// monotonic clock. Start-up and tests begin from here.
void relay_state_reset();
