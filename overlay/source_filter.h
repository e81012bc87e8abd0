// SPDX-License-Identifier: GPL-3.0-or-later
// Which hosts may send to the goggles' link ports: the setting
// osd_source_address (an IPv4 address or CIDR block) admits one sender or one
// network; datagrams from any other are dropped and counted. Without the
// setting every sender is accepted.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <string_view>

// A parsed setting: the network and its mask, both in host byte order.
struct source_block {
    uint32_t network;
    uint32_t mask;
};

// Parses "a.b.c.d" (a /32) or "a.b.c.d/n" (n 0-32, host bits ignored), in
// decimal without leading zeros, by the settings checker's own reader, so both
// agree on every text. False for anything else: missing or extra parts, parts
// above 255, a prefix length out of range, spaces, a NUL inside the text.
bool source_block_parse(std::string_view text, source_block *out);

// Start-up: reads osd_source_address. A text that does not parse is reported
// on standard error and admits no sender, so that a mistyped restriction
// never silently opens the link. A value that is no text reads as absent.
void source_filter_load_config();
// True when a datagram from this sender is to be handled; counts the others.
bool source_filter_accepts(const sockaddr_in *sender);
// Datagrams dropped since start-up.
uint32_t source_filter_dropped();
// Loop step: at most once a minute, prints to standard error how many
// datagrams were dropped, when more were since the last line.
void source_filter_tick(const timespec &now);

// Test support only: forget the setting, the count and the log time.
void source_filter_forget_for_testing();
