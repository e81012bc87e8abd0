// SPDX-License-Identifier: GPL-3.0-or-later
// Frame rendering: the OSD map in the current display mode and the overlay map
// over it, transparent where nothing is drawn (all transparent while the OSD
// is disabled), painted into the back framebuffer, pushed, and the buffers
// swapped. Only what changed since a framebuffer was last painted is painted
// again; the pushed frame is byte for byte a render from scratch.
#pragma once

#include <cstdint>
#include <ctime>

#include "../common/export.h"
#include "../common/vendor_hal.h"

struct display_mode;

VARNEL_EXPORT timespec last_render;

// render_frame, then the recording step, at once and unpaced: the loop's
// first frame at start-up. (The loop's DisplayPort draw-screen handler is
// frame_pacing_request; its paced renders call render_frame.)
VARNEL_EXPORT void draw_complete();
// Paints the maps into the back framebuffer (blank while the OSD is
// disabled), pushes it (a refused push goes to push_report), flips
// back_buffer and sets last_render. Does nothing before the display output
// is open.
VARNEL_EXPORT void render_frame();
// Draws the cells of one character map (1320 codes, column by column) with
// mode into a 1440 x 810 framebuffer of 4-byte pixels. A mode without page 0,
// with no rows, columns or glyph size draws nothing. Cells beyond the map's
// 60 x 22 and whole cells whose glyph box does not fit the framebuffer are
// clipped; a mode whose glyph size differs from the size its pages were
// loaded with is refused (draws nothing), so no page is read past its end.
VARNEL_EXPORT void draw_character_map(const display_mode *mode, uint8_t *framebuffer, const uint16_t *cells);

// Makes the next frame in each framebuffer a full repaint: for changes the
// renderer cannot see in the maps and modes, such as a playback starting or
// ending.
void render_invalidate();

// What the last render_frame painted: the whole framebuffer, or bytes_written
// bytes of changed glyph boxes (0 when nothing changed).
struct render_frame_stats {
    bool full;
    long bytes_written;
};
render_frame_stats render_last_frame_stats();
// Test support only: how long a framebuffer goes at most without a full
// repaint (0: the built-in two seconds).
void render_set_repaint_interval_for_testing(int64_t nanoseconds);

// At start-up: asks the goggles model once, for the display output.
void render_note_goggles_model();
// At start-up: allocates the display state and opens plane 6 on the
// GUI's display instance and ION device (ends the process on failure).
void render_start(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device);
// Each loop pass: renders when more than half a second passed since
// last_render, the main map as it stood at the last draw (with_drawn_main_map).
void render_refresh_if_idle(const timespec &now);
