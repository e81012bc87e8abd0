// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded .osd file replayed as the goggles' playback does: the file is
// opened and indexed beside a fake video, records are picked for decoder
// positions taken from the input, and the recording's display mode draws them.
//
// Input: a count byte (low 4 bits: how many positions), a flag byte (bit 0:
// no file at all, bit 1: the player has no path record), the positions (each
// 8 bytes, signed milliseconds), with flag bit 2 a 32-bit length that the
// file is cut to once playback has indexed it (a card pulled or rewritten
// under the player), then the whole .osd file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/character_map.h"
#include "fuzz/fuzz_support.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/playback.h"
#include "overlay/recording.h"
#include "overlay/render.h"

namespace {

constexpr size_t DECODER_BYTES = 128;
constexpr size_t PLAYER_BYTES = 64;
constexpr size_t PLAYER_RECORD_BYTES = PLAYER_RECORD_PATH_OFFSET + 512;

struct playback_fixture {
    bool ready;
    uint8_t *decoder;
    uint8_t *player;
    uint8_t *player_record;
    std::string video_path;
    std::string osd_path;
    uint8_t *pages[2][2];  // [hd][page], loaded the way a playback loads them
    uint8_t *framebuffer;
};
playback_fixture fixture{};

void put_pointer(uint8_t *object, int offset, const void *pointer) {
    memcpy(object + offset, &pointer, sizeof pointer);
}

void set_up_once() {
    if (fixture.ready) return;
    fixture.ready = true;
    fixture.decoder = static_cast<uint8_t *>(calloc(1, DECODER_BYTES));
    fixture.player = static_cast<uint8_t *>(calloc(1, PLAYER_BYTES));
    fixture.player_record = static_cast<uint8_t *>(calloc(1, PLAYER_RECORD_BYTES));
    fixture.video_path = fuzz_root() + "/video/clip0001.mp4";
    fixture.osd_path = fuzz_root() + "/video/clip0001.osd";
    memcpy(fixture.player_record + PLAYER_RECORD_PATH_OFFSET, fixture.video_path.c_str(),
           fixture.video_path.size() + 1);
    for (int hd = 0; hd <= 1; ++hd)
        for (int page = 0; page <= 1; ++page) {
            std::vector<uint8_t> bytes = fuzz_sample_font_page(hd, page);
            std::string device_path = std::string("/opt/fonts/font") + (hd ? "_hd" : "") + (page ? "_2" : "") + ".bin";
            fuzz_write_file(fuzz_root_path(device_path.c_str()), bytes.data(), bytes.size());
            for (const char *prefix : FONT_PATH_PREFIXES)
                if (load_font_page(prefix, &fixture.pages[hd][page], page, hd, FONT_VARIANT_NONE) == 0) break;
            FUZZ_CHECK(fixture.pages[hd][page] != nullptr);
        }
    fixture.framebuffer = static_cast<uint8_t *>(malloc(FRAMEBUFFER_BYTES));
}

void capture_playing_player(bool with_path) {
    memset(fixture.player, 0, PLAYER_BYTES);
    fixture.player[PLAYER_ACTIVE_OFFSET] = 1;
    fixture.player[PLAYER_IDLE_OFFSET] = 0;
    put_pointer(fixture.player, PLAYER_RECORD_OFFSET, with_path ? fixture.player_record : nullptr);
    rec_pb_cp_vdec.store(fixture.decoder);
    rec_pb_vdec_local_player.store(fixture.player);
}

// After a frame, the cells hold what they held before with the start of one
// record of the file over them: as many cells as the file held of it (a file
// cut under the player may still be served from the stream's buffer, so any
// shorter part of the record counts too).
bool cells_hold_a_record(const uint16_t *cells, const uint16_t *before, const uint8_t *file, size_t file_size) {
    if (memcmp(cells, before, CHARACTER_MAP_BYTES) == 0) return true;
    for (size_t k = 0; osd_record_offset(k) + OSD_RECORD_CELLS_OFFSET < file_size; ++k) {
        const size_t first = osd_record_offset(k) + OSD_RECORD_CELLS_OFFSET;
        size_t present = (file_size - first) / 2;
        if (present > CHARACTER_MAP_CELLS) present = CHARACTER_MAP_CELLS;
        size_t i = 0;
        while (i < present && cells[i] == get_le16(file + first + 2 * i)) ++i;
        while (i < CHARACTER_MAP_CELLS && cells[i] == before[i]) ++i;
        if (i == CHARACTER_MAP_CELLS) return true;
    }
    return false;
}

// The temporary mode a playback draws in, from the recording's header.
void draw_in_recorded_mode(const rec_config *config, const uint16_t *cells) {
    display_mode mode{};
    rec_config_decode(config, &mode);
    const int hd = mode.glyph_width != SD_GLYPH_WIDTH ? 1 : 0;
    mode.font_page_0 = fixture.pages[hd][0];
    mode.font_page_1 = fixture.pages[hd][1];
    draw_character_map(&mode, fixture.framebuffer, cells);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    fuzz_input in{data, size, 0};
    const int positions = fuzz_take_u8(&in) & 15;
    const uint8_t flags = fuzz_take_u8(&in);
    int64_t position_ms[16];
    for (int i = 0; i < positions; ++i) position_ms[i] = fuzz_take_i64(&in);
    const uint32_t cut = (flags & 4) ? fuzz_take_u32(&in) : 0;
    const uint8_t *file;
    const size_t file_size = fuzz_take_bytes(&in, fuzz_remaining(&in), &file);

    if (flags & 1)
        fuzz_remove(fixture.osd_path);
    else
        FUZZ_CHECK(fuzz_write_file(fixture.osd_path, file, file_size));
    capture_playing_player(!(flags & 2));
    FUZZ_CHECK(rec_pb_gls_is_playing() == 1);

    const bool started = rec_pb_start() == 0;
    if (started) {
        FUZZ_CHECK(!(flags & 3));
        FUZZ_CHECK(file_size >= OSD_FILE_HEADER_SIZE);
        FUZZ_CHECK(memcmp(file, OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC) == 0 && get_le16(file + 7) == OSD_FILE_VERSION);
        const rec_config *config = rec_pb_get_config();
        FUZZ_CHECK(config != nullptr && memcmp(config->bytes, file + 9, sizeof config->bytes) == 0);
        FUZZ_CHECK(rec_pb_start() != 0);  // one file at a time
        if (flags & 4)
            FUZZ_CHECK(truncate(fixture.osd_path.c_str(), static_cast<off_t>(cut % (file_size + 1))) == 0);

        std::vector<uint16_t> cells(CHARACTER_MAP_CELLS), before(CHARACTER_MAP_CELLS);
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) cells[i] = static_cast<uint16_t>(0xA000 + i);
        for (int i = 0; i < positions; ++i) {
            memcpy(fixture.decoder + DECODER_POSITION_OFFSET, &position_ms[i], sizeof position_ms[i]);
            before = cells;
            FUZZ_CHECK(rec_pb_do_next_frame(cells.data()) == 0);
            FUZZ_CHECK(cells_hold_a_record(cells.data(), before.data(), file, file_size));
        }
        draw_in_recorded_mode(config, cells.data());
    }
    rec_pb_stop();
    FUZZ_CHECK(rec_pb_cp_vdec.load() == nullptr && rec_pb_vdec_local_player.load() == nullptr);
    return 0;
}
