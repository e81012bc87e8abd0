// SPDX-License-Identifier: GPL-3.0-or-later
// The radio statistics page: one read-only shared mapping of /dev/mem, read
// field by field while the firmware keeps writing it.
// The page lies above 2 GiB: off_t must be 64 bits on 32-bit ARM too.
#define _FILE_OFFSET_BITS 64

#include "radio_shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

#include "common/platform_path.h"

static_assert(sizeof(off_t) == 8, "the page offset needs a 64-bit off_t");

namespace {

// One load of the field's width at the moment of the call; 0 when closed.
template <typename T>
T load_field(const uint8_t *area, int offset) {
    if (area == nullptr) return 0;
    T value;
    memcpy(&value, area + offset, sizeof value);
    return value;
}

template <int bits>
radio_shm_value<bits> read_field(const uint8_t *area, int offset) {
    if constexpr (bits == 8) return load_field<uint8_t>(area, offset);
    if constexpr (bits == 16) return load_field<uint16_t>(area, offset);
    if constexpr (bits == 32) return load_field<uint32_t>(area, offset);
    if constexpr (bits == 64) return load_field<uint64_t>(area, offset);
}

}  // namespace

void open_vendor_radio_shm(radio_shm *shm) {
    *shm = radio_shm{};
    char path[4096];
    if (!platform_path("/dev/mem", path, sizeof path)) return;
    // Mapped for reading only; a FIFO in the device's place must not hold the
    // OSD thread in open.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    // The device, or a regular file standing in for it (a scratch root) that
    // holds the whole page: a mapping past its end would fault on the first read.
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode)) ||
        (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(RADIO_SHM_PHYSICAL_ADDRESS) + RADIO_SHM_SIZE)) {
        close(fd);
        return;
    }
    void *page = mmap(nullptr, RADIO_SHM_SIZE, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(RADIO_SHM_PHYSICAL_ADDRESS));
    close(fd);
    if (page == MAP_FAILED) return;
    shm->base = static_cast<const uint8_t *>(page);
    shm->product = shm->base + RADIO_SHM_PRODUCT_OFFSET;
    shm->modem = shm->base + RADIO_SHM_MODEM_OFFSET;
}

int close_vendor_radio_shm(radio_shm *shm) {
    if (shm->base != nullptr) munmap(const_cast<uint8_t *>(shm->base), RADIO_SHM_SIZE);
    *shm = radio_shm{};
    return 0;
}

bool radio_shm_is_open(const radio_shm *shm) { return shm != nullptr && shm->base != nullptr; }

#define RADIO_SHM_DEFINE_PRODUCT(name, offset, bits) \
    radio_shm_value<bits> name(const radio_shm *shm) { return read_field<bits>(shm->product, offset); }
#define RADIO_SHM_DEFINE_MODEM(name, offset, bits) \
    radio_shm_value<bits> name(const radio_shm *shm) { return read_field<bits>(shm->modem, offset); }
RADIO_SHM_PRODUCT_FIELDS(RADIO_SHM_DEFINE_PRODUCT)
RADIO_SHM_MODEM_FIELDS(RADIO_SHM_DEFINE_MODEM)

uint32_t vendor_radio_latency_ms(const radio_shm *shm) { return frame_delay_e2e(shm); }
uint32_t vendor_radio_mbits(const radio_shm *shm) { return read_field<16>(shm->modem, 12); }
