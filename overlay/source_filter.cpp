// SPDX-License-Identifier: GPL-3.0-or-later
// The sender filter of the link ports: parsing osd_source_address, matching
// senders against it, and the count of what it dropped.
#include "source_filter.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/config.h"
#include "../common/config_check.h"
#include "../common/monotonic.h"

namespace {

constexpr int64_t LOG_INTERVAL_NS = 60LL * 1000000000LL;

enum class filter_mode : uint8_t { ACCEPT_ALL, ACCEPT_BLOCK, ACCEPT_NONE };

// Touched by the OSD loop's thread only.
struct filter_state {
    filter_mode mode;
    source_block block;
    uint32_t dropped;
    uint32_t dropped_at_last_log;
    bool logged;
    timespec last_log;
};
constinit filter_state filter{};

}  // namespace

bool source_block_parse(const char *text, source_block *out) {
    // The grammar is the settings checker's, so both agree on every text.
    if (text == nullptr || !config_is_ipv4_source(text)) return false;
    char address_text[16] = {};
    const char *slash = strchr(text, '/');
    const size_t address_length = slash != nullptr ? static_cast<size_t>(slash - text) : strlen(text);
    memcpy(address_text, text, address_length);  // at most 15 characters once checked
    in_addr address{};
    if (inet_pton(AF_INET, address_text, &address) != 1) return false;
    const unsigned long prefix = slash != nullptr ? strtoul(slash + 1, nullptr, 10) : 32;
    const uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    *out = {ntohl(address.s_addr) & mask, mask};
    return true;
}

void source_filter_load_config() {
    filter.mode = filter_mode::ACCEPT_ALL;
    // A value of another JSON type reads as absent, as every setting does.
    const char *text = get_string_config_value("osd_source_address");
    if (text == nullptr) return;
    if (source_block_parse(text, &filter.block)) {
        filter.mode = filter_mode::ACCEPT_BLOCK;
        return;
    }
    filter.mode = filter_mode::ACCEPT_NONE;
    fprintf(stderr, "varnel: osd_source_address \"%s\" is not an IPv4 address or CIDR block: no sender is accepted\n",
            text);
}

bool source_filter_accepts(const sockaddr_in *sender) {
    bool accepted = true;
    if (filter.mode == filter_mode::ACCEPT_NONE) accepted = false;
    if (filter.mode == filter_mode::ACCEPT_BLOCK)
        accepted = sender != nullptr && sender->sin_family == AF_INET &&
                   (ntohl(sender->sin_addr.s_addr) & filter.block.mask) == filter.block.network;
    if (!accepted && filter.dropped != UINT32_MAX) ++filter.dropped;
    return accepted;
}

uint32_t source_filter_dropped() { return filter.dropped; }

void source_filter_tick(const timespec &now) {
    if (filter.dropped == filter.dropped_at_last_log) return;
    if (filter.logged && timespec_diff_ns(now, filter.last_log) <= LOG_INTERVAL_NS) return;
    fprintf(stderr, "varnel: %u datagrams from senders outside osd_source_address dropped\n",
            static_cast<unsigned>(filter.dropped));
    filter.logged = true;
    filter.last_log = now;
    filter.dropped_at_last_log = filter.dropped;
}

void source_filter_forget_for_testing() { filter = {}; }
