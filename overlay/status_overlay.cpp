// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram on the overlay map: the air unit's temperature and
// voltage, or one page of raw radio statistics, and the flight controller's
// variant, whose change is announced and reloads the fonts (at most once a
// second).
#include "status_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

#define RAW_FIELD(name) \
    [](const radio_shm *shm) { return static_cast<int32_t>(static_cast<uint32_t>(name(shm))); }

constexpr int RAW_PAGE_COLUMNS = 4;
constexpr int RAW_PAGE_ROWS = 7;
constexpr int RAW_PAGE_START_COLUMNS[RAW_PAGE_COLUMNS] = {5, 20, 35, 50};

// Fields column by column, top to bottom; null leaves the place empty.
typedef raw_field_fn raw_page[RAW_PAGE_COLUMNS * RAW_PAGE_ROWS];

constexpr raw_page PRODUCT_PAGE = {
    RAW_FIELD(frm_width), RAW_FIELD(frm_height), RAW_FIELD(fps), RAW_FIELD(enc_strategy),
    RAW_FIELD(lcdc_underflow_cnt), RAW_FIELD(enc_sto_frm_dropped), RAW_FIELD(enc_lv_frm_dropped),

    RAW_FIELD(mipi_csi_frm_dropped), RAW_FIELD(display_frm_dropped), RAW_FIELD(audio_pts),
    RAW_FIELD(local_fps_num), RAW_FIELD(local_fps_den), RAW_FIELD(frame_delay_e2e), RAW_FIELD(cam_frame_interval),

    RAW_FIELD(outliner_frame_interval), RAW_FIELD(outliner_frame_interval_cnt), RAW_FIELD(max_frame_delay_e2e),
    RAW_FIELD(min_frame_delay_e2e), RAW_FIELD(avg_frame_delay_e2e), RAW_FIELD(if_switch), RAW_FIELD(if_change_pipe),

    RAW_FIELD(if_pb_pause), RAW_FIELD(liveview_pipeline_running), RAW_FIELD(avIn_pipeline_running),
    RAW_FIELD(avIn_stream_type), RAW_FIELD(pb_flush), RAW_FIELD(disp_pannel_need_reset), RAW_FIELD(pad),
};

constexpr raw_page MODEM_PART1_PAGE = {
    RAW_FIELD(frm_idx), RAW_FIELD(frm_isI), RAW_FIELD(frm_len), RAW_FIELD(frm_dsti),
    RAW_FIELD(frm_dstf), RAW_FIELD(channel_status), RAW_FIELD(dec_err_status),

    RAW_FIELD(cur_time), RAW_FIELD(delta_time), RAW_FIELD(dbg_msc), RAW_FIELD(dbg_ap_ready),
    RAW_FIELD(dbg_cp_ready), RAW_FIELD(local_id), RAW_FIELD(cp_state),

    RAW_FIELD(cp_report), RAW_FIELD(cp_report_seq), RAW_FIELD(client_type), RAW_FIELD(cp_boot_status0),
    RAW_FIELD(cp_boot_status1), RAW_FIELD(board_version), RAW_FIELD(board_sub_version),

    RAW_FIELD(machine_role), RAW_FIELD(is_reverse), RAW_FIELD(cp_tx_power), RAW_FIELD(gnd_type),
    RAW_FIELD(cp_sssfn), RAW_FIELD(ulow_en), RAW_FIELD(mipi_rx_response),
};

constexpr raw_page MODEM_PART2_PAGE = {
    RAW_FIELD(reserved01), RAW_FIELD(reserved02), RAW_FIELD(ap_reboot_flag), RAW_FIELD(ap_reboot_ack_flag),
    RAW_FIELD(secure_sync_flag), RAW_FIELD(reserve00), RAW_FIELD(area_state),

    RAW_FIELD(area_substate), RAW_FIELD(GsCtrl), RAW_FIELD(GsSubState), RAW_FIELD(com_uart_status),
    RAW_FIELD(fcr_rx_status), RAW_FIELD(fcr_tx_status), RAW_FIELD(frm_idx_for_display),

    RAW_FIELD(frm_delay_for_display), RAW_FIELD(wifi_sdr_mode), RAW_FIELD(frm_isI_for_display),
    RAW_FIELD(country_code), RAW_FIELD(frm_len_for_display), RAW_FIELD(delta_time_for_display),
    RAW_FIELD(uint8_t_reboot_reason),

    RAW_FIELD(field_0x85), RAW_FIELD(field_0x86), RAW_FIELD(field_0x87), RAW_FIELD(cpa7_version),
    RAW_FIELD(dsp_version), RAW_FIELD(u8_dual_band_capability), nullptr,
};

#undef RAW_FIELD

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
        int temperature = get_le16(datagram + AIR_STATUS_TEMPERATURE_OFFSET);
        write_status_text(columns - 5, rows - 8, "%d C", temperature);
    }
    if (length >= AIR_STATUS_VOLTAGE_OFFSET + 2) {
        float volts = static_cast<float>(get_le16(datagram + AIR_STATUS_VOLTAGE_OFFSET)) * VOLTS_PER_UNIT;
        write_status_text(columns - 7, rows - 7, "A %2.1fV", static_cast<double>(volts));
    }
}

void show_raw_page(const raw_page &page, const radio_shm *shm) {
    if (shm == nullptr || !radio_shm_is_open(shm)) return;
    const int top_row = overlay_mode.rows - 10;
    for (int column = 0; column < RAW_PAGE_COLUMNS; ++column) {
        for (int row = 0; row < RAW_PAGE_ROWS; ++row) {
            raw_field_fn field = page[column * RAW_PAGE_ROWS + row];
            if (field == nullptr) continue;
            write_status_text(RAW_PAGE_START_COLUMNS[column], top_row + row, "%d", static_cast<int>(field(shm)));
        }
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
