// SPDX-License-Identifier: GPL-3.0-or-later
// What the relay sends, as the preview learns it from the tap preloaded into
// skyrelay (preview_tap.cpp): whether OSD datagrams arrive, the air status
// fields, the resolution that selects the goggles' display mode and the grid
// the flight controller writes.
#pragma once

#include <cstdint>
#include <string>

struct link_view {
    uint64_t osd_datagrams = 0;     // ports 7654 and 7656
    uint64_t status_datagrams = 0;  // port 7655
    int64_t last_osd_ms = 0;        // monotonic milliseconds; 0 before the first
    bool has_status = false;
    uint16_t temperature = 0xFFFF;  // degrees Celsius, 0xFFFF: unknown
    uint16_t voltage = 0xFFFF;      // 1/64 V, 0xFFFF: unknown
    char variant[5] = "";           // four letters, "" until the relay knows it
    bool has_resolution = false;    // a set-options message or a compressed frame was seen
    int resolution = 0;
    bool compressed = false;        // the last OSD datagram was a compressed frame
    int columns_written = 0;        // one past the rightmost column written
    int rows_written = 0;           // one past the lowest row written
};

// Binds the Unix datagram socket at path (removing a stale one) and starts
// the thread that reads it. False with a reason in *error.
bool link_start(const std::string &path, std::string *error);
// Forgets everything learnt (a new chain starts).
void link_reset();
link_view link_snapshot();
void link_stop();

// Handles one tapped datagram (port in front, as the tap sends it).
void link_take(const uint8_t *data, size_t size);

int64_t monotonic_ms();
