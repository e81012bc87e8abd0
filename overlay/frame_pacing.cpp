// SPDX-License-Identifier: GPL-3.0-or-later
// Draw requests from the link become renders and records at bounded rates: a
// datagram of many draw messages costs one render, and a flood cannot fill
// the card or keep the loop rendering. A render or record that comes due
// while the next screen is half built shows the screen of the last request.
#include "overlay/frame_pacing.h"

#include "common/monotonic.h"
#include "overlay/character_maps.h"
#include "overlay/recording.h"
#include "overlay/render.h"

namespace {

// Touched by the OSD loop's thread only.
struct pacing_state {
    bool render_pending;
    bool record_pending;
    bool rendered;  // last_render_at is valid
    bool recorded;  // last_record_at is valid
    timespec last_render_at;
    timespec last_record_at;
    frame_pacing_step_fn render;
    frame_pacing_step_fn record;
};
constinit pacing_state pacing{};

// Nanoseconds until a step of period last done at `last` is due again; 0 when due.
int64_t wait_ns(bool done_before, const timespec &last, const timespec &now, int64_t period) {
    if (!done_before) return 0;
    int64_t left = period - timespec_diff_ns(now, last);
    return left > 0 ? left : 0;
}

}  // namespace

void frame_pacing_request() {
    main_map_note_drawn();
    pacing.render_pending = true;
}

void frame_pacing_flush(const timespec &now) {
    if (pacing.render_pending && wait_ns(pacing.rendered, pacing.last_render_at, now, FRAME_PACING_RENDER_NS) == 0) {
        pacing.render_pending = false;
        pacing.rendered = true;
        pacing.last_render_at = now;
        with_drawn_main_map(pacing.render != nullptr ? pacing.render : render_frame);
        pacing.record_pending = true;
    }
    if (pacing.record_pending && wait_ns(pacing.recorded, pacing.last_record_at, now, FRAME_PACING_RECORD_NS) == 0) {
        pacing.record_pending = false;
        pacing.recorded = true;
        pacing.last_record_at = now;
        with_drawn_main_map(pacing.record != nullptr ? pacing.record : rec_after_draw);
    }
}

int frame_pacing_poll_timeout_ms(const timespec &now, int idle_ms) {
    int64_t left = -1;
    if (pacing.render_pending) left = wait_ns(pacing.rendered, pacing.last_render_at, now, FRAME_PACING_RENDER_NS);
    if (pacing.record_pending) {
        int64_t record_left = wait_ns(pacing.recorded, pacing.last_record_at, now, FRAME_PACING_RECORD_NS);
        if (left < 0 || record_left < left) left = record_left;
    }
    if (left < 0) return idle_ms;
    int64_t ms = (left + 999999) / 1000000;
    if (ms < 1) ms = 1;
    return ms < idle_ms ? static_cast<int>(ms) : idle_ms;
}

void frame_pacing_set_steps_for_testing(frame_pacing_step_fn render, frame_pacing_step_fn record) {
    pacing.render = render;
    pacing.record = record;
}

void frame_pacing_forget_for_testing() { pacing = {}; }
