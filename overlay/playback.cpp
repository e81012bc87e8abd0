// SPDX-License-Identifier: GPL-3.0-or-later
// Playback of a recorded OSD: while the goggles play a video that has an .osd
// file beside it, the OSD loop's thread draws the record that belongs to the
// decoder's position at 15 frames per second, in the display mode and with
// the fonts of the recording.
#include "playback.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../common/byte_order.h"
#include "../common/character_map.h"
#include "../common/config.h"
#include "../common/monotonic.h"
#include "../common/regular_file.h"
#include "character_maps.h"
#include "fakehd.h"
#include "fonts.h"
#include "osd_service.h"
#include "render.h"

uint8_t rec_pb_start_attempted = 0;

namespace {

constexpr int RECORD_PATH_LIMIT = 1024;  // longer paths cannot have a companion in 256 bytes

// Touched by the OSD loop's thread only.
struct playback_state {
    bool enabled;
    const void *player;   // the objects the open file is played for
    const void *decoder;
    const void *attempted_player;  // the objects of the last start tried
    const void *attempted_decoder;
    FILE *file;
    uint32_t record_count;
    uint32_t *counters;
    uint32_t last_read;
    rec_config config;
};
constinit playback_state pb{};

int64_t read_i64(const void *object, int offset) {
    uint64_t v = get_le64(static_cast<const uint8_t *>(object) + offset);
    int64_t result;
    memcpy(&result, &v, sizeof result);
    return result;
}

uint8_t read_u8(const void *object, int offset) { return static_cast<const uint8_t *>(object)[offset]; }

off_t record_offset(uint32_t k) { return static_cast<off_t>(osd_record_offset(k)); }

// As fopen(path, "rb"), but never waiting on a FIFO put where the file
// belongs, and only a regular file.
FILE *open_regular_for_reading(const char *path) {
    int fd = open_regular_file(path, O_RDONLY, 0, nullptr);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

int fail_start() {
    if (pb.file != nullptr) fclose(pb.file);
    pb.file = nullptr;
    free(pb.counters);
    pb.counters = nullptr;
    pb.record_count = 0;
    return 1;
}

void read_monotonic(timespec *out) { *out = monotonic_now(); }

// A signal only cuts the sleep short: the loop reads the clock again.
void sleep_until_monotonic(const timespec *deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, nullptr) == EINTR) {
    }
}

void draw_next_frame() {
    rec_pb_do_next_frame(main_character_map.cells);
    render_frame();
}

// The playback that was started plays on: new player tasks captured since
// are a new playback, which the next start takes up.
int started_playback_plays() {
    return rec_pb_gls_is_playing() && rec_pb_vdec_local_player.load() == pb.player &&
                   rec_pb_cp_vdec.load() == pb.decoder
               ? 1
               : 0;
}

// Forgets a captured object unless the vendor has replaced it meanwhile.
void forget_capture(std::atomic<void *> *capture, const void *played) {
    void *expected = const_cast<void *>(played);
    capture->compare_exchange_strong(expected, nullptr);
}

constexpr playback_loop_ops DEFAULT_OPS = {read_monotonic, started_playback_plays, draw_next_frame,
                                           sleep_until_monotonic};

}  // namespace

void rec_pb_load_config() { pb.enabled = get_boolean_config_value("rec_pb_enabled") != 0; }

int rec_pb_is_enabled() { return pb.enabled ? 1 : 0; }

int rec_pb_is_ready() { return rec_pb_vdec_local_player.load() != nullptr && rec_pb_cp_vdec.load() != nullptr; }

int rec_pb_gls_is_playing() {
    const void *decoder = rec_pb_cp_vdec.load();
    const void *player = rec_pb_vdec_local_player.load();
    if (decoder == nullptr || player == nullptr) return 0;
    return read_u8(player, PLAYER_ACTIVE_OFFSET) != 0 && read_u8(player, PLAYER_IDLE_OFFSET) == 0 &&
                   vendor_u32_at(player, PLAYER_STATE_OFFSET) != PLAYER_STATE_STOPPED
               ? 1
               : 0;
}

int rec_pb_start() {
    const void *player = rec_pb_vdec_local_player.load();
    const void *decoder = rec_pb_cp_vdec.load();
    if (decoder == nullptr || player == nullptr || pb.file != nullptr) return 1;
    const void *record = vendor_pointer_at(player, PLAYER_RECORD_OFFSET);
    if (record == nullptr) return 1;
    const char *video_path = static_cast<const char *>(record) + PLAYER_RECORD_PATH_OFFSET;
    if (strnlen(video_path, RECORD_PATH_LIMIT) == RECORD_PATH_LIMIT) return 1;
    char osd_path[OSD_PATH_MAX];
    rec_util_osd_path_from_video_path(video_path, osd_path, sizeof osd_path);
    if (osd_path[0] == '\0') return 1;

    pb.file = open_regular_for_reading(osd_path);
    if (pb.file == nullptr) return 1;
    uint8_t header[OSD_FILE_HEADER_SIZE];
    if (fread(header, 1, sizeof header, pb.file) != sizeof header) return fail_start();
    const osd_header decoded = osd_header_decode(header);
    if (!decoded.magic_ok || decoded.version != OSD_FILE_VERSION) return fail_start();
    display_mode geometry;
    rec_config_decode(&decoded.config, &geometry);
    if (osd_geometry_check(&geometry) != OSD_GEOMETRY_DRAWABLE) return fail_start();
    pb.config = decoded.config;

    if (fseeko(pb.file, 0, SEEK_END) != 0) return fail_start();
    off_t size = ftello(pb.file);
    if (size < 0) return fail_start();
    const uint64_t whole_records = osd_record_count(static_cast<uint64_t>(size));
    if (whole_records > UINT32_MAX) return fail_start();
    uint32_t count = static_cast<uint32_t>(whole_records);
    if (count > 0) {
        pb.counters = static_cast<uint32_t *>(calloc(count, sizeof(uint32_t)));
        if (pb.counters == nullptr) return fail_start();
    }
    // One small positioned read per record: through the stream every counter
    // would refill a whole buffer, and a long recording would hold up the loop.
    const int fd = fileno(pb.file);
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t counter[4];
        const off_t at = record_offset(k) + OSD_RECORD_COUNTER_OFFSET;
        if (pread(fd, counter, sizeof counter, at) != static_cast<ssize_t>(sizeof counter)) {
            count = k;  // the file shrank while it was indexed
            break;
        }
        pb.counters[k] = get_le32(counter);
    }
    pb.record_count = count;
    pb.last_read = 0;
    pb.player = player;
    pb.decoder = decoder;
    return 0;
}

