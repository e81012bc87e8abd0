// SPDX-License-Identifier: GPL-3.0-or-later
// Recording the OSD into an ".osd" file beside each goggles video recording,
// and the capture of the vendor's recorder, decoder and player objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "../common/export.h"
#include "../common/osd_format.h"

constexpr int OSD_PATH_MAX = 256;  // buffer for a companion path, terminator included

// Byte offsets of the vendor fields the library reads.
constexpr int TASK_ARG_PLAYER_OFFSET = 2228;     // player task argument -> local player
constexpr int TASK_ARG_PLAYER_OFFSET_V2 = 2232;  // the same on V2 goggles
constexpr int RECORDER_STATE_OFFSET = 8;         // 32-bit, 1 while recording
constexpr int RECORDER_PATH_OFFSET = 60;         // NUL-terminated video path inside the object
constexpr int RECORDER_COUNTER_OFFSET = 260;     // 32-bit frame counter
constexpr int RECORDER_PATH_CAPACITY = RECORDER_COUNTER_OFFSET - RECORDER_PATH_OFFSET;
constexpr uint32_t RECORDER_STATE_RECORDING = 1;

// Vendor objects, captured at task creation (atomic: set by vendor threads).
VARNEL_EXPORT std::atomic<void *> rec_lv_transcode;
VARNEL_EXPORT std::atomic<void *> rec_pb_cp_vdec;
VARNEL_EXPORT std::atomic<void *> rec_pb_vdec_local_player;

// Reads the boolean key "rec_enabled" (missing: off). Called once at start-up.
VARNEL_EXPORT void rec_load_config();
VARNEL_EXPORT int rec_is_enabled();
// 1 while an .osd file is started and not yet stopped.
VARNEL_EXPORT int rec_is_osd_recording();
// 1 when the recorder is captured and its state word is 1.
VARNEL_EXPORT int rec_is_gls_recording();
// Starts (truncating) the .osd file beside the recorder's current video and
// writes its header with config. Does nothing without a recorder or a usable
// companion path; when the file cannot be opened (or is no regular file) or
// its header cannot be written, no recording starts.
VARNEL_EXPORT void rec_start(const rec_config *config);
// Flushes and closes the .osd file, if any, and clears the recording flag.
VARNEL_EXPORT void rec_stop();
// Appends one record: the recorder's frame counter now, count, then count
// cells, little-endian. Nothing without an open file; after a write error the
// file is left as it is (its records stay whole up to the failure).
VARNEL_EXPORT void rec_write_frame(const uint16_t *cells, uint32_t count);
// Writes "<directory>/<stem>.osd" for video_path into out. The result is an
// empty string when there is no companion path: no "/" in video_path, an
// empty base name, a directory part or stem of 256 characters or more, a
// result that does not fit into out_size bytes, or one equal to video_path.
// A base name without "." is the stem as a whole.
VARNEL_EXPORT void rec_util_osd_path_from_video_path(const char *video_path, char *out, size_t out_size);

// What the task-creation interposer hands over before the task runs: a task
// named exactly "record_thread" gives the recorder, "vdec_thread" the decoder,
// "player_thread" the local player (read from its argument); others nothing.
void rec_task_created(const char *name, void *argument);

// Appends the drawn main map to the .osd file while the goggles record: run
// by draw_complete at start-up and by the frame pacing at most 60 times a
// second.
void rec_after_draw();
