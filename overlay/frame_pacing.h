// SPDX-License-Identifier: GPL-3.0-or-later
// Pacing of the draw requests of the link (DisplayPort draw-screens and
// compressed frames): however many draws a sender packs into its datagrams
// or however fast it sends them, at most 120 frames a second are rendered and
// 60 recorded, and the last state drawn is always shown within 1/120 s.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/monotonic.h"

constexpr int64_t FRAME_PACING_RENDER_NS = SECOND_NS / 120;
constexpr int64_t FRAME_PACING_RECORD_NS = SECOND_NS / 60;

// The loop's DisplayPort draw-screen handler, also run for each whole
// compressed frame: the main map as it stands is the screen to show
// (main_map_note_drawn), and a render is due. Nothing is drawn until
// frame_pacing_flush.
void frame_pacing_request();
// Renders a requested frame once 1/120 s has passed since the last paced
// render, then runs the recording step once 1/60 s has passed since the last
// paced record (else the record waits for a later flush). Both run on the
// screen of the last request, also when the next one is half built
// (with_drawn_main_map). The loop calls it after the datagrams waiting on
// 7654 and at every pass, with the monotonic time.
void frame_pacing_flush(const timespec &now);
// How long the loop may sleep in poll: idle_ms with nothing waiting, else the
// milliseconds until the waiting render or record is due (at least 1).
int frame_pacing_poll_timeout_ms(const timespec &now, int idle_ms);

// Test support only: the render and record steps (null: render_frame and
// rec_after_draw), and forgetting all pacing state.
typedef void (*frame_pacing_step_fn)();
void frame_pacing_set_steps_for_testing(frame_pacing_step_fn render, frame_pacing_step_fn record);
void frame_pacing_forget_for_testing();
