// SPDX-License-Identifier: GPL-3.0-or-later
// The requests on their way to the flight controller, oldest first, so that
// each reply can be told apart: one the relay asked for itself (it stays in
// the relay), one the vendor's software asked for with a payload (a write or
// a read with an argument: passed on, never cached), or one asked for before
// a write went out (passed on, not cached: the write may have changed it).
// The flight controller answers in order; requests it never answers (it
// refuses unknown ones in a frame the parser does not take) are forgotten
// after a while, and the oldest make way when the list is full.
#pragma once

#include <cstdint>
#include <ctime>

enum class request_origin : uint8_t { relay = 0, vendor = 1 };

struct pending_request {
    uint8_t cmd;
    request_origin origin;
    bool has_payload;
    bool asked_before_write;  // a request with a payload went out after this one
    timespec sent_at;
};

constexpr int PENDING_REQUESTS_CAPACITY = 64;
// Far longer than a flight controller takes, even behind a full output queue.
constexpr int64_t PENDING_REQUEST_EXPIRY_NS = 2000000000LL;

// Forgets every request (start-up, and a line that was reopened: nothing
// asked on the old one will be answered).
void pending_requests_reset();

// A request for cmd went to the flight controller at now.
void pending_requests_add(uint8_t cmd, request_origin origin, bool has_payload, timespec now);

// A request that may change the flight controller went out: every request on
// its way now was asked before it.
void pending_requests_note_write();

// Takes the oldest request for cmd that is not older than the expiry into
// *out. False (and *out untouched) when none is waiting.
bool pending_requests_take(uint8_t cmd, timespec now, pending_request *out);