const rec_config *rec_pb_get_config() { return rec_pb_is_ready() ? &pb.config : nullptr; }

int rec_pb_do_next_frame(uint16_t *cells) {
    const void *decoder = rec_pb_cp_vdec.load();
    if (decoder == nullptr || cells == nullptr) return 0;
    int64_t target = osd_playback_target(read_i64(decoder, DECODER_POSITION_OFFSET));
    uint32_t selected = static_cast<uint32_t>(osd_select_record(pb.counters, pb.record_count, target));
    if (selected == pb.last_read && selected != 0) return 0;
    pb.last_read = selected;
    if (pb.file == nullptr || pb.record_count == 0) return 0;
    uint8_t bytes[CHARACTER_MAP_BYTES];
    if (fseeko(pb.file, record_offset(selected) + OSD_RECORD_CELLS_OFFSET, SEEK_SET) != 0) return 0;
    size_t got = fread(bytes, 1, sizeof bytes, pb.file);
    // A record cut after indexing (the file shrank) fills the cells it still
    // holds; the rest keep their codes.
    for (size_t i = 0; i < got / 2; ++i) cells[i] = get_le16(bytes + 2 * i);
    return 0;
}

void rec_pb_stop() {
    if (pb.file != nullptr) fclose(pb.file);
    pb.file = nullptr;
    if (pb.player != nullptr || pb.decoder != nullptr) {
        // The objects played are the vendor's no longer; a pair it made for
        // the next playback meanwhile stays.
        forget_capture(&rec_pb_vdec_local_player, pb.player);
        forget_capture(&rec_pb_cp_vdec, pb.decoder);
    } else {
        rec_pb_vdec_local_player.store(nullptr);
        rec_pb_cp_vdec.store(nullptr);
    }
    pb.player = nullptr;
    pb.decoder = nullptr;
    free(pb.counters);
    pb.counters = nullptr;
    pb.record_count = 0;
}

void osd_playback_loop_with(const playback_loop_ops *ops) {
    timespec last_frame;
    ops->now(&last_frame);
    int64_t wait = PLAYBACK_FIRST_WAIT_NS;
    // Sleeps to the next frame's time on an absolute deadline, so that a late
    // wake-up does not push the schedule back, but never longer than one poll
    // interval: the end of a playback is seen within it.
    while (ops->playing()) {
        timespec now;
        ops->now(&now);
        int64_t elapsed = timespec_diff_ns(now, last_frame);
        if (elapsed < wait) {
            const int64_t until_frame = wait - elapsed;
            const timespec deadline = timespec_add_ns(
                now, until_frame < PLAYBACK_POLL_INTERVAL_NS ? until_frame : PLAYBACK_POLL_INTERVAL_NS);
            ops->sleep_until(&deadline);
            continue;
        }
        ops->frame();
        // A frame drawn just after its time counts at its time: that lateness
        // is the wake-up's, and would otherwise add up frame after frame.
        if (elapsed - wait <= PLAYBACK_WAKE_SLACK_NS) {
            last_frame = timespec_add_ns(last_frame, wait);
            elapsed = wait;
        } else {
            last_frame = now;
        }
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

void rec_pb_check() {
    if (!pb.enabled) return;
    int playing = rec_pb_gls_is_playing();
    const void *player = rec_pb_vdec_local_player.load();
    const void *decoder = rec_pb_cp_vdec.load();
    // New tasks are a new playback, even when no pass saw the last one stop.
    if (playing && rec_pb_start_attempted == 1 && player == pb.attempted_player && decoder == pb.attempted_decoder)
        return;
    rec_pb_start_attempted = static_cast<uint8_t>(playing);
    pb.attempted_player = playing ? player : nullptr;
    pb.attempted_decoder = playing ? decoder : nullptr;
    if (!playing || rec_pb_start() != 0) return;
    const rec_config *config = rec_pb_get_config();
    if (config == nullptr) {
        rec_pb_stop();
        return;
    }
    display_mode mode{};
    rec_config_decode(config, &mode);
    int variant = config->bytes[REC_CONFIG_FONT_VARIANT];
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
