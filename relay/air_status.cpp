// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram.
#include "relay/air_status.h"

#include <unistd.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/sysfs.h"
#include "common/udp.h"
#include "relay/relay_state.h"

void build_air_status_packet(uint8_t out[AIR_STATUS_PACKET_SIZE], int temperature, int voltage,
                             const uint8_t fc_variant[4]) {
    // -1, the reading of a file that cannot be opened, is 0xFFFF in 16 bits.
    put_le16(out + AIR_STATUS_TEMPERATURE_OFFSET, static_cast<uint16_t>(temperature));
    put_le16(out + AIR_STATUS_RESERVED_OFFSET, 0xFFFF);
    put_le16(out + AIR_STATUS_VOLTAGE_OFFSET, static_cast<uint16_t>(voltage));
    memcpy(out + AIR_STATUS_VARIANT_OFFSET, fc_variant, AIR_STATUS_VARIANT_BYTES);
}

namespace {

// Kept open between periods: a reading is one pread, not open, read and close.
held_fs_file temperature_file{AIR_TEMPERATURE_FILE, -1};
held_fs_file voltage_file{AIR_VOLTAGE_FILE, -1};

}  // namespace

void send_air_status() {
    uint8_t packet[AIR_STATUS_PACKET_SIZE];
    build_air_status_packet(packet, get_int_from_held_fs(&temperature_file), get_int_from_held_fs(&voltage_file),
                            g_relay.fc_variant);
    if (g_links.air_status_socket >= 0) (void)write_retrying(g_links.air_status_socket, packet, sizeof packet);
}

void air_status_close() {
    held_fs_close(&temperature_file);
    held_fs_close(&voltage_file);
}
