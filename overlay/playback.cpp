// Playback of a recorded OSD: while the goggles play a video that has an .osd
// file beside it, the OSD loop's thread draws the record that belongs to the
// decoder's position at 15 frames per second, in the display mode and with
// the fonts of the recording.
#include "playback.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/character_map.h"
#include "../common/config.h"
#include "character_maps.h"
#include "fakehd.h"
#include "fonts.h"
#include "osd_service.h"
#include "render.h"

uint8_t rec_pb_start_attempted = 0;

namespace {

constexpr int FRAMEBUFFER_COLUMNS = 1440;
constexpr int FRAMEBUFFER_LINES = 810;
constexpr int RECORD_PATH_LIMIT = 1024;  // longer paths cannot have a companion in 256 bytes

// Touched by the OSD loop's thread only.
struct playback_state {
    bool enabled;
    FILE *file;
    uint32_t record_count;
    uint32_t *counters;
    uint32_t last_read;
    rec_config config;
};
constinit playback_state pb{};

uint32_t get_u32(const uint8_t *b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t get_u16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

int64_t read_i64(const void *object, int offset) {
    uint8_t b[8];
    memcpy(b, static_cast<const uint8_t *>(object) + offset, sizeof b);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    int64_t result;
    memcpy(&result, &v, sizeof result);
    return result;
}

uint32_t read_u32(const void *object, int offset) {
    uint8_t b[4];
    memcpy(b, static_cast<const uint8_t *>(object) + offset, sizeof b);
    return get_u32(b);
}

uint8_t read_u8(const void *object, int offset) { return static_cast<const uint8_t *>(object)[offset]; }

void *read_pointer(const void *object, int offset) {
    void *value;
    memcpy(&value, static_cast<const uint8_t *>(object) + offset, sizeof value);
    return value;
}

off_t record_offset(uint32_t k) {
    return static_cast<off_t>(OSD_FILE_HEADER_SIZE + static_cast<int64_t>(OSD_RECORD_SIZE) * k);
}

// Only a geometry that the built-in fonts can draw inside the character map
// and the framebuffer is played; anything else is a damaged or foreign file.
bool geometry_is_drawable(const rec_config *config) {
    const uint8_t *b = config->bytes;
    int columns = b[0], rows = b[1], glyph_width = b[2], glyph_height = b[3];
    int x_offset = get_u16(b + 4), y_offset = get_u16(b + 6);
    bool sd_glyph = glyph_width == SD_GLYPH_WIDTH && glyph_height == SD_GLYPH_HEIGHT;
    bool hd_glyph = glyph_width == HD_GLYPH_WIDTH && glyph_height == HD_GLYPH_HEIGHT;
    return (sd_glyph || hd_glyph) && columns <= CHARACTER_MAP_COLUMNS && rows <= CHARACTER_MAP_ROWS &&
           x_offset + columns * glyph_width <= FRAMEBUFFER_COLUMNS &&
           y_offset + rows * glyph_height <= FRAMEBUFFER_LINES;
}

int fail_start() {
    if (pb.file != nullptr) fclose(pb.file);
    pb.file = nullptr;
    free(pb.counters);
    pb.counters = nullptr;
    pb.record_count = 0;
    return 1;
}

// 64-bit signed position in sixtieths of a second, 0.75 s early.
int64_t target_counter(int64_t position_ms) {
    int64_t scaled;
    if (__builtin_mul_overflow(position_ms, 60, &scaled)) scaled = position_ms > 0 ? INT64_MAX : INT64_MIN;
    return scaled / 1000 - 45;
}

void now_monotonic(timespec *out) { clock_gettime(CLOCK_MONOTONIC, out); }

void draw_next_frame() {
    rec_pb_do_next_frame(main_character_map.cells);
    render_frame();
}

constexpr playback_loop_ops DEFAULT_OPS = {now_monotonic, rec_pb_gls_is_playing, draw_next_frame};

int64_t elapsed_ns(const timespec &from, const timespec &to) {
    int64_t seconds = static_cast<int64_t>(to.tv_sec) - static_cast<int64_t>(from.tv_sec);
    int64_t nanoseconds = static_cast<int64_t>(to.tv_nsec) - static_cast<int64_t>(from.tv_nsec);
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += 1000000000;
    }
    return seconds * 1000000000 + nanoseconds;
}

}  // namespace

