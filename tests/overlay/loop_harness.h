// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the whole OSD service loop inside a test process: GUI handles from the
// HAL stand-in, osd_directfb on a detached thread (once per process), real
// datagrams to 127.0.0.1:7654-7656, and pushed frames read back into pixels
// and character codes. Tests that use it bind the fixed ports (PORTS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"

struct display_mode;

constexpr int LOOP_HARNESS_PLANE = 6;
constexpr uint16_t LOOP_HARNESS_UNMATCHED = 0xFFFF;  // a box that matches no glyph

// One pushed frame: 1440 x 810 pixels of 4 bytes.
struct loop_frame {
    std::vector<uint8_t> pixels;
    uint64_t sequence = 0;
    int buffer_index = -1;
};

// Called once before the loop starts, with VARNEL_ROOT already pointing at the
// harness's scratch root and the test fonts written: a test may add files
// (config.json, more fonts, a dictionary) or post requests here.
typedef void (*loop_harness_setup_fn)(const std::string &root);

// Starts the loop unless it already runs in this process; waits until it
// polls its sockets. The first call's setup runs; later calls ignore theirs.
// False when the handles could not be opened or the loop did not come up.
bool loop_harness_start(loop_harness_setup_fn setup = nullptr);
// True once loop_harness_start has started the loop in this process.
bool loop_harness_started();
// The scratch root the loop runs in ("" before the start).
std::string loop_harness_root();

// The distinct pattern of the test fonts: pixel (x, y) of glyph of page
// (0 or 1) of the SD (hd 0) or HD (hd 1) font, as stored in the file.
void loop_harness_glyph_pixel(int hd, int page, int glyph, int x, int y, uint8_t out[4]);
// A whole font page file in that pattern.
std::string loop_harness_font_file(int hd, int page);
// The same pixel as the renderer writes it into the framebuffer.
void loop_harness_framebuffer_pixel(int hd, int page, int glyph, int x, int y, uint8_t out[4]);

// Sends one datagram to 127.0.0.1:port.
bool loop_harness_send(int port, const void *data, size_t length);
bool loop_harness_send(int port, const std::vector<uint8_t> &datagram);
// Sends one datagram to 127.0.0.1:port from the loopback address source
// (another 127.x.y.z address, to play another sender).
bool loop_harness_send_from(const char *source, int port, const std::vector<uint8_t> &datagram);

// MSP DisplayPort frames, as a flight controller sends them (">" replies).
std::vector<uint8_t> msp_frame(uint8_t command, const std::vector<uint8_t> &payload);
std::vector<uint8_t> dp_clear();
std::vector<uint8_t> dp_draw();
std::vector<uint8_t> dp_options(uint8_t font, uint8_t resolution);
// Write string: characters of one page (0-3) from (column, row).
std::vector<uint8_t> dp_write(uint8_t row, uint8_t column, uint8_t page, const std::string &text);
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);
// A compressed OSD datagram as the relay makes it: format, resolution, and an
// LZ4 block of map made against dictionary (empty: no dictionary).
std::vector<uint8_t> compressed_osd_frame(uint16_t format, uint16_t resolution, const character_map &map,
                                          const std::string &dictionary = std::string());

// Pushes on the OSD plane so far.
uint64_t loop_harness_push_count();
// Waits for a push after `after` and copies the last frame. False on timeout.
// Timeouts only bound a failing test; they are long because emulated and
// sanitized builds run the loop many times slower.
bool loop_harness_wait_frame(uint64_t after, loop_frame *frame, int timeout_ms = 20000);
// Waits for pushed frames until one satisfies check. False on timeout; frame
// then holds the last frame seen.
typedef bool (*loop_frame_check)(const loop_frame &frame, void *user);
bool loop_harness_wait_for(loop_frame_check check, void *user, loop_frame *frame, int timeout_ms = 20000);

// Reads a frame back into character codes for mode, cell (x, y) at
// x * 22 + y of the 1320 codes: 0 for an untouched box (all 0xFF), page * 256
// + glyph for a box equal to a glyph of the mode's loaded pages (page 0
// preferred), LOOP_HARNESS_UNMATCHED otherwise. Cells outside the mode stay 0.
std::vector<uint16_t> loop_harness_read_cells(const loop_frame &frame, const display_mode *mode);

// Cells a frame must show, for frame_shows_cells.
struct cell_code {
    int x, y;
    uint16_t code;
};
struct wanted_cells {
    const display_mode *mode;
    std::vector<cell_code> cells;
};
// A loop_frame_check (user: a wanted_cells): every wanted cell shows its code.
bool frame_shows_cells(const loop_frame &frame, void *user);

// Pixel (x, y) of a frame.
const uint8_t *frame_pixel(const loop_frame &frame, int x, int y);
// True when every pixel of the rectangle [x0, x1] x [y0, y1] is 0xFFFFFFFF.
bool frame_region_blank(const loop_frame &frame, int x0, int y0, int x1, int y1);
// True when no pixel of the rectangle is 0xFFFFFFFF.
bool frame_region_drawn(const loop_frame &frame, int x0, int y0, int x1, int y1);
