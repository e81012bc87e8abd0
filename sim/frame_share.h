// SPDX-License-Identifier: GPL-3.0-or-later
// The last frame pushed on the OSD plane, shared with another process through
// a memory-mapped file, so that a viewer shows exactly what the overlay
// library pushed. One writer (the goggles simulator) and any number of
// readers; a sequence word guards the copy: odd while the writer copies, and
// a reader retries when it changed under its copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vendor_hal.h"

constexpr uint32_t FRAME_SHARE_MAGIC = 0x4D524656;  // "VFRM"
constexpr int FRAME_SHARE_WIDTH = FRAMEBUFFER_WIDTH;
constexpr int FRAME_SHARE_HEIGHT = FRAMEBUFFER_HEIGHT;
constexpr int FRAME_SHARE_TIMES = 8;  // publish times kept for readers
constexpr size_t FRAME_SHARE_PIXEL_BYTES = static_cast<size_t>(FRAME_SHARE_WIDTH) * FRAME_SHARE_HEIGHT * 4;

struct frame_share;  // an open mapping

// Creates (or truncates) path and maps it for writing. Null on failure, with
// errno set.
frame_share *frame_share_create(const char *path);
// Copies one pushed framebuffer (pixels as the HAL stand-in keeps them: B, G,
// R, 255 - opacity) into the file, notes the time and counts it. One writer only.
void frame_share_publish(frame_share *share, const uint8_t *pixels);

// Maps an existing file for reading. Null when it is missing, too short or
// not a frame file.
frame_share *frame_share_open(const char *path);
// Frames published so far (0 before the first).
uint64_t frame_share_count(const frame_share *share);
// CLOCK_MONOTONIC nanoseconds at which frame number (1 for the first) was
// published; 0 when it is not one of the last FRAME_SHARE_TIMES published.
int64_t frame_share_published_ns(const frame_share *share, uint64_t number);
// Copies the latest frame into out (FRAME_SHARE_PIXEL_BYTES) and returns its
// count; 0 when nothing was published yet or the writer kept it busy.
uint64_t frame_share_read(const frame_share *share, uint8_t *out);

void frame_share_close(frame_share *share);