void rec_pb_load_config() { pb.enabled = get_boolean_config_value("rec_pb_enabled") != 0; }

int rec_pb_is_enabled() { return pb.enabled ? 1 : 0; }

int rec_pb_is_ready() { return rec_pb_vdec_local_player.load() != nullptr && rec_pb_cp_vdec.load() != nullptr; }

int rec_pb_gls_is_playing() {
    const void *decoder = rec_pb_cp_vdec.load();
    const void *player = rec_pb_vdec_local_player.load();
    if (decoder == nullptr || player == nullptr) return 0;
    return read_u8(player, PLAYER_ACTIVE_OFFSET) != 0 && read_u8(player, PLAYER_IDLE_OFFSET) == 0 &&
                   read_u32(player, PLAYER_STATE_OFFSET) != PLAYER_STATE_STOPPED
               ? 1
               : 0;
}

int rec_pb_start() {
    const void *player = rec_pb_vdec_local_player.load();
    if (rec_pb_cp_vdec.load() == nullptr || player == nullptr || pb.file != nullptr) return 1;
    const void *record = read_pointer(player, PLAYER_RECORD_OFFSET);
    if (record == nullptr) return 1;
    const char *video_path = static_cast<const char *>(record) + PLAYER_RECORD_PATH_OFFSET;
    if (strnlen(video_path, RECORD_PATH_LIMIT) == RECORD_PATH_LIMIT) return 1;
    char osd_path[OSD_PATH_MAX];
    rec_util_osd_path_from_video_path(video_path, osd_path, sizeof osd_path);
    if (osd_path[0] == '\0') return 1;

    pb.file = fopen(osd_path, "rb");
    if (pb.file == nullptr) return 1;
    uint8_t header[OSD_FILE_HEADER_SIZE];
    if (fread(header, 1, sizeof header, pb.file) != sizeof header) return fail_start();
    if (memcmp(header, OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC) != 0 || get_u16(header + 7) != OSD_FILE_VERSION)
        return fail_start();
    rec_config config;
    memcpy(config.bytes, header + 9, sizeof config.bytes);
    if (!geometry_is_drawable(&config)) return fail_start();
    pb.config = config;

    // A last record that lacks at most the header's 18 bytes still counts:
    // the header shifts every record, so size / 2648 includes it exactly then.
    if (fseeko(pb.file, 0, SEEK_END) != 0) return fail_start();
    off_t size = ftello(pb.file);
    if (size < 0) return fail_start();
    uint32_t count = static_cast<uint32_t>(static_cast<int64_t>(size) / OSD_RECORD_SIZE);
    if (count > 0) {
        pb.counters = static_cast<uint32_t *>(calloc(count, sizeof(uint32_t)));
        if (pb.counters == nullptr) return fail_start();
    }
    // One small positioned read per record: through the stream every counter
    // would refill a whole buffer, and a long recording would hold up the loop.
    const int fd = fileno(pb.file);
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t counter[4];
        if (pread(fd, counter, sizeof counter, record_offset(k)) != static_cast<ssize_t>(sizeof counter)) {
            count = k;  // the file shrank while it was indexed
            break;
        }
        pb.counters[k] = get_u32(counter);
    }
    pb.record_count = count;
    pb.last_read = 0;
    return 0;
}

const rec_config *rec_pb_get_config() { return rec_pb_is_ready() ? &pb.config : nullptr; }

int rec_pb_do_next_frame(uint16_t *cells) {
    const void *decoder = rec_pb_cp_vdec.load();
    if (decoder == nullptr || cells == nullptr) return 0;
    int64_t target = target_counter(read_i64(decoder, DECODER_POSITION_OFFSET));
    uint32_t selected = 0;
    if (pb.record_count > 0 && target >= static_cast<int64_t>(pb.counters[0])) {
        selected = pb.record_count - 1;
        for (uint32_t k = 1; k < pb.record_count; ++k) {
            if (static_cast<int64_t>(pb.counters[k]) > target) {
                selected = k - 1;
                break;
            }
        }
    }
    if (selected == pb.last_read && selected != 0) return 0;
    pb.last_read = selected;
    if (pb.file == nullptr || pb.record_count == 0) return 0;
    uint8_t bytes[CHARACTER_MAP_BYTES];
    if (fseeko(pb.file, record_offset(selected) + OSD_RECORD_HEAD_SIZE, SEEK_SET) != 0) return 0;
    size_t got = fread(bytes, 1, sizeof bytes, pb.file);
    // A cut last record fills the cells it holds; the rest keep their codes.
    for (size_t i = 0; i < got / 2; ++i) cells[i] = get_u16(bytes + 2 * i);
    return 0;
}

