// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram of port 7655, as the relay writes it and the
// goggles read it. Each 16-bit field is little-endian; a reading of -1 (an
// unreadable sysfs file) is sent as 0xFFFF.
#pragma once

constexpr int AIR_STATUS_TEMPERATURE_OFFSET = 0;  // 16 bits
constexpr int AIR_STATUS_RESERVED_OFFSET = 2;     // 16 bits, always 0xFFFF
constexpr int AIR_STATUS_VOLTAGE_OFFSET = 4;      // 16 bits, in 1/64 V
constexpr int AIR_STATUS_VARIANT_OFFSET = 6;      // the flight controller's 4 variant bytes
constexpr int AIR_STATUS_VARIANT_BYTES = 4;
constexpr int AIR_STATUS_PACKET_SIZE = AIR_STATUS_VARIANT_OFFSET + AIR_STATUS_VARIANT_BYTES;
