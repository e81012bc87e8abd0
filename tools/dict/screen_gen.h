// SPDX-License-Identifier: GPL-3.0-or-later
// Generated OSD screens for training and judging the LZ4 dictionary: layouts
// in the manner of Betaflight and INAV, on the SD (30 x 16) and HD (60 x 22)
// canvases, with values that change from frame to frame, menus and warnings.
// A layout seed picks the elements, their places and the craft's name; the
// same seed and frame always give the same map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"

enum class screen_kind : uint8_t { betaflight = 0, inav = 1 };

struct screen_layout_spec {
    screen_kind kind;
    bool hd;        // 60 x 22 canvas, else 30 x 16
    uint32_t seed;  // elements, places, names
};

// The map shown at frame (10 frames a second of flight) of a layout.
void screen_generate(const screen_layout_spec *layout, int frame, character_map *map);

struct screen_sample {
    screen_kind kind;
    bool hd;
    character_map map;
};

// The sets the dictionary is made and judged with. Training: layouts of
// seeds 1-48 of each kind and canvas. Held-out: seeds from 10001, never used
// for training, so other element choices and places.
std::vector<screen_sample> screen_set_training(int frames_per_layout);
std::vector<screen_sample> screen_set_held_out(int frames_per_layout);

// The flight-controller simulator's Betaflight-like and INAV-like layouts
// (sim/fc_layouts) on both canvases, at moments first + k * step seconds after
// arming, k < moments: kind betaflight, SD, then betaflight HD, inav SD, inav HD.
std::vector<screen_sample> screen_set_simulator(double first, double step, int moments);
// The moments the dictionary is made from: 0 to 678 s, 1.7 s apart.
std::vector<screen_sample> screen_set_simulator_training();
// Other moments of a longer flight, never among the training ones (at 0.45 +
// 3.1 k s, k < 300, up to 927 s): what a pilot flying these layouts sends.
std::vector<screen_sample> screen_set_simulator_held_out();

// The 2640-byte little-endian image of a map, as it is compressed and recorded.
void character_map_to_bytes(const character_map *map, uint8_t out[CHARACTER_MAP_BYTES]);
void character_map_from_bytes(const uint8_t in[CHARACTER_MAP_BYTES], character_map *map);

const char *screen_kind_name(screen_kind kind);
