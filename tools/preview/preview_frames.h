// SPDX-License-Identifier: GPL-3.0-or-later
// The frames the overlay library pushes, as PNG pictures for the page: the
// frame file that the goggles simulator keeps is read whenever it changed
// and someone is watching, composited over the test picture that stands in
// for the video, and encoded once for every viewer. Viewers slower than the
// library get the latest frame and skip the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct encoded_frame {
    uint64_t number = 0;  // counts encoded frames across chain restarts, from 1
    uint64_t pushes = 0;  // pushes of the current chain when this one was pushed
    std::vector<uint8_t> png;
};

void frames_start();
void frames_stop();
// Reads frames from path (a new chain); "" detaches (the chain stops).
void frames_attach(const std::string &path);
// Waits up to timeout_ms for a frame numbered above after; null on timeout
// or when stopping.
std::shared_ptr<const encoded_frame> frames_wait(uint64_t after, int timeout_ms);
// The frame last pushed, waiting up to timeout_ms for it to be encoded; null
// when nothing was pushed.
std::shared_ptr<const encoded_frame> frames_current(int timeout_ms);
// Frames pushed per second over the last two seconds, and pushes in all.
double frames_rate();
uint64_t frames_pushed();
// Publish times (CLOCK_MONOTONIC ns) of the pushes of the current chain over
// the last eleven seconds, oldest first.
std::vector<int64_t> frames_push_times();

// Composites pushed pixels (B, G, R, 255 - opacity) over the test picture
// into RGB, as the HAL stand-in writes its PNGs.
void frames_composite(const uint8_t *pixels, uint8_t *rgb);
