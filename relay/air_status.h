// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram of port 7655: temperature, voltage and variant.
#pragma once

#include <cstdint>

#include "common/air_status_datagram.h"

constexpr const char *AIR_TEMPERATURE_FILE = "/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc/temp1";
constexpr const char *AIR_VOLTAGE_FILE = "/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc/voltage4";

// Lays out the datagram: temperature (low 16 bits, 0xFFFF for a reading of -1,
// the unreadable file), reserved 0xFFFF, voltage (same rule), the 4 variant bytes.
void build_air_status_packet(uint8_t out[AIR_STATUS_PACKET_SIZE], int temperature, int voltage,
                             const uint8_t fc_variant[4]);

// Reads both sysfs files and sends the datagram on the 7655 socket. Each
// reading is of the file at its path now (0xFFFF when there is none); a file
// stays open for the next reading while the path still names it.
void send_air_status();
// Closes the sysfs files (shutdown).
void air_status_close();
