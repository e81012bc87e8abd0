// SPDX-License-Identifier: GPL-3.0-or-later
// The sender filter of the link ports: parsing osd_source_address, matching
// senders against it, and the count of what it dropped.
#include "overlay/source_filter.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "common/config.h"
#include "common/config_check.h"
#include "common/monotonic.h"

namespace {

constexpr int64_t LOG_INTERVAL_NS = 60 * SECOND_NS;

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

bool source_block_parse(std::string_view text, source_block *out) {
    return config_parse_ipv4_source(text, &out->network, &out->mask);
}

void source_filter_load_config() {
    filter.mode = filter_mode::ACCEPT_ALL;
    // A value of another JSON type reads as absent, as every setting does.
    const char *text = get_string_config_value("osd_source_address");
    if (text == nullptr) return;
    // The whole value, as the checker reads it: "127.0.0.2\u0000junk" is no address.
    const std::string_view whole(text, config_string_length("osd_source_address"));
    if (source_block_parse(whole, &filter.block)) {
        filter.mode = filter_mode::ACCEPT_BLOCK;
        return;
    }
    filter.mode = filter_mode::ACCEPT_NONE;
    try {
        // Escaped, so that a NUL or a line end inside the value shows.
        const std::string shown = config_value_text(nlohmann::json(std::string(whole)));
        fprintf(stderr, "varnel: osd_source_address %s is not an IPv4 address or CIDR block: no sender is accepted\n",
                shown.c_str());
    } catch (...) {
        // Out of memory: the filter stays closed; only the line is lost.
    }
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
