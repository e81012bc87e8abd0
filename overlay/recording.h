// Recording the OSD into an ".osd" file beside each goggles video recording,
// and the task-creation interposer that captures the vendor's recorder,
// decoder and player objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "../common/export.h"

// The 9 bytes that describe how the OSD was drawn: leading six display_mode
// fields (8 bytes) and the font variant code.
struct rec_config {
    uint8_t bytes[9];
};

constexpr char OSD_FILE_MAGIC[7] = {'V', 'A', 'R', 'N', 'E', 'L', 0};
constexpr uint16_t OSD_FILE_VERSION = 1;
constexpr int OSD_FILE_HEADER_SIZE = 18;
constexpr int OSD_RECORD_SIZE = 2648;  // counter, cell count, 1320 cells

// Vendor objects, captured at task creation (atomic: set by vendor threads).
VARNEL_EXPORT std::atomic<void *> rec_lv_transcode;
VARNEL_EXPORT std::atomic<void *> rec_pb_cp_vdec;
VARNEL_EXPORT std::atomic<void *> rec_pb_vdec_local_player;
VARNEL_EXPORT std::atomic<void *> duss_osal_task_create_orig;

VARNEL_EXPORT void rec_load_config();
VARNEL_EXPORT int rec_is_enabled();
VARNEL_EXPORT int rec_is_osd_recording();
VARNEL_EXPORT int rec_is_gls_recording();
VARNEL_EXPORT void rec_start(const rec_config *config);
VARNEL_EXPORT void rec_stop();
VARNEL_EXPORT void rec_write_frame(const uint16_t *cells, uint32_t count);
VARNEL_EXPORT void rec_util_osd_path_from_video_path(const char *video_path, char *out, size_t out_size);

// The recording step that draw_complete runs after render_frame.
void rec_after_draw();
