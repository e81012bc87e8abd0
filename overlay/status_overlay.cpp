// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram on the overlay map: the air unit's temperature and
// voltage, or one page of raw radio statistics, and the flight controller's
// variant, whose change is announced and reloads the fonts (at most once a
// second).
#include "status_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "../common/air_status_datagram.h"
#include "../common/byte_order.h"
#include "../common/character_map.h"
#include "../common/config.h"
#include "../common/monotonic.h"
#include "character_maps.h"
#include "fonts.h"
#include "osd_service.h"
#include "radio_shm.h"
#include "radio_shm_fields.h"
#include "source_filter.h"
#include "toast.h"

namespace {

constexpr int STATUS_TEXT_BYTES = 8;  // snprintf buffer: at most 7 characters, then zeros
constexpr float VOLTS_PER_UNIT = 0.015625f;  // the air unit reports 1/64 V
constexpr char WAITING_NOTICE[] = "OSD WAITING...";

constinit bool show_waiting = false;

// A variant change reloads about 9 MB of fonts: at most one reload a second,
// however fast the datagrams alternate. A change that comes sooner waits, and
// only the latest variant seen is then applied; fc_variant names what is
// loaded, so the toast and a new recording follow the fonts on screen.
constexpr int64_t FONT_RELOAD_INTERVAL_NS = 1000000000LL;

struct variant_follower {
    bool reloaded;  // a reload has happened: last_reload is valid
    bool pending;
    char pending_variant[AIR_STATUS_VARIANT_BYTES];
    timespec last_reload;
};
constinit variant_follower follower{};

// The count of datagrams the sender filter dropped, right-aligned on the
// overlay's second-last row while diagnostics are shown.
constexpr int DROPPED_TEXT_BYTES = 20;
constinit uint32_t dropped_shown = 0;

void show_dropped_count() {
    dropped_shown = source_filter_dropped();
    if (dropped_shown == 0 || !toast_enabled) return;
    char text[DROPPED_TEXT_BYTES] = {};
    int length = snprintf(text, sizeof text, "DROPPED %u", static_cast<unsigned>(dropped_shown));
    if (length <= 0) return;
    overlay_write_text(overlay_mode.columns - length, overlay_mode.rows - 2, text, length);
}

// One raw statistics field as the signed 32-bit value that is shown; the
// 64-bit fields by their low 32 bits.
typedef int32_t (*raw_field_fn)(const radio_shm *shm);

#define RAW_FIELD(name, offset, bits) \
    [](const radio_shm *shm) { return static_cast<int32_t>(static_cast<uint32_t>(name(shm))); },
constexpr raw_field_fn PRODUCT_FIELDS[] = {RADIO_SHM_PRODUCT_FIELDS(RAW_FIELD)};
constexpr raw_field_fn MODEM_FIELDS[] = {RADIO_SHM_MODEM_FIELDS(RAW_FIELD)};
#undef RAW_FIELD

constexpr int RAW_PAGE_COLUMNS = 4;
constexpr int RAW_PAGE_ROWS = 7;
constexpr int RAW_PAGE_PLACES = RAW_PAGE_COLUMNS * RAW_PAGE_ROWS;
constexpr int RAW_PAGE_START_COLUMNS[RAW_PAGE_COLUMNS] = {5, 20, 35, 50};

// A page shows a run of fields in page order, column by column, top to
// bottom: the product area on one page, the modem area on two, the field
// between them (liveview_broken_status) on none.
struct raw_page {
    const raw_field_fn *fields;
    int count;
};
#define MODEM_FIELD_INDEX(name, offset, bits) MODEM_INDEX_##name,
enum modem_field_index { RADIO_SHM_MODEM_FIELDS(MODEM_FIELD_INDEX) MODEM_FIELD_COUNT };
#undef MODEM_FIELD_INDEX
constexpr int MODEM_PAGES_GAP = MODEM_INDEX_liveview_broken_status;
constexpr raw_page PRODUCT_PAGE = {PRODUCT_FIELDS, static_cast<int>(std::size(PRODUCT_FIELDS))};
constexpr raw_page MODEM_PART1_PAGE = {MODEM_FIELDS, MODEM_PAGES_GAP};
constexpr raw_page MODEM_PART2_PAGE = {MODEM_FIELDS + MODEM_PAGES_GAP + 1, MODEM_FIELD_COUNT - MODEM_PAGES_GAP - 1};
static_assert(PRODUCT_PAGE.count <= RAW_PAGE_PLACES && MODEM_PART1_PAGE.count <= RAW_PAGE_PLACES &&
                  MODEM_PART2_PAGE.count <= RAW_PAGE_PLACES,
              "a raw page holds 28 fields");

// Formats into a zeroed 8-byte buffer and writes all 8 bytes, so the cells
// after the text are emptied; overlay_write_text drops cells past column 59.
void write_status_text(int column, int row, const char *format, auto value) {
    char text[STATUS_TEXT_BYTES] = {};
    snprintf(text, sizeof text, format, value);
    overlay_write_text(column, row, text, STATUS_TEXT_BYTES);
}

void show_temperature_voltage(const uint8_t *datagram, int length) {
    const int rows = overlay_mode.rows;
    const int columns = overlay_mode.columns;
    // A short datagram shows only the fields it carries.
    if (length >= AIR_STATUS_TEMPERATURE_OFFSET + 2) {
        // Whose figures these are: the flight controller shows its own beside them.
        static constexpr char LABEL[] = "AIR UNIT";
        overlay_write_text(columns - 9, rows - 9, LABEL, static_cast<int>(sizeof LABEL) - 1);
        int temperature = get_le16(datagram + AIR_STATUS_TEMPERATURE_OFFSET);
        write_status_text(columns - 5, rows - 8, "%d C", temperature);
    }
    if (length >= AIR_STATUS_VOLTAGE_OFFSET + 2) {
        float volts = static_cast<float>(get_le16(datagram + AIR_STATUS_VOLTAGE_OFFSET)) * VOLTS_PER_UNIT;
        // Ending one cell in from the edge, as the temperature does: no text
        // touches the screen's edge.
        write_status_text(columns - 8, rows - 7, "A %2.1fV", static_cast<double>(volts));
    }
}

void show_raw_page(const raw_page &page, const radio_shm *shm) {
    if (shm == nullptr || !radio_shm_is_open(shm)) return;
    const int top_row = overlay_mode.rows - 10;
    for (int place = 0; place < page.count; ++place) {
        const int column = RAW_PAGE_START_COLUMNS[place / RAW_PAGE_ROWS];
        write_status_text(column, top_row + place % RAW_PAGE_ROWS, "%d", static_cast<int>(page.fields[place](shm)));
    }
}

void apply_pending_variant(const timespec &now) {
    if (!follower.pending) return;
    if (follower.reloaded && timespec_diff_ns(now, follower.last_reload) <= FONT_RELOAD_INTERVAL_NS) return;
    follower.pending = false;
    follower.reloaded = true;
    follower.last_reload = now;
    memcpy(osd_service.fc_variant, follower.pending_variant, AIR_STATUS_VARIANT_BYTES);
    toast("FC %.4s", osd_service.fc_variant);
    fonts_variant_change(font_variant_code(osd_service.fc_variant));
    select_mode_for_variant_change();
}

// The variant bytes that the datagram carries; a datagram of 7 to 9 bytes
// carries only part of them and the rest count as zero.
void follow_variant(const uint8_t *datagram, int length, const timespec &now) {
    if (length < AIR_STATUS_VARIANT_OFFSET + 1) return;
    char variant[AIR_STATUS_VARIANT_BYTES] = {};
    const int carried = std::min(length - AIR_STATUS_VARIANT_OFFSET, AIR_STATUS_VARIANT_BYTES);
    memcpy(variant, datagram + AIR_STATUS_VARIANT_OFFSET, static_cast<size_t>(carried));
    // Back to what is loaded: a change still waiting is dropped.
    follower.pending = strncmp(variant, osd_service.fc_variant, AIR_STATUS_VARIANT_BYTES) != 0;
    if (!follower.pending) return;
    memcpy(follower.pending_variant, variant, AIR_STATUS_VARIANT_BYTES);
    apply_pending_variant(now);
}

}  // namespace

