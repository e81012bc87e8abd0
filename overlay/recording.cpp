// SPDX-License-Identifier: GPL-3.0-or-later
// Recording of the drawn OSD beside the goggles' own video recordings, and
// the capture of the vendor's recorder, decoder and local player from the
// tasks they are created as.
#include "recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../common/byte_order.h"
#include "../common/character_map.h"
#include "../common/config.h"
#include "../common/regular_file.h"
#include "character_maps.h"
#include "fakehd.h"
#include "fonts.h"
#include "goggles_model.h"
#include "osd_service.h"

std::atomic<void *> rec_lv_transcode{nullptr};
std::atomic<void *> rec_pb_cp_vdec{nullptr};
std::atomic<void *> rec_pb_vdec_local_player{nullptr};

namespace {

// Touched by the OSD loop's thread only.
struct recording_state {
    bool enabled;
    bool osd_recording;
    FILE *file;
};
constinit recording_state rec{};

// One record is assembled here and handed to the stream in one write.
constinit uint8_t record_buffer[OSD_RECORD_SIZE]{};

// As fopen(path, "wb"), but never waiting on a FIFO put where the file goes
// (the open would wait for a reader for ever), and only into a regular file.
FILE *open_regular_for_writing(const char *path) {
    int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, nullptr);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

void close_file() {
    if (rec.file == nullptr) return;
    fflush(rec.file);
    fclose(rec.file);
    rec.file = nullptr;
}

}  // namespace

void rec_task_created(const char *name, void *argument) {
    if (name == nullptr) return;
    if (strcmp(name, "record_thread") == 0) {
        rec_lv_transcode.store(argument);
    } else if (strcmp(name, "player_thread") == 0) {
        if (argument != nullptr) {
            int offset = vendor_goggles_are_v2() ? TASK_ARG_PLAYER_OFFSET_V2 : TASK_ARG_PLAYER_OFFSET;
            rec_pb_vdec_local_player.store(vendor_pointer_at(argument, offset));
        }
    } else if (strcmp(name, "vdec_thread") == 0) {
        rec_pb_cp_vdec.store(argument);
    }
}

void rec_load_config() { rec.enabled = get_boolean_config_value("rec_enabled") != 0; }

int rec_is_enabled() { return rec.enabled ? 1 : 0; }

int rec_is_osd_recording() { return rec.osd_recording ? 1 : 0; }

int rec_is_gls_recording() {
    const void *recorder = rec_lv_transcode.load();
    return recorder != nullptr && vendor_u32_at(recorder, RECORDER_STATE_OFFSET) == RECORDER_STATE_RECORDING ? 1 : 0;
}

void rec_util_osd_path_from_video_path(const char *video_path, char *out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    out[0] = '\0';
    if (video_path == nullptr) return;
    const char *slash = strrchr(video_path, '/');
    if (slash == nullptr) return;
    const char *base = slash + 1;
    if (*base == '\0') return;
    const char *dot = strrchr(base, '.');
    size_t directory_length = static_cast<size_t>(slash - video_path);
    size_t stem_length = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
    if (directory_length >= OSD_PATH_MAX || stem_length >= OSD_PATH_MAX) return;
    int written = snprintf(out, out_size, "%.*s/%.*s.osd", static_cast<int>(directory_length), video_path,
                           static_cast<int>(stem_length), base);
    // A cut name would be some other file, and a video named *.osd must not
    // be truncated by its own recording.
    if (written < 0 || static_cast<size_t>(written) >= out_size || strcmp(out, video_path) == 0) out[0] = '\0';
}

void rec_start(const rec_config *config) {
    const void *recorder = rec_lv_transcode.load();
    if (recorder == nullptr || config == nullptr) return;
    // The flag goes with the file: were it kept while the new file fails to
    // open, the recording step would never try again.
    if (rec.file != nullptr) {
        close_file();
        rec.osd_recording = false;
    }
    // The path lives inside the recorder, in front of its frame counter; one
    // that fills the field without a terminator is not a whole path.
    char video_path[RECORDER_PATH_CAPACITY];
    memcpy(video_path, static_cast<const uint8_t *>(recorder) + RECORDER_PATH_OFFSET, RECORDER_PATH_CAPACITY);
    if (memchr(video_path, '\0', sizeof video_path) == nullptr) return;
    char osd_path[OSD_PATH_MAX];
    rec_util_osd_path_from_video_path(video_path, osd_path, sizeof osd_path);
    if (osd_path[0] == '\0') return;
    FILE *file = open_regular_for_writing(osd_path);
    if (file == nullptr) return;
    uint8_t header[OSD_FILE_HEADER_SIZE];
    osd_header_encode(config, header);
    // A file without its whole header is no recording: the start fails as an
    // open does, and the next frame tries again.
    if (fwrite(header, 1, sizeof header, file) != sizeof header || fflush(file) != 0) {
        fclose(file);
        return;
    }
    rec.file = file;
    rec.osd_recording = true;
}

void rec_stop() {
    close_file();
    rec.osd_recording = false;
}

void rec_write_frame(const uint16_t *cells, uint32_t count) {
    if (rec.file == nullptr || cells == nullptr) return;
    // Once the card refused data, appending more could leave a record that
    // straddles the gap; the file keeps what it has.
    if (ferror(rec.file)) return;
    const void *recorder = rec_lv_transcode.load();
    uint32_t counter = recorder != nullptr ? vendor_u32_at(recorder, RECORDER_COUNTER_OFFSET) : 0;
    osd_record_head_encode(record_buffer, counter, count);
    size_t used = OSD_RECORD_HEAD_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        if (used == sizeof record_buffer) {
            fwrite(record_buffer, 1, used, rec.file);
            used = 0;
        }
        put_le16(record_buffer + used, cells[i]);
        used += 2;
    }
    fwrite(record_buffer, 1, used, rec.file);
}

void rec_after_draw() {
    if (!rec.enabled) return;
    bool vendor_recording = rec_is_gls_recording() != 0;
    if (!rec.osd_recording && vendor_recording) {
        const display_mode *mode = osd_service.current_mode;
        if (osd_service.fc_variant[0] == 0 || mode == nullptr) return;
        rec_config config = rec_config_encode(mode, font_variant_code(osd_service.fc_variant));
        rec_start(&config);
        if (!rec.osd_recording) return;
    } else if (rec.osd_recording && !vendor_recording) {
        rec_stop();
    }
    if (rec.osd_recording)
        rec_write_frame(fakehd_is_enabled() ? fakehd_map.cells : main_character_map.cells, CHARACTER_MAP_CELLS);
}
