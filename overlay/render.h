// Frame rendering: clear the back framebuffer, draw the OSD map in the current
// display mode and the overlay map over it, push, swap.
#pragma once

#include <cstdint>
#include <ctime>

#include "../common/export.h"
#include "../common/vendor_hal.h"

struct display_mode;

VARNEL_EXPORT timespec last_render;

// The DisplayPort draw-screen handler: render_frame, then the recording step.
VARNEL_EXPORT void draw_complete();
VARNEL_EXPORT void render_frame();
VARNEL_EXPORT void draw_character_map(const display_mode *mode, uint8_t *framebuffer, const uint16_t *cells);

// Start-up steps of the loop that belong to rendering.
void render_start(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device);
// Loop step 5: renders when more than half a second passed since last_render.
void render_refresh_if_idle(const timespec &now);
