// SPDX-License-Identifier: GPL-3.0-or-later
// Air-side character maps, their DisplayPort handlers and the compressor.
#include "air_osd.h"

#include <lz4.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/udp.h"
#include "relay_state.h"

// Holds the air side's OSD as two maps in one shared state and sends it compressed. Handlers edit
// the working map, a completed draw copies it to the committed map, and frames are built from the
// committed map alone, so a half-drawn screen is not sent. The compressor must be prepared first;
// until then building yields 0 and sending does nothing.
static_assert(COMPRESSED_OSD_BOUND == LZ4_COMPRESSBOUND(CHARACTER_MAP_BYTES));
// The map's memory image is sent as is: its 16-bit cells must be little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

namespace {

constexpr uint8_t DEFAULT_UPDATE_RATE_HZ = 2;

struct air_osd_state {
    character_map working;
    character_map committed;
    bool wanted;            // prepared: frames are to be sent
    bool error_reported;    // the stream error has had its line
    const void *dictionary;  // the caller's, for a new stream
    int dictionary_size;
    LZ4_stream_t *loaded;   // holds the dictionary; never compressed with, so it never advances
    LZ4_stream_t *scratch;  // a byte copy of loaded, remade for every frame
};

air_osd_state osd{};

void free_streams() {
    LZ4_freeStream(osd.loaded);
    LZ4_freeStream(osd.scratch);
    osd.loaded = nullptr;
    osd.scratch = nullptr;
}

// A fresh pair of streams with the dictionary loaded; false (and none) when
// no memory could be had.
bool make_streams() {
    free_streams();
    osd.loaded = LZ4_createStream();
    osd.scratch = LZ4_createStream();
    if (osd.loaded == nullptr || osd.scratch == nullptr) {
        free_streams();
        return false;
    }
    if (osd.dictionary != nullptr && osd.dictionary_size > 0) {
        LZ4_loadDict(osd.loaded, static_cast<const char *>(osd.dictionary), osd.dictionary_size);
    }
    return true;
}

// The committed map as one block after out's header; the block length, or
// 0 or less when LZ4 failed.
int compress_committed(uint8_t *out) {
    memcpy(osd.scratch, osd.loaded, sizeof(LZ4_stream_t));
    return LZ4_compress_fast_continue(osd.scratch, reinterpret_cast<const char *>(osd.committed.cells),
                                      reinterpret_cast<char *>(out + COMPRESSED_OSD_HEADER), CHARACTER_MAP_BYTES,
                                      LZ4_compressBound(CHARACTER_MAP_BYTES), 1);
}

}  // namespace

void air_write_character(uint8_t column, uint8_t row, uint16_t code) {
    if (column >= CHARACTER_MAP_COLUMNS || row >= CHARACTER_MAP_ROWS) return;
    osd.working.cells[character_map_index(column, row)] = code;
}

void air_clear_screen() { memset(&osd.working, 0, sizeof osd.working); }

// A copy, not a swap: the working map keeps its cells, so a later draw may change just a few of
// them.
void air_draw_complete() { memcpy(&osd.committed, &osd.working, sizeof osd.committed); }

// The font is ignored. The committed map stays as it was until the next completed draw, but the
// new resolution already goes into the next frame's header.
void air_set_options(uint8_t, uint8_t resolution) {
    memset(&osd.working, 0, sizeof osd.working);
    g_relay.osd_resolution = resolution;
}

void air_osd_reset_maps() {
    memset(&osd.working, 0, sizeof osd.working);
    memset(&osd.committed, 0, sizeof osd.committed);
}

const character_map *air_osd_working_map() { return &osd.working; }
const character_map *air_osd_committed_map() { return &osd.committed; }

bool air_osd_prepare_compressor(const void *dictionary, int dictionary_size) {
    osd.wanted = true;
    osd.dictionary = dictionary;
    osd.dictionary_size = dictionary_size;
    return make_streams();
}

void air_osd_release_compressor() {
    free_streams();
    osd.wanted = false;
    osd.dictionary = nullptr;
    osd.dictionary_size = 0;
}

int air_osd_build_frame(uint8_t *out, uint32_t resolution) {
    if (!osd.wanted) return 0;
    // No stream since start-up or the last error: one more try each frame.
    if (osd.loaded == nullptr && !make_streams()) return 0;
    put_le16(out + COMPRESSED_OSD_FORMAT_OFFSET, COMPRESSED_OSD_FORMAT);
    put_le16(out + COMPRESSED_OSD_RESOLUTION_OFFSET, static_cast<uint16_t>(resolution));
    int block = compress_committed(out);
    if (block <= 0) {
        // A stream in a state LZ4 refuses would refuse every frame from now
        // on: the stream is made anew and this frame tried once more.
        if (!osd.error_reported) {
            fprintf(stderr, "Compressed OSD: LZ4 stream error, starting a new stream\n");
            osd.error_reported = true;
        }
        if (!make_streams()) return 0;
        block = compress_committed(out);
        if (block <= 0) {
            free_streams();  // the next frame starts from a new one again
            return 0;
        }
    }
    return block + COMPRESSED_OSD_HEADER;
}

void air_osd_send_frame() {
    uint8_t datagram[COMPRESSED_OSD_MAX_DATAGRAM];
    int length = air_osd_build_frame(datagram, g_relay.osd_resolution);
    if (length > 0) (void)write_retrying(g_links.compressed_socket, datagram, static_cast<size_t>(length));
}

uint8_t air_osd_update_rate(int configured, bool reported) {
    uint8_t rate = static_cast<uint8_t>(configured & 0xFF);
    if (rate == 0) {
        if (!reported) {
            if (configured == 0)
                printf("compress_osd is on without osd_update_rate_hz: using %d Hz\n", DEFAULT_UPDATE_RATE_HZ);
            else
                printf("osd_update_rate_hz %d gives no frame rate, using %d Hz\n", configured, DEFAULT_UPDATE_RATE_HZ);
            fflush(stdout);
        }
        rate = DEFAULT_UPDATE_RATE_HZ;
    }
    return rate;
}
