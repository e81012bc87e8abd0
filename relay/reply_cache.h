// SPDX-License-Identifier: GPL-3.0-or-later
// Replies of the flight controller kept per command, so that repeated requests
// of the vendor's software can be answered without reaching the flight
// controller. Entries live until the process ends or a write drops them all,
// except the fast-changing status, analog and battery replies, which expire
// after a second.
#pragma once

#include <ctime>

#include "common/msp.h"

struct cache_entry {
    timespec received_at;
    msp_message message;
};

constexpr int64_t REPLY_CACHE_EXPIRY_NS = 1000000000LL;

// The entry for cmd, or null.
cache_entry *reply_cache_find(uint8_t cmd);

// Stores a copy of message as the entry for its command, received at now;
// creates the entry when there is none. Returns true when it was created.
bool reply_cache_store(const msp_message *message, timespec now);

// True when the entry for cmd may no longer answer a request at now
// (101, 110 and 130 only, more than a second old).
bool reply_cache_expired(const cache_entry *entry, uint8_t cmd, timespec now);

// Releases the entry for cmd, if any.
void reply_cache_drop(uint8_t cmd);

// Releases every entry: a request that may have changed the flight
// controller makes them all stale.
void reply_cache_clear();
