// SPDX-License-Identifier: GPL-3.0-or-later
// The compressed OSD datagram of port 7656, as the relay builds it and the
// goggles take it: a 4-byte header, then one LZ4 block that decodes against
// the shared dictionary to the whole character map.
#pragma once

#include <cstdint>

constexpr uint16_t COMPRESSED_OSD_FORMAT = 1;
constexpr int COMPRESSED_OSD_FORMAT_OFFSET = 0;      // 16-bit little-endian
constexpr int COMPRESSED_OSD_RESOLUTION_OFFSET = 2;  // 16-bit little-endian, a DisplayPort resolution value
constexpr int COMPRESSED_OSD_HEADER = 4;
