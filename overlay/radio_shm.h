// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor firmware's radio and video statistics page, mapped read-only from
// physical memory, with one accessor per field.
#pragma once

#include <cstdint>

#include "common/export.h"

constexpr uint64_t RADIO_SHM_PHYSICAL_ADDRESS = 0xFFFC1000ULL;
constexpr int RADIO_SHM_SIZE = 4096;
constexpr int RADIO_SHM_PRODUCT_OFFSET = 192;
constexpr int RADIO_SHM_MODEM_OFFSET = 256;

// All zero while closed or after a failed open; accessors then read nothing
// and return 0.
struct radio_shm {
    const uint8_t *base;
    const uint8_t *product;  // base + 192
    const uint8_t *modem;    // base + 256
};

// Maps the page from "/dev/mem" (read-only, shared) and fills the handle.
// Reports nothing: on failure the handle stays all zero and
// radio_shm_is_open() is false.
VARNEL_EXPORT void open_vendor_radio_shm(radio_shm *shm);
// Unmaps the page if mapped and zeroes the handle; returns 0.
VARNEL_EXPORT int close_vendor_radio_shm(radio_shm *shm);
// True when the page is mapped.
bool radio_shm_is_open(const radio_shm *shm);

// End-to-end frame delay in ms: the product area's frame_delay_e2e.
VARNEL_EXPORT uint32_t vendor_radio_latency_ms(const radio_shm *shm);
// Link rate in Mbit/s: the modem word at offset 12 (channel_status).
VARNEL_EXPORT uint32_t vendor_radio_mbits(const radio_shm *shm);

// The per-field accessors (frm_width, ..., u8_dual_band_capability).
#include "overlay/radio_shm_fields.h"
