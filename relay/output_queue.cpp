// SPDX-License-Identifier: GPL-3.0-or-later
// Whole frames or nothing on a non-blocking descriptor, with a bounded queue.
#include "relay/output_queue.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/msp.h"
#include "common/udp.h"

// Whatever part of a frame a descriptor leaves over fits an empty queue.
static_assert(OUTPUT_QUEUE_CAPACITY >= MSP_MAX_FRAME);

namespace {

void append(output_queue *queue, const uint8_t *data, size_t length) {
    if (queue->start + queue->length + length > OUTPUT_QUEUE_CAPACITY) {
        memmove(queue->bytes, queue->bytes + queue->start, queue->length);
        queue->start = 0;
    }
    memcpy(queue->bytes + queue->start + queue->length, data, length);
    queue->length += static_cast<uint32_t>(length);
}

// Writes what the descriptor takes now: the count written, 0 when it is full,
// -1 when it failed for good.
ssize_t write_now(int fd, const uint8_t *data, size_t length) {
    ssize_t done = write_retrying(fd, data, length);
    if (done >= 0) return done;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

void output_queue_reset(output_queue *queue) {
    queue->start = 0;
    queue->length = 0;
    queue->dropped_frames = 0;
    queue->reported_frames = 0;
    queue->sends = 0;
}

void output_queue_discard(output_queue *queue) {
    queue->start = 0;
    queue->length = 0;
}

uint32_t output_queue_room(const output_queue *queue) { return OUTPUT_QUEUE_CAPACITY - queue->length; }

bool output_send_frame(output_queue *queue, int fd, const uint8_t *frame, size_t length) {
    if (fd < 0) return false;
    if (queue->length == 0) {
        ssize_t done = write_now(fd, frame, length);
        // A descriptor that failed for good loses the frame, as a plain write would.
        if (done < 0) return false;
        if (static_cast<size_t>(done) < length) append(queue, frame + done, length - static_cast<size_t>(done));
        queue->sends++;
        return true;
    }
    if (length > output_queue_room(queue)) {
        queue->dropped_frames++;
        return false;
    }
    append(queue, frame, length);
    queue->sends++;
    return true;
}

size_t output_send_bytes(output_queue *queue, int fd, const uint8_t *data, size_t length) {
    if (fd < 0) return length;  // an absent descriptor takes everything, silently
    size_t done = 0;
    if (queue->length == 0) {
        ssize_t written = write_now(fd, data, length);
        if (written < 0) return length;
        done = static_cast<size_t>(written);
    }
    size_t rest = length - done;
    if (rest > output_queue_room(queue)) rest = output_queue_room(queue);
    append(queue, data + done, rest);
    if (done + rest > 0) queue->sends++;
    return done + rest;
}

void output_queue_flush(output_queue *queue, int fd) {
    if (queue->length == 0 || fd < 0) return;
    ssize_t done = write_now(fd, queue->bytes + queue->start, queue->length);
    if (done < 0) {
        output_queue_discard(queue);
        return;
    }
    queue->start += static_cast<uint32_t>(done);
    queue->length -= static_cast<uint32_t>(done);
    if (queue->length == 0) queue->start = 0;
}

uint64_t output_queue_take_drops(output_queue *queue) {
    uint64_t fresh = queue->dropped_frames - queue->reported_frames;
    queue->reported_frames = queue->dropped_frames;
    return fresh;
}
