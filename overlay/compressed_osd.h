// SPDX-License-Identifier: GPL-3.0-or-later
// Goggles side of the compressed OSD stream: one LZ4 block per datagram,
// decoded against the shared dictionary into the main map, whose render is
// then requested from the loop's pacing.
#pragma once

#include <cstdint>

#include "common/compressed_osd_frame.h"

// Handles one datagram of port 7656 (length at least 1, OSD enabled). Only
// format 1 is taken, and only a block that decodes to exactly one full
// character map: anything else (shorter than the header, another format, a
// block that fails or comes out short) is dropped and changes nothing. A good
// frame selects the display mode of its resolution (values above 255 count as
// "any other value"), zeroes the FakeHD map while FakeHD stays on, replaces
// the main map and requests a render (frame_pacing_request): the frame is
// rendered and recorded at the loop's paced rates, at the latest 1/120 s
// later. dictionary may be null when its size is 0.
void compressed_osd_receive(const uint8_t *datagram, int length, const void *dictionary, int dictionary_size);
