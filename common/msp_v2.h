// SPDX-License-Identifier: GPL-3.0-or-later
// MSP v2 messages carried inside an MSP v1 frame of command 255, the form
// that passes through the relay's pseudo-terminal (the relay parses MSP v1
// only): the v1 payload is flag u8, command u16, size u16, payload, then a
// CRC-8 (DVB-S2) over everything before it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MSP_V2_IN_V1_OVERHEAD = 6;  // flag, command, size, CRC
// The largest v2 payload that fits one v1 frame.
constexpr int MSP_V2_IN_V1_MAX_PAYLOAD = 255 - MSP_V2_IN_V1_OVERHEAD;

// CRC-8 with polynomial 0xD5 (DVB-S2), from crc over size bytes.
uint8_t msp_v2_crc8(uint8_t crc, const uint8_t *data, size_t size);

// Writes the v1 payload for a v2 command into out (size + 6 bytes); returns
// that length, or 0 when size exceeds MSP_V2_IN_V1_MAX_PAYLOAD.
int msp_v2_wrap(uint8_t *out, uint16_t cmd, const uint8_t *payload, int size);

// Reads a v1 payload of command 255: true with the inner command and its
// payload (pointing into v1_payload) when the sizes agree and the CRC holds.
bool msp_v2_unwrap(const uint8_t *v1_payload, int v1_size, uint16_t *cmd, const uint8_t **payload, int *size);
