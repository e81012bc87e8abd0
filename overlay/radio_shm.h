// The vendor firmware's radio and video statistics page, mapped read-only from
// physical memory, with one accessor per field.
#pragma once

#include <cstdint>

#include "../common/export.h"

constexpr uint64_t RADIO_SHM_PHYSICAL_ADDRESS = 0xFFFC1000ULL;
constexpr int RADIO_SHM_SIZE = 4096;

// All zero while closed or after a failed open; accessors then read nothing
// and return 0.
struct radio_shm {
    const uint8_t *base;
    const uint8_t *product;  // base + 192
    const uint8_t *modem;    // base + 256
};

VARNEL_EXPORT void open_vendor_radio_shm(radio_shm *shm);
VARNEL_EXPORT int close_vendor_radio_shm(radio_shm *shm);
// True when the page is mapped.
bool radio_shm_is_open(const radio_shm *shm);

VARNEL_EXPORT uint32_t vendor_radio_latency_ms(const radio_shm *shm);
VARNEL_EXPORT uint32_t vendor_radio_mbits(const radio_shm *shm);
// The per-field accessors (frm_width, ..., u8_dual_band_capability) are
// declared in radio_shm_fields.h.
