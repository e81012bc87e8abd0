// SPDX-License-Identifier: GPL-3.0-or-later
// Fonts and a fake recorder for the goggles-side fuzz targets.
#include "fuzz/overlay_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/character_map.h"
#include "common/config.h"
#include "fuzz/fuzz_support.h"
#include "overlay/character_maps.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "overlay/recording.h"

namespace {

// Gives the overlay code under test the files and memory it reads, then compares the .osd file it
// writes with a model kept here. Font pages and a config file go into the scratch root, and a
// zeroed block takes the recorder's place behind rec_lv_transcode. Each input runs begin, then
// prepare and expect for its draws, then check. They share one fixture, whose record list gives
// both the next frame number and the contents to compare.
constexpr size_t RECORDER_BYTES = RECORDER_COUNTER_OFFSET + 4;

struct expected_record {
    // When false, the check still wants the record's number and cell count, but not its cells.
    bool content_known;
    character_map cells;
};

struct recording_fixture {
    // Null until set-up has run, which is how a second call knows to return at once.
    uint8_t *recorder;
    std::string osd_path;
    // Taken once, with the first expected record, because a file has a single header however often
    // the mode changes later.
    rec_config header;
    std::vector<expected_record> *records;
};
recording_fixture fixture{};

rec_config config_of(const display_mode *mode) {
    rec_config config{};
    // The offsets are split low byte first: 180 is stored as B4 00.
    const uint8_t bytes[9] = {mode->columns,
                              mode->rows,
                              mode->glyph_width,
                              mode->glyph_height,
                              static_cast<uint8_t>(mode->x_offset),
                              static_cast<uint8_t>(mode->x_offset >> 8),
                              static_cast<uint8_t>(mode->y_offset),
                              static_cast<uint8_t>(mode->y_offset >> 8),
                              font_variant_code(osd_service.fc_variant)};
    memcpy(config.bytes, bytes, sizeof bytes);
    return config;
}

}  // namespace

void fuzz_fonts_set_up(bool small_set) {
    for (int hd = 0; hd <= 1; ++hd)
        for (int page = 0; page <= (small_set ? 0 : 1); ++page) {
            std::vector<uint8_t> bytes = fuzz_sample_font_page(hd, page);
            // For example, hd 1 and page 1 give /opt/fonts/font_hd_2.bin.
            std::string device_path = std::string("/opt/fonts/font") + (hd ? "_hd" : "") + (page ? "_2" : "") + ".bin";
            FUZZ_CHECK(fuzz_write_file(fuzz_root_path(device_path.c_str()), bytes.data(), bytes.size()));
        }
    load_fonts(FONT_VARIANT_NONE);
}

void fuzz_recording_set_up() {
    if (fixture.recorder != nullptr) return;
    const char config[] = "{\"rec_enabled\": true}";
    FUZZ_CHECK(fuzz_write_file(fuzz_root_path("/opt/etc/package-config/varnel/config.json"), config,
                               sizeof config - 1));
    config_release_for_testing();
    rec_load_config();
    FUZZ_CHECK(rec_is_enabled());
    fixture.recorder = static_cast<uint8_t *>(calloc(1, RECORDER_BYTES));
    const uint32_t recording = RECORDER_STATE_RECORDING;
    memcpy(fixture.recorder + RECORDER_STATE_OFFSET, &recording, sizeof recording);
    const std::string video = fuzz_root() + "/video/flight0001.mp4";
    // Same folder and stem as the video: the check looks for the recording here.
    fixture.osd_path = fuzz_root() + "/video/flight0001.osd";
    fuzz_make_parents(video);
    memcpy(fixture.recorder + RECORDER_PATH_OFFSET, video.c_str(), video.size() + 1);
    // Published only after the state and path are filled in, so a reader never meets a half-made
    // recorder.
    rec_lv_transcode.store(fixture.recorder);
    fixture.records = new std::vector<expected_record>();
}

void fuzz_recording_begin() {
    // Stopping comes first, so that the last input's recording is over before its file is removed.
    rec_stop();
    fuzz_remove(fixture.osd_path);
    fixture.records->clear();
}

void fuzz_recording_prepare() {
    // With three records expected so far the counter is 3, the number the check wants in the
    // fourth. It must therefore be set before the draw's record is added to the list.
    const uint32_t counter = static_cast<uint32_t>(fixture.records->size());
    memcpy(fixture.recorder + RECORDER_COUNTER_OFFSET, &counter, sizeof counter);
}

void fuzz_recording_expect(const uint16_t *cells) {
    if (fixture.records->empty()) {
        if (osd_service.fc_variant[0] == 0) return;
        fixture.header = config_of(osd_service.current_mode);
    }
    expected_record record{cells != nullptr, {}};
    if (cells != nullptr) memcpy(record.cells.cells, cells, sizeof record.cells.cells);
    fixture.records->push_back(record);
}

void fuzz_recording_check() {
    rec_stop();
    std::vector<uint8_t> file;
    // A missing file leaves the vector empty, which passes only when no record was expected.
    if (FILE *in = fopen(fixture.osd_path.c_str(), "rb")) {
        uint8_t buffer[8192];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) file.insert(file.end(), buffer, buffer + got);
        fclose(in);
    }
    const std::vector<expected_record> &records = *fixture.records;
    if (records.empty()) {
        FUZZ_CHECK(file.empty());  // nothing recorded, no file started
        return;
    }
    // This also keeps the reads at fixed offsets below inside the vector.
    FUZZ_CHECK(file.size() == OSD_FILE_HEADER_SIZE + records.size() * OSD_RECORD_SIZE);
    FUZZ_CHECK(memcmp(file.data(), OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC) == 0);
    FUZZ_CHECK(memcmp(file.data() + 9, fixture.header.bytes, sizeof fixture.header.bytes) == 0);
    for (size_t k = 0; k < records.size(); ++k) {
        const size_t at = osd_record_offset(k);
        FUZZ_CHECK(get_le32(&file[at]) == k && get_le32(&file[at + 4]) == CHARACTER_MAP_CELLS);
        if (records[k].content_known)
            FUZZ_CHECK(memcmp(file.data() + at + OSD_RECORD_HEAD_SIZE, records[k].cells.cells, CHARACTER_MAP_BYTES) ==
                       0);
    }
}
