// SPDX-License-Identifier: GPL-3.0-or-later
// Replaying a recorded ".osd" file over the goggles' playback of its video,
// in step with the playback position, on the OSD loop's thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "../common/export.h"
#include "recording.h"

// Byte offsets of the vendor fields playback reads.
constexpr int DECODER_POSITION_OFFSET = 64;  // 64-bit signed, milliseconds
constexpr int PLAYER_STATE_OFFSET = 12;      // 32-bit; 5 is not playing
constexpr int PLAYER_RECORD_OFFSET = 28;     // pointer to the record holding the path
constexpr int PLAYER_RECORD_PATH_OFFSET = 32;
constexpr int PLAYER_IDLE_OFFSET = 56;    // 8-bit, 0 while playing
constexpr int PLAYER_ACTIVE_OFFSET = 57;  // 8-bit, nonzero while playing
constexpr uint32_t PLAYER_STATE_STOPPED = 5;

// The playback loop's frame pacing: the first frame one fifteenth of a second
// after the start, then each frame two fifteenths after the one before the last.
constexpr int64_t PLAYBACK_FIRST_WAIT_NS = 66666666;
constexpr int64_t PLAYBACK_PAIR_WAIT_NS = 133333332;
// Longest sleep between two looks at the player's state.
constexpr int64_t PLAYBACK_POLL_INTERVAL_NS = 10000000;
// A frame drawn at most this long after its time counts as drawn on time.
constexpr int64_t PLAYBACK_WAKE_SLACK_NS = 1000000;

// 1 from the first loop pass that sees the player playing until the first that
// does not, or that sees new player or decoder tasks: at most one start per playback.
VARNEL_EXPORT uint8_t rec_pb_start_attempted;

// Reads the boolean key "rec_pb_enabled" (missing: off). Called once at start-up.
VARNEL_EXPORT void rec_pb_load_config();
VARNEL_EXPORT int rec_pb_is_enabled();
// 1 when both the local player and the decoder are captured.
VARNEL_EXPORT int rec_pb_is_ready();
// 1 when both are captured and the player plays (state not 5, byte 56 zero,
// byte 57 nonzero).
VARNEL_EXPORT int rec_pb_gls_is_playing();
// Opens and indexes the .osd file beside the video being played. 0 on success;
// 1 when a capture is missing, a file is already open, the player has no path,
// there is no companion file, its magic, version or display geometry is not
// one this library draws, or the index cannot be allocated.
VARNEL_EXPORT int rec_pb_start();
// The header's rec_config of the last start while both captures are set, else null.
VARNEL_EXPORT const rec_config *rec_pb_get_config();
// Copies the record for the decoder's position into the 1320 cells; the same
// record (other than record 0) is not read twice in a row. Cells the file does
// not hold keep their content. Returns 0.
VARNEL_EXPORT int rec_pb_do_next_frame(uint16_t *cells);
// Closes the file, frees the index and forgets the decoder and the player
// that were played (those of new tasks captured meanwhile stay); after no
// start, forgets whatever is captured.
VARNEL_EXPORT void rec_pb_stop();

// Each loop pass: starts and runs a playback when the vendor's player plays.
void rec_pb_check();
// Draws the recorded frames at 15 per second until the player stops or new
// player tasks are captured, asleep between frames; looks at the player at
// least every 10 ms.
void osd_playback_loop();

// What the playback loop calls, so that its pacing can be driven by a test.
struct playback_loop_ops {
    void (*now)(timespec *out);                   // the monotonic clock
    int (*playing)();                             // rec_pb_gls_is_playing
    void (*frame)();                              // rec_pb_do_next_frame into the main map, then render_frame
    void (*sleep_until)(const timespec *deadline);  // until that monotonic time (may return early)
};
void osd_playback_loop_with(const playback_loop_ops *ops);
