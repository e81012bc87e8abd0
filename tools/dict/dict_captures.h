// SPDX-License-Identifier: GPL-3.0-or-later
// Real flight-controller screens for the dictionary: a recorded DisplayPort
// serial stream replayed through the relay's own MSP parser and air-side
// character maps, and the relay's compressed frames of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The committed map after every draw-screen of the stream, as 2640-byte
// images, exactly as the relay's compressed mode holds them (its parser,
// DisplayPort decoder and air_osd handlers; other replies and bytes it does
// not read are skipped as the relay skips them).
std::vector<std::vector<uint8_t>> capture_committed_maps(const std::vector<uint8_t> &stream);

// The LZ4 block of the frame the relay builds (air_osd_build_frame, without
// its header) for the committed map after every draw-screen, compressed
// against the dictionary (size 0: none). One block per draw; an empty block
// where the relay built no frame. The relay's compressor is left released.
std::vector<std::vector<uint8_t>> capture_relay_blocks(const std::vector<uint8_t> &stream, const uint8_t *dictionary,
                                                       int size);

// Which draws of a capture train the dictionary and which judge it: the
// first half trains; the second half judges, less every map that is also a
// training map (a screen that did not change is no screen the dictionary
// has not seen).
struct capture_split {
    std::vector<int> training;
    std::vector<int> held_out;
};
capture_split capture_split_draws(const std::vector<std::vector<uint8_t>> &maps);

// The held-out draws of a capture as the relay sends them: the block size of
// each without and with the dictionary, appended to plain and with. False
// when the relay built no frame for one, or one does not decode (as the
// goggles decode) to its map.
bool capture_held_out_sizes(const std::vector<uint8_t> &stream, const uint8_t *dictionary, int size,
                            std::vector<int> *plain, std::vector<int> *with);

// The .bin captures of a directory, by name; false with a message when it
// cannot be read or holds none.
bool capture_files(const std::string &directory, std::vector<std::string> *paths, std::string *error);
bool capture_read(const std::string &path, std::vector<uint8_t> *stream, std::string *error);
