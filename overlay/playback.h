// Replaying a recorded ".osd" file over the goggles' playback of its video,
// in step with the playback position, on the OSD loop's thread.
#pragma once

#include <cstdint>

#include "../common/export.h"
#include "recording.h"

VARNEL_EXPORT uint8_t rec_pb_start_attempted;

VARNEL_EXPORT void rec_pb_load_config();
VARNEL_EXPORT int rec_pb_is_enabled();
VARNEL_EXPORT int rec_pb_is_ready();
VARNEL_EXPORT int rec_pb_gls_is_playing();
VARNEL_EXPORT int rec_pb_start();
VARNEL_EXPORT const rec_config *rec_pb_get_config();
VARNEL_EXPORT int rec_pb_do_next_frame(uint16_t *cells);
VARNEL_EXPORT void rec_pb_stop();

// Loop step 6: starts and runs a playback when the vendor's player plays.
void rec_pb_check();
void osd_playback_loop();
