// Goggles side of the compressed OSD stream: one LZ4 block per datagram,
// decoded against the shared dictionary into the main map and drawn.
#pragma once

#include <cstdint>

constexpr uint16_t COMPRESSED_OSD_FORMAT = 1;
constexpr int COMPRESSED_OSD_HEADER = 4;  // format, resolution (16-bit little-endian)

// Handles one datagram of port 7656 (length at least 1, OSD enabled).
void compressed_osd_receive(const uint8_t *datagram, int length, const void *dictionary, int dictionary_size);
