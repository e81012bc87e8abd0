// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding and decoding of the .osd header and records, and the rules by
// which a reader counts and selects records and accepts a geometry.
#include "overlay/osd_format.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/vendor_hal.h"

// Converts display geometry, file header and record heads to and from their little-endian bytes,
// and does the arithmetic that finds records by file size and playback time. The functions keep no
// state and do no file access; callers supply buffers large enough for the fixed offsets. Decoding
// a header only reports what it holds, so the caller must check magic, version and geometry before
// using it.
rec_config rec_config_encode(const display_mode *mode, uint8_t font_variant) {
    rec_config config{};
    config.bytes[0] = mode->columns;
    config.bytes[1] = mode->rows;
    config.bytes[2] = mode->glyph_width;
    config.bytes[3] = mode->glyph_height;
    put_le16(config.bytes + 4, mode->x_offset);
    put_le16(config.bytes + 6, mode->y_offset);
    config.bytes[REC_CONFIG_FONT_VARIANT] = font_variant;
    return config;
}

void rec_config_decode(const rec_config *config, display_mode *mode) {
    const uint8_t *b = config->bytes;
    *mode = display_mode{};
    mode->columns = b[0];
    mode->rows = b[1];
    mode->glyph_width = b[2];
    mode->glyph_height = b[3];
    mode->x_offset = get_le16(b + 4);
    mode->y_offset = get_le16(b + 6);
}

void osd_header_encode(const rec_config *config, uint8_t *out) {
    memcpy(out + OSD_HEADER_MAGIC_OFFSET, OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC);
    put_le16(out + OSD_HEADER_VERSION_OFFSET, OSD_FILE_VERSION);
    memcpy(out + OSD_HEADER_CONFIG_OFFSET, config->bytes, sizeof config->bytes);
}

osd_header osd_header_decode(const uint8_t *bytes) {
    osd_header header{};
    header.magic_ok = memcmp(bytes + OSD_HEADER_MAGIC_OFFSET, OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC) == 0;
    header.version = get_le16(bytes + OSD_HEADER_VERSION_OFFSET);
    memcpy(header.config.bytes, bytes + OSD_HEADER_CONFIG_OFFSET, sizeof header.config.bytes);
    return header;
}

void osd_record_head_encode(uint8_t *out, uint32_t counter, uint32_t cell_count) {
    put_le32(out + OSD_RECORD_COUNTER_OFFSET, counter);
    put_le32(out + OSD_RECORD_COUNT_OFFSET, cell_count);
}

// The size check keeps the unsigned subtraction from wrapping on a cut header. A file of 5400
// bytes has 5382 after the header: 2 whole records, with 86 bytes left for osd_cut_bytes.
uint64_t osd_record_count(uint64_t file_size) {
    return file_size < OSD_FILE_HEADER_SIZE ? 0 : (file_size - OSD_FILE_HEADER_SIZE) / OSD_RECORD_SIZE;
}

uint64_t osd_cut_bytes(uint64_t file_size) {
    return file_size < OSD_FILE_HEADER_SIZE ? 0 : (file_size - OSD_FILE_HEADER_SIZE) % OSD_RECORD_SIZE;
}

int64_t osd_playback_target(int64_t position_ms) {
    int64_t scaled;
    if (__builtin_mul_overflow(position_ms, 60, &scaled)) scaled = position_ms > 0 ? INT64_MAX : INT64_MIN;
    // At 2000 ms this gives 120 - 45 = 75. Before 750 ms the target is negative, which selects
    // record 0.
    return scaled / 1000 - 45;
}

uint64_t osd_select_record(const uint32_t *counters, uint64_t count, int64_t target) {
    if (count == 0 || target < static_cast<int64_t>(counters[0])) return 0;
    // A linear scan that stops at the first greater counter: with 10, 20, 20, 30 and target 20 it
    // stops at k = 3 and returns 2, the later of the equal records.
    for (uint64_t k = 1; k < count; ++k)
        if (static_cast<int64_t>(counters[k]) > target) return k - 1;
    return count - 1;
}

