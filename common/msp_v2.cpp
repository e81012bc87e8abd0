// SPDX-License-Identifier: GPL-3.0-or-later
// MSP v2 inside MSP v1 frames.
#include "common/msp_v2.h"

#include <cstring>

#include "common/byte_order.h"

uint8_t msp_v2_crc8(uint8_t crc, const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0xD5 : crc << 1);
    }
    return crc;
}

int msp_v2_wrap(uint8_t *out, uint16_t cmd, const uint8_t *payload, int size) {
    if (size < 0 || size > MSP_V2_IN_V1_MAX_PAYLOAD) return 0;
    out[0] = 0;  // flag
    put_le16(out + 1, cmd);
    put_le16(out + 3, static_cast<uint16_t>(size));
    if (size > 0) memcpy(out + 5, payload, static_cast<size_t>(size));
    out[5 + size] = msp_v2_crc8(0, out, static_cast<size_t>(5 + size));
    return size + MSP_V2_IN_V1_OVERHEAD;
}

bool msp_v2_unwrap(const uint8_t *v1_payload, int v1_size, uint16_t *cmd, const uint8_t **payload, int *size) {
    if (v1_size < MSP_V2_IN_V1_OVERHEAD) return false;
    const int inner = get_le16(v1_payload + 3);
    if (inner + MSP_V2_IN_V1_OVERHEAD != v1_size) return false;
    if (msp_v2_crc8(0, v1_payload, static_cast<size_t>(5 + inner)) != v1_payload[5 + inner]) return false;
    *cmd = get_le16(v1_payload + 1);
    *payload = v1_payload + 5;
    *size = inner;
    return true;
}
