// SPDX-License-Identifier: GPL-3.0-or-later
// What the relay sends and hears, as the preview learns it from the tap
// preloaded into skyrelay (preview_tap.cpp): whether OSD datagrams arrive and
// when they were sent, the air status fields, the resolution that selects
// the goggles' display mode, and from the serial line the flight
// controller's identity (variant, firmware and MSP API version), whether it
// answers at all, the screens it draws and how often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"

// A tapped copy: port (2 bytes big-endian), CLOCK_MONOTONIC ns of the send or
// read (8 bytes little-endian), the bytes. Port 0: read from the serial line.
constexpr size_t TAP_HEADER_BYTES = 10;
constexpr int TAP_SERIAL_PORT = 0;

constexpr int64_t LINK_FPS_WINDOW_MS = 2000;        // draw-screens counted for the OSD rate
constexpr int64_t LINK_LATENCY_WINDOW_NS = 10000000000;  // datagrams kept for the latency

struct link_view {
    uint64_t osd_datagrams = 0;     // ports 7654 and 7656
    uint64_t status_datagrams = 0;  // port 7655
    int64_t last_osd_ms = 0;        // monotonic milliseconds; 0 before the first
    bool has_status = false;
    uint16_t temperature = 0xFFFF;  // degrees Celsius, 0xFFFF: unknown
    uint16_t voltage = 0xFFFF;      // 1/64 V, 0xFFFF: unknown
    char variant[5] = "";           // four letters, "" until the relay or the line tells it
    bool has_resolution = false;    // a set-options message or a compressed frame was seen
    int resolution = 0;
    bool compressed = false;        // the last OSD datagram was a compressed frame
    int columns_written = 0;        // one past the rightmost column written (relayed batches)
    int rows_written = 0;           // one past the lowest row written

    // From the serial line.
    uint64_t serial_bytes = 0;       // bytes the relay read from the flight controller
    uint64_t fc_messages = 0;        // whole MSP messages from the flight controller
    uint64_t displayport_messages = 0;
    uint64_t draw_screens = 0;
    int64_t last_fc_message_ms = 0;  // 0 before the first
    int64_t last_displayport_ms = 0;
    std::string api_version;         // "1.45" (major.minor), "" until answered
    std::string fc_version;          // "4.5.1", "" until answered
    double osd_fps = 0.0;            // draw-screens per second among those of the last LINK_FPS_WINDOW_MS
    bool has_screen = false;         // a draw-screen committed the screen below
    character_map screen{};          // the flight controller's last drawn screen
    int64_t last_draw_ns = 0;        // when the relay read its draw-screen (CLOCK_MONOTONIC)
    int fc_resolution = -1;          // from its own options message; -1: none sent
};

// Binds the Unix datagram socket at path (removing a stale one) and starts
// the thread that reads it. False with a reason in *error.
bool link_start(const std::string &path, std::string *error);
// Forgets everything learnt (a new chain starts).
void link_reset();
link_view link_snapshot();
void link_stop();
// Send times (CLOCK_MONOTONIC ns) of the OSD datagrams of the last
// LINK_LATENCY_WINDOW_NS before now_ns, oldest first.
std::vector<int64_t> link_osd_send_times(int64_t now_ns);

// Handles one tapped copy (header in front, as the tap sends it); a copy
// shorter than the header is ignored.
void link_take(const uint8_t *data, size_t size);

int64_t monotonic_ms();
int64_t monotonic_ns();
