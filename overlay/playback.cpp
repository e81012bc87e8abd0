// PLACEHOLDER until the playback module lands: nothing is played.
#include "playback.h"
uint8_t rec_pb_start_attempted = 0;
void rec_pb_load_config() {}
int rec_pb_is_enabled() { return 0; }
int rec_pb_is_ready() { return 0; }
int rec_pb_gls_is_playing() { return 0; }
int rec_pb_start() { return 1; }
const rec_config *rec_pb_get_config() { return nullptr; }
int rec_pb_do_next_frame(uint16_t *) { return 0; }
void rec_pb_stop() {}
void rec_pb_check() {}
void osd_playback_loop() {}
