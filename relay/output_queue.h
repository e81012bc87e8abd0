// SPDX-License-Identifier: GPL-3.0-or-later
// What the relay writes to the flight controller's line and to the
// pseudo-terminal: a frame goes out whole or not at all, and what a
// descriptor cannot take at once waits in a small bounded queue that the main
// loop hands on when poll reports the descriptor writable. Frames that find
// the queue full are dropped whole and counted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Room for a burst of replies or a few pass-through reads; at 115200 baud
// the line sends it in about a third of a second.
constexpr uint32_t OUTPUT_QUEUE_CAPACITY = 4096;

struct output_queue {
    uint32_t start;           // first byte waiting
    uint32_t length;          // bytes waiting from start
    uint64_t dropped_frames;  // since the relay started
    uint64_t reported_frames; // dropped_frames at the last report
    uint64_t sends;           // frames and pass-through bytes taken (sent or waiting)
    uint8_t bytes[OUTPUT_QUEUE_CAPACITY];
};

// Empties the queue and its counts.
void output_queue_reset(output_queue *queue);

// Forgets what waits (the descriptor was closed: a new peer must not get the
// tail of a frame meant for the old one).
void output_queue_discard(output_queue *queue);

// Sends one whole frame on fd: written at once when nothing waits (what the
// descriptor does not take waits for POLLOUT), queued behind what waits when
// it fits, else dropped and counted. A negative fd drops it silently, like a
// write to an absent descriptor. Returns true unless the frame was dropped.
bool output_send_frame(output_queue *queue, int fd, const uint8_t *frame, size_t length);

// Sends pass-through bytes on fd the same way, as far as the queue has room;
// returns how many were taken (all of them when room_for was checked first).
size_t output_send_bytes(output_queue *queue, int fd, const uint8_t *data, size_t length);

// Bytes the queue can still take.
uint32_t output_queue_room(const output_queue *queue);

// True while bytes wait for the descriptor to become writable.
inline bool output_queue_waiting(const output_queue *queue) { return queue->length > 0; }

// One write of what waits, when poll reported fd writable. A descriptor that
// fails for good (not EAGAIN) loses what waits.
void output_queue_flush(output_queue *queue, int fd);

// Frames dropped since the last call; the caller reports them.
uint64_t output_queue_take_drops(output_queue *queue);
