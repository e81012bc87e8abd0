// PLACEHOLDER until the recording module lands: nothing is recorded.
#include "recording.h"
std::atomic<void *> rec_lv_transcode{nullptr};
std::atomic<void *> rec_pb_cp_vdec{nullptr};
std::atomic<void *> rec_pb_vdec_local_player{nullptr};
std::atomic<void *> duss_osal_task_create_orig{nullptr};
void rec_load_config() {}
int rec_is_enabled() { return 0; }
int rec_is_osd_recording() { return 0; }
int rec_is_gls_recording() { return 0; }
void rec_start(const rec_config *) {}
void rec_stop() {}
void rec_write_frame(const uint16_t *, uint32_t) {}
void rec_util_osd_path_from_video_path(const char *, char *out, size_t out_size) { if (out_size) out[0] = 0; }
void rec_after_draw() {}
