// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram of port 7655 on the status overlay, with each
// display selection, the radio statistics page mapped or not, and the
// flight-controller variant that the datagram carries, whose font reloads are
// held to one a second of the input's own clock.
//
// Input: a flag byte (bit 0 temperature and voltage, bit 1 product page,
// bit 2 modem page 1, bit 3 modem page 2, bit 4 radio page mapped, bit 5 a
// loop tick follows the datagram), a 16-bit step in milliseconds that the
// clock advances by, a length byte and that many bytes written over the radio
// page from its product area on, then the datagram (at most 8192 bytes) in a
// buffer of its own size.
// The page lies above 2 GiB: off_t must be 64 bits on 32-bit ARM too.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/air_status_datagram.h"
#include "common/monotonic.h"
#include "fuzz/fuzz_support.h"
#include "overlay/character_maps.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "overlay/radio_shm.h"
#include "overlay/status_overlay.h"
#include "overlay/toast.h"

namespace {

constexpr int RECEIVE_BUFFER_BYTES = 8192;
constexpr int FIRST_STATUS_ROW = 12;  // raw pages use rows 12-18, temperature and voltage 14-15
constexpr int LAST_STATUS_ROW = 18;
constexpr int FIRST_STATUS_COLUMN = 5;

struct air_status_fixture {
    bool ready;
    int dev_mem;  // the sparse stand-in for /dev/mem, to rewrite the page
    radio_shm open_page;
    timespec clock;        // advances with every input, never back
    bool changed;          // the variant has changed in this run
    timespec last_change;  // and when
};
air_status_fixture fixture{};

void set_up_once() {
    if (fixture.ready) return;
    fixture.ready = true;
    std::string dev_mem = fuzz_root_path("/dev/mem");
    fuzz_make_parents(dev_mem);
    fixture.dev_mem = open(dev_mem.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fixture.dev_mem < 0 ||
        ftruncate(fixture.dev_mem, static_cast<off_t>(RADIO_SHM_PHYSICAL_ADDRESS) + RADIO_SHM_SIZE) != 0)
        fuzz_fail(__FILE__, __LINE__, "cannot make the radio page stand-in");
    open_vendor_radio_shm(&fixture.open_page);
    FUZZ_CHECK(radio_shm_is_open(&fixture.open_page));
    // One variant has fonts of its own, so that a change loads and releases pages.
    std::vector<uint8_t> page = fuzz_sample_font_page(1, 0);
    fuzz_write_file(fuzz_root_path("/blackbox/font_inav_hd.bin"), page.data(), page.size());
}

bool overlay_holds_only_status_cells() {
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
            if (overlay_character_map.cells[character_map_index(x, y)] != 0 &&
                (y < FIRST_STATUS_ROW || y > LAST_STATUS_ROW || x < FIRST_STATUS_COLUMN))
                return false;
    return true;
}

constexpr int64_t RELOAD_INTERVAL_NS = 1000000000LL;

void advance_clock(int ms) {
    int64_t ns = static_cast<int64_t>(fixture.clock.tv_nsec) + static_cast<int64_t>(ms) * 1000000;
    fixture.clock.tv_sec += static_cast<time_t>(ns / 1000000000);
    fixture.clock.tv_nsec = static_cast<long>(ns % 1000000000);
}

// Checks the reload limit for a step that may have changed the variant from
// before; true when a change was allowed at this time.
bool note_variant_step(const char before[4]) {
    const bool allowed = !fixture.changed || timespec_diff_ns(fixture.clock, fixture.last_change) > RELOAD_INTERVAL_NS;
    if (memcmp(osd_service.fc_variant, before, 4) != 0) {
        FUZZ_CHECK(allowed);
        fixture.changed = true;
        fixture.last_change = fixture.clock;
    }
    return allowed;
}

bool overlay_is_empty() {
    for (uint16_t cell : overlay_character_map.cells)
        if (cell != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    fuzz_input in{data, size, 0};
    const uint8_t flags = fuzz_take_u8(&in);
    advance_clock(fuzz_take_u16(&in));
    const uint8_t *page_bytes;
    size_t page_length = fuzz_take_bytes(&in, fuzz_take_u8(&in), &page_bytes);
    if (page_length > 0) {
        ssize_t wrote = pwrite(fixture.dev_mem, page_bytes, page_length,
                               static_cast<off_t>(RADIO_SHM_PHYSICAL_ADDRESS) + RADIO_SHM_PRODUCT_OFFSET);
        FUZZ_CHECK(wrote == static_cast<ssize_t>(page_length));
    }
    const uint8_t *tail;
    size_t length = fuzz_take_bytes(&in, RECEIVE_BUFFER_BYTES, &tail);
    std::vector<uint8_t> datagram(tail, tail + length);

    toast_forget_for_testing();
    osd_service.show_temperature_voltage = flags & 1;
    osd_service.show_product_raw = (flags >> 1) & 1;
    osd_service.show_modem_part1_raw = (flags >> 2) & 1;
    osd_service.show_modem_part2_raw = (flags >> 3) & 1;
    const radio_shm closed_page{};
    const radio_shm *shm = (flags & 16) ? &fixture.open_page : &closed_page;
    char variant_before[4];
    memcpy(variant_before, osd_service.fc_variant, sizeof variant_before);
    memset(overlay_character_map.cells, 0x55, sizeof overlay_character_map.cells);

    // The loop hands over datagrams of at least one byte; fewer must be safe too.
    show_air_status_at(length > 0 ? datagram.data() : nullptr, static_cast<int>(length), shm, fixture.clock);

    FUZZ_CHECK(overlay_holds_only_status_cells());
    const bool shows_raw_page = !(flags & 1) && (flags & 14) != 0;
    if ((flags & 15) == 0 || (shows_raw_page && !(flags & 16))) FUZZ_CHECK(overlay_is_empty());
    const bool allowed = note_variant_step(variant_before);
    if (length >= AIR_STATUS_PACKET_SIZE && allowed)
        FUZZ_CHECK(strncmp(osd_service.fc_variant, reinterpret_cast<const char *>(datagram.data()) + AIR_STATUS_VARIANT_OFFSET,
                           AIR_STATUS_VARIANT_BYTES) == 0);
    if (length <= AIR_STATUS_VARIANT_OFFSET) FUZZ_CHECK(memcmp(osd_service.fc_variant, variant_before, 4) == 0);
    if (flags & 32) {
        memcpy(variant_before, osd_service.fc_variant, sizeof variant_before);
        advance_clock(500);
        status_overlay_tick(fixture.clock);
        note_variant_step(variant_before);
    }
    return 0;
}