void rec_pb_stop() {
    if (pb.file != nullptr) fclose(pb.file);
    pb.file = nullptr;
    rec_pb_vdec_local_player.store(nullptr);
    rec_pb_cp_vdec.store(nullptr);
    free(pb.counters);
    pb.counters = nullptr;
    pb.record_count = 0;
}

void osd_playback_loop_with(const playback_loop_ops *ops) {
    timespec last_frame;
    ops->now(&last_frame);
    int64_t wait = PLAYBACK_FIRST_WAIT_NS;
    // Spins on the clock: the vendor's player state is polled without pause.
    while (ops->playing()) {
        timespec now;
        ops->now(&now);
        int64_t elapsed = elapsed_ns(last_frame, now);
        if (elapsed < wait) continue;
        ops->frame();
        last_frame = now;
        wait = PLAYBACK_PAIR_WAIT_NS - elapsed;
    }
    rec_pb_stop();
}

void osd_playback_loop() { osd_playback_loop_with(&DEFAULT_OPS); }

// A page of the recorded variant, or, as the live view does, of the plain
// font files when the variant has none: otherwise a recording made with only
// plain fonts installed would replay as an empty screen.
static void load_playback_page(uint8_t **slot, int page, int hd, int variant) {
    for (int v : {variant, static_cast<int>(FONT_VARIANT_NONE)}) {
        for (const char *prefix : FONT_PATH_PREFIXES)
            if (load_font_page(prefix, slot, page, hd, v) == 0) break;
        if (*slot != nullptr || v == FONT_VARIANT_NONE) return;
    }
}

void rec_pb_mode_from_config(const rec_config *config, display_mode *mode) {
    const uint8_t *b = config->bytes;
    *mode = display_mode{};
    mode->columns = b[0];
    mode->rows = b[1];
    mode->glyph_width = b[2];
    mode->glyph_height = b[3];
    mode->x_offset = get_u16(b + 4);
    mode->y_offset = get_u16(b + 6);
}

void rec_pb_check() {
    if (!pb.enabled) return;
    int playing = rec_pb_gls_is_playing();
    if (playing && rec_pb_start_attempted == 1) return;
    rec_pb_start_attempted = static_cast<uint8_t>(playing);
    if (!playing || rec_pb_start() != 0) return;
    const rec_config *config = rec_pb_get_config();
    if (config == nullptr) {
        rec_pb_stop();
        return;
    }
    display_mode mode{};
    rec_pb_mode_from_config(config, &mode);
    int variant = config->bytes[8];
    int hd = mode.glyph_width != SD_GLYPH_WIDTH ? 1 : 0;
    load_playback_page(&mode.font_page_0, 0, hd, variant);
    load_playback_page(&mode.font_page_1, 1, hd, variant);

    osd_service.current_mode = &mode;
    memset(overlay_character_map.cells, 0, sizeof overlay_character_map.cells);
    osd_service.osd_disabled = 0;
    bool fakehd_was_on = fakehd_is_enabled() != 0;
    if (fakehd_was_on) fakehd_disable();

    render_invalidate();
    osd_playback_loop();
    render_invalidate();

    // FakeHD is drawn in the HD grid, so it gets the HD mode back with it.
    osd_service.current_mode = fakehd_was_on ? &hd_mode : &sd_mode;
    memset(main_character_map.cells, 0, sizeof main_character_map.cells);
    osd_service.osd_disabled = 1;
    if (fakehd_was_on) fakehd_enable();
    font_page_release(&mode.font_page_0);
    font_page_release(&mode.font_page_1);
}
