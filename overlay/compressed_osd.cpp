// SPDX-License-Identifier: GPL-3.0-or-later
// Compressed OSD frames from port 7656: a 4-byte header and one LZ4 block
// that decodes against the shared dictionary to one whole character map. A
// frame is a draw request like the DisplayPort draw-screen: the loop's pacing
// decides when it is rendered and recorded, so a flood of frames costs no
// more renders and records than a flood of draws.
#include "overlay/compressed_osd.h"

#include <lz4.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/character_map.h"
#include "common/msp.h"
#include "overlay/character_maps.h"
#include "overlay/fakehd.h"
#include "overlay/frame_pacing.h"

namespace {

// A block is decoded here first, so that one that fails halfway never leaves
// a mix of two screens in the main map (nor in a recording of it).
constinit character_map decoded_map = {};

}  // namespace

void compressed_osd_receive(const uint8_t *datagram, int length, const void *dictionary, int dictionary_size) {
    if (datagram == nullptr || length < COMPRESSED_OSD_HEADER) return;
    if (get_le16(datagram + COMPRESSED_OSD_FORMAT_OFFSET) != COMPRESSED_OSD_FORMAT) return;
    const uint16_t resolution = get_le16(datagram + COMPRESSED_OSD_RESOLUTION_OFFSET);
    if (dictionary == nullptr || dictionary_size < 0) dictionary_size = 0;

    int decoded = LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(datagram + COMPRESSED_OSD_HEADER),
                                                reinterpret_cast<char *>(decoded_map.cells),
                                                length - COMPRESSED_OSD_HEADER, CHARACTER_MAP_BYTES,
                                                static_cast<const char *>(dictionary), dictionary_size);
    if (decoded != CHARACTER_MAP_BYTES) return;

    // Values that do not fit the options message's 8 bits choose the default
    // grid; they must not wrap onto one of the three that choose their own.
    select_mode_for_resolution(resolution > UINT8_MAX ? MSP_DP_RESOLUTION_SD : static_cast<uint8_t>(resolution));
    // The remap writes only the cells it reaches; a fresh frame starts from an
    // empty FakeHD map.
    if (fakehd_is_enabled() && msp_dp_resolution_is_default(resolution))
        memset(fakehd_map.cells, 0, sizeof fakehd_map.cells);
    memcpy(main_character_map.cells, decoded_map.cells, sizeof main_character_map.cells);
    frame_pacing_request();
}
