// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD kept on the air side (with compress_osd): the DisplayPort handlers
// write a working map, a draw-screen commits it, and every frame period the
// committed map goes out as one LZ4 block compressed against the dictionary.
#pragma once

#include <cstdint>

#include "common/character_map.h"
#include "common/compressed_osd_frame.h"
#include "common/msp.h"

constexpr int COMPRESSED_OSD_BOUND = 2666;               // LZ4_compressBound(2640)
constexpr int COMPRESSED_OSD_MAX_DATAGRAM = COMPRESSED_OSD_HEADER + COMPRESSED_OSD_BOUND;

// The handlers, slots in the order of displayport_handlers.
void air_write_character(uint8_t column, uint8_t row, uint16_t code);
void air_clear_screen();
void air_draw_complete();
void air_set_options(uint8_t font, uint8_t resolution);

// The table of the four handlers.
inline constexpr displayport_handlers AIR_OSD_HANDLERS{.write_character = air_write_character,
                                                       .clear_screen = air_clear_screen,
                                                       .draw_complete = air_draw_complete,
                                                       .set_options = air_set_options};

// Zeroes both maps.
void air_osd_reset_maps();
const character_map *air_osd_working_map();
const character_map *air_osd_committed_map();

// Loads the dictionary (not copied: it must outlive the compressor) into a
// fresh LZ4 stream, and from now on frames are built. Returns false when no
// stream could be had (the frames then try again).
bool air_osd_prepare_compressor(const void *dictionary, int dictionary_size);
// Releases the stream; no frames are built until the next prepare.
void air_osd_release_compressor();

// Builds the datagram for the committed map into out (COMPRESSED_OSD_MAX_DATAGRAM
// bytes): header with format 1 and the low 16 bits of resolution, then the
// block. Every frame is compressed against the dictionary alone. A missing
// stream is made anew; when LZ4 fails, the stream is replaced and the frame
// compressed once more (the first time in the process, a line on standard
// error says so). Returns the datagram length, or 0 without a prepared
// compressor or when this frame could not be compressed.
int air_osd_build_frame(uint8_t *out, uint32_t resolution);

// Builds a frame of the committed map and sends it on the 7656 socket.
void air_osd_send_frame();

// The frame rate to run at for a configured osd_update_rate_hz: its low 8 bits,
// or the built-in 2 (with a line saying so) when those are 0, which would make
// the frame period and the poll timeout divide by zero. reported: the
// settings report has already told the pilot what is wrong with the value,
// so no second line.
uint8_t air_osd_update_rate(int configured, bool reported = false);