void status_overlay_load_config() {
    if (get_boolean_config_value("show_au_data")) osd_service.show_temperature_voltage = 1;
    if (get_boolean_config_value("show_au_data_product_raw")) osd_service.show_product_raw = 1;
    if (get_boolean_config_value("show_au_data_modem_part1_raw")) osd_service.show_modem_part1_raw = 1;
    if (get_boolean_config_value("show_au_data_modem_part2_raw")) osd_service.show_modem_part2_raw = 1;
    if (get_boolean_config_value("show_waiting")) show_waiting = true;
}

void show_waiting_notice() {
    if (!show_waiting) return;
    // The text and one empty cell after it.
    overlay_write_text(0, overlay_mode.rows - 1, WAITING_NOTICE, static_cast<int>(sizeof WAITING_NOTICE));
}

void show_air_status(const uint8_t *datagram, int length, const radio_shm *shm) {
    show_air_status_at(datagram, length, shm, monotonic_now());
}

void show_air_status_at(const uint8_t *datagram, int length, const radio_shm *shm, const timespec &now) {
    memset(overlay_character_map.cells, 0, sizeof overlay_character_map.cells);
    if (datagram == nullptr) length = 0;
    if (osd_service.show_temperature_voltage)
        show_temperature_voltage(datagram, length);
    else if (osd_service.show_product_raw)
        show_raw_page(PRODUCT_PAGE, shm);
    else if (osd_service.show_modem_part1_raw)
        show_raw_page(MODEM_PART1_PAGE, shm);
    else if (osd_service.show_modem_part2_raw)
        show_raw_page(MODEM_PART2_PAGE, shm);
    show_dropped_count();
    follow_variant(datagram, length, now);
}

void status_overlay_tick(const timespec &now) {
    apply_pending_variant(now);
    if (source_filter_dropped() != dropped_shown) show_dropped_count();
}

void status_overlay_forget_for_testing() {
    show_waiting = false;
    follower = {};
    dropped_shown = 0;
}
