// SPDX-License-Identifier: GPL-3.0-or-later
// The requests in flight towards the flight controller, in sending order.
#include "pending_requests.h"

#include <cstring>

#include "common/monotonic.h"

namespace {

// Keeps requests in sending order in a fixed array, so a search from the front pairs a reply with
// the earliest request for its command. Adding evicts the oldest when full, taking expires old
// entries first, and each removal closes the gap.
struct pending_list {
    int count;
    pending_request requests[PENDING_REQUESTS_CAPACITY];  // [0] is the oldest
};
pending_list pending{};

void remove_at(int index) {
    // With count 5 and index 1, three entries move down; removing the last moves zero bytes.
    memmove(&pending.requests[index], &pending.requests[index + 1],
            sizeof(pending_request) * static_cast<size_t>(pending.count - index - 1));
    pending.count--;
}

}  // namespace

void pending_requests_reset() { pending.count = 0; }

void pending_requests_add(uint8_t cmd, request_origin origin, bool has_payload, timespec now) {
    if (pending.count == PENDING_REQUESTS_CAPACITY) remove_at(0);
    pending.requests[pending.count++] = pending_request{cmd, origin, has_payload, false, now};
}

void pending_requests_note_write() {
    for (int i = 0; i < pending.count; i++) pending.requests[i].asked_before_write = true;
}

bool pending_requests_take(uint8_t cmd, timespec now, pending_request *out) {
    // Stopping at the first unexpired entry suffices while callers' times never go backwards; an
    // entry exactly two seconds old still matches.
    while (pending.count > 0 && timespec_diff_ns(now, pending.requests[0].sent_at) > PENDING_REQUEST_EXPIRY_NS)
        remove_at(0);
    for (int i = 0; i < pending.count; i++) {
        if (pending.requests[i].cmd != cmd) continue;
        *out = pending.requests[i];
        remove_at(i);
        return true;
    }
    return false;
}
