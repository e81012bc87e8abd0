// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for tests that drive recording and playback through the running
// OSD loop with the simulated vendor recorder and player.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"

struct display_mode;

// Runs a simulator command and returns what it printed.
std::string media(const std::string &line);

// Waits until a condition that the loop's thread makes true holds.
template <typename F>
bool eventually(F condition, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

struct cell_is {
    const display_mode *mode;
    int column, row;
    uint16_t code;
};
bool frame_shows(const loop_frame &frame, void *user);
bool frame_blank(const loop_frame &frame, void *);

// Sends one DisplayPort batch, waits for the frame that shows want, then for
// one more push: by then the loop has finished the draw's recording step.
void draw_and_settle(const std::vector<uint8_t> &batch, cell_is want);
// Sets the variant; returns once the loop has reloaded its fonts for it.
void send_variant(const char *variant);
// An .osd file: header with config, then records of (counter, cells set).
std::string osd_file(const std::vector<uint8_t> &config,
                     const std::vector<std::pair<uint32_t, std::vector<std::pair<int, uint16_t>>>> &records);
