// SPDX-License-Identifier: GPL-3.0-or-later
// One accessor per field of the radio statistics page, named as the field.
// Fields of 8, 16 and 32 bits come back zero-extended to 32 bits, the three
// 64-bit fields as 64 bits. A closed handle reads 0 for every field.
//
// The lists give name, byte offset within its area and width in bits, in page
// order, for code that walks the fields (the status overlay's raw pages).
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/export.h"
#include "overlay/radio_shm.h"

// Product area, page offset 192.
#define RADIO_SHM_PRODUCT_FIELDS(X)         \
    X(frm_width, 0, 16)                     \
    X(frm_height, 2, 16)                    \
    X(fps, 4, 8)                            \
    X(enc_strategy, 5, 8)                   \
    X(lcdc_underflow_cnt, 6, 16)            \
    X(enc_sto_frm_dropped, 8, 32)           \
    X(enc_lv_frm_dropped, 12, 32)           \
    X(mipi_csi_frm_dropped, 16, 32)         \
    X(display_frm_dropped, 20, 32)          \
    X(audio_pts, 24, 64)                    \
    X(local_fps_num, 32, 32)                \
    X(local_fps_den, 36, 32)                \
    X(frame_delay_e2e, 40, 16)              \
    X(cam_frame_interval, 42, 16)           \
    X(outliner_frame_interval, 44, 16)      \
    X(outliner_frame_interval_cnt, 46, 16)  \
    X(max_frame_delay_e2e, 48, 16)          \
    X(min_frame_delay_e2e, 50, 16)          \
    X(avg_frame_delay_e2e, 52, 16)          \
    X(if_switch, 54, 16)                    \
    X(if_change_pipe, 56, 8)                \
    X(if_pb_pause, 57, 8)                   \
    X(liveview_pipeline_running, 58, 8)     \
    X(avIn_pipeline_running, 59, 8)         \
    X(avIn_stream_type, 60, 8)              \
    X(pb_flush, 61, 8)                      \
    X(disp_pannel_need_reset, 62, 8)        \
    X(pad, 63, 8)

// Modem area, page offset 256.
#define RADIO_SHM_MODEM_FIELDS(X)      \
    X(frm_idx, 0, 32)                  \
    X(frm_isI, 4, 16)                  \
    X(frm_len, 6, 16)                  \
    X(frm_dsti, 8, 16)                 \
    X(frm_dstf, 10, 16)                \
    X(channel_status, 12, 16)          \
    X(dec_err_status, 14, 16)          \
    X(cur_time, 16, 16)                \
    X(delta_time, 18, 16)              \
    X(dbg_msc, 20, 16)                 \
    X(dbg_ap_ready, 22, 8)             \
    X(dbg_cp_ready, 23, 8)             \
    X(local_id, 24, 32)                \
    X(cp_state, 28, 8)                 \
    X(cp_report, 29, 8)                \
    X(cp_report_seq, 30, 8)            \
    X(client_type, 31, 8)              \
    X(cp_boot_status0, 32, 32)         \
    X(cp_boot_status1, 36, 32)         \
    X(board_version, 40, 32)           \
    X(board_sub_version, 44, 32)       \
    X(machine_role, 48, 8)             \
    X(is_reverse, 49, 8)               \
    X(cp_tx_power, 50, 8)              \
    X(gnd_type, 51, 8)                 \
    X(cp_sssfn, 52, 32)                \
    X(ulow_en, 56, 32)                 \
    X(mipi_rx_response, 60, 8)         \
    X(liveview_broken_status, 61, 8)   \
    X(reserved01, 62, 8)               \
    X(reserved02, 63, 8)               \
    X(ap_reboot_flag, 64, 8)           \
    X(ap_reboot_ack_flag, 65, 8)       \
    X(secure_sync_flag, 66, 8)         \
    X(reserve00, 67, 8)                \
    X(area_state, 68, 8)               \
    X(area_substate, 69, 8)            \
    X(GsCtrl, 70, 8)                   \
    X(GsSubState, 71, 8)               \
    X(com_uart_status, 100, 32)        \
    X(fcr_rx_status, 104, 32)          \
    X(fcr_tx_status, 108, 32)          \
    X(frm_idx_for_display, 112, 32)    \
    X(frm_delay_for_display, 116, 32)  \
    X(wifi_sdr_mode, 120, 16)          \
    X(frm_isI_for_display, 122, 16)    \
    X(country_code, 124, 32)           \
    X(frm_len_for_display, 128, 16)    \
    X(delta_time_for_display, 130, 16) \
    X(uint8_t_reboot_reason, 132, 8)   \
    X(field_0x85, 133, 8)              \
    X(field_0x86, 134, 8)              \
    X(field_0x87, 135, 8)              \
    X(cpa7_version, 136, 64)           \
    X(dsp_version, 144, 64)            \
    X(u8_dual_band_capability, 152, 8)

// What an accessor of a field of that many bits returns.
template <int bits>
using radio_shm_value = std::conditional_t<bits == 64, uint64_t, uint32_t>;

#define RADIO_SHM_DECLARE_ACCESSOR(name, offset, bits) \
    VARNEL_EXPORT radio_shm_value<bits> name(const radio_shm *shm);
RADIO_SHM_PRODUCT_FIELDS(RADIO_SHM_DECLARE_ACCESSOR)
RADIO_SHM_MODEM_FIELDS(RADIO_SHM_DECLARE_ACCESSOR)
#undef RADIO_SHM_DECLARE_ACCESSOR
