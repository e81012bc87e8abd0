// SPDX-License-Identifier: GPL-3.0-or-later
// Real flight-controller streams (../shared/captures beside the source tree):
// the raw MSP bytes a firmware wrote on its DisplayPort line, and the screens
// they draw, decoded without any grid limit (the whole 60 x 22 map), as the
// reference that what the goggles show is checked against.
#pragma once

#include <string>
#include <vector>

#include "common/character_map.h"

// The path of a capture file; "" when the captures folder is absent.
std::string capture_path(const std::string &name);
// The capture's bytes; false when it cannot be read.
bool capture_read(const std::string &name, std::vector<uint8_t> *bytes);

// The map as it stood at each draw-screen message: codes carry their page
// (attribute bits 0-1) as bits 8-9, so an alarm cell of Betaflight reads 0x3nn.
std::vector<character_map> capture_screens(const std::vector<uint8_t> &bytes);
