// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the relay's tests: MSP frames as byte vectors, a strict
// splitter that insists a stream is nothing but whole frames, and reads of
// whatever is waiting on a descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/msp.h"

using bytes = std::vector<uint8_t>;

// One frame: "$M", "<" for direction 1 or ">" otherwise, size, cmd, payload, checksum.
bytes msp_frame(uint8_t cmd, const bytes &payload, uint32_t direction);
inline bytes fc_reply(uint8_t cmd, const bytes &payload) { return msp_frame(cmd, payload, MSP_DIRECTION_REPLY); }
inline bytes request(uint8_t cmd, const bytes &payload = {}) { return msp_frame(cmd, payload, MSP_DIRECTION_REQUEST); }
bytes concat(const std::vector<bytes> &parts);

// Splits data into whole frames. False when any byte lies outside a frame
// with a good checksum, or the data ends inside a frame.
bool split_frames(const bytes &data, std::vector<bytes> *frames);

// Feeds every byte through a parser whose callback collects the messages.
std::vector<msp_message> parse_messages(const bytes &data);

// Everything that can be read at once from a non-blocking descriptor.
bytes drain(int fd);
// Every datagram waiting on a non-blocking datagram socket.
std::vector<bytes> drain_datagrams(int fd);

// Runs DisplayPort frames through a decoder the way a receiver would (clear
// zeroes, writes outside 60 x 22 ignored, options clear) and returns the map
// after every draw-screen.
std::vector<character_map> committed_maps(const bytes &frames);

std::string hex(const bytes &data);
