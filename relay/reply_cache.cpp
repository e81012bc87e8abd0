// SPDX-License-Identifier: GPL-3.0-or-later
// The reply cache: 256 slots indexed by command, entries made on demand.
#include "relay/reply_cache.h"

#include <cstdlib>
#include <cstring>

#include "common/monotonic.h"

namespace {

// Keeps the latest reply per command, with the command byte as index, so no uint8_t value falls
// outside the table. The table owns its entries: storing reuses an existing one in place, and a
// pointer from find dangles once its command is dropped.
cache_entry *slots[256];

}  // namespace

cache_entry *reply_cache_find(uint8_t cmd) { return slots[cmd]; }

bool reply_cache_store(const msp_message *message, timespec now) {
    cache_entry *entry = slots[message->cmd];
    bool created = false;
    if (entry == nullptr) {
        entry = static_cast<cache_entry *>(calloc(1, sizeof *entry));
        if (entry == nullptr) return false;  // no memory: the reply just is not cached
        slots[message->cmd] = entry;
        created = true;
    }
    memcpy(&entry->message, message, sizeof *message);
    entry->received_at = now;
    // True only for a command's first reply since its slot was last empty.
    return created;
}

bool reply_cache_expired(const cache_entry *entry, uint8_t cmd, timespec now) {
    if (cmd != MSP_STATUS && cmd != MSP_ANALOG && cmd != MSP_BATTERY_STATE) return false;
    return timespec_diff_ns(now, entry->received_at) > REPLY_CACHE_EXPIRY_NS;
}

void reply_cache_drop(uint8_t cmd) {
    free(slots[cmd]);
    slots[cmd] = nullptr;
}

void reply_cache_clear() {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int cmd = 0; cmd < 256; cmd++) reply_cache_drop(static_cast<uint8_t>(cmd));
}
