// The MSP byte stream of port 7654 through the goggles' parser into the real
// DisplayPort handlers and character maps, as the OSD loop feeds it.
//
// Input: one flag byte (bit 0: FakeHD on from the start), then the stream.
// The first draw-screens also draw the maps with the test fonts. Recording is
// on with a fake recorder, so every draw-screen must append one whole record
// of the map it drew: nothing a stream does may lose or tear a record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/msp.h"
#include "../overlay/character_maps.h"
#include "../overlay/display_output.h"
#include "../overlay/fakehd.h"
#include "../overlay/fonts.h"
#include "../overlay/osd_service.h"
#include "../overlay/recording.h"
#include "../overlay/render.h"
#include "../overlay/toast.h"
#include "fuzz_support.h"

namespace {

constexpr int DRAWN_FRAMES_PER_INPUT = 4;  // drawing is slow; the maps are what the stream reaches

uint8_t *framebuffer = nullptr;
int frames_drawn = 0;

// The vendor recorder's fields the recording reads.
constexpr size_t RECORDER_BYTES = RECORDER_COUNTER_OFFSET + 4;
uint8_t *recorder = nullptr;
std::string osd_path;

// What each draw-screen should have recorded.
struct expected_recording {
    rec_config header;
    std::vector<character_map> records;
};
expected_recording expected;

rec_config config_of(const display_mode *mode) {
    rec_config config{};
    const uint8_t bytes[9] = {mode->columns,
                              mode->rows,
                              mode->glyph_width,
                              mode->glyph_height,
                              static_cast<uint8_t>(mode->x_offset),
                              static_cast<uint8_t>(mode->x_offset >> 8),
                              static_cast<uint8_t>(mode->y_offset),
                              static_cast<uint8_t>(mode->y_offset >> 8),
                              FONT_VARIANT_BTFL};
    memcpy(config.bytes, bytes, sizeof bytes);
    return config;
}

// What render_frame would draw (it draws nothing without an open display),
// then the loop's draw_complete, which runs the recording step.
void draw_screen() {
    const uint16_t *cells = main_character_map.cells;
    if (fakehd_is_enabled()) {
        fakehd_map_sd_character_map_to_hd(main_character_map.cells, fakehd_map.cells);
        cells = fakehd_map.cells;
    }
    if (frames_drawn++ < DRAWN_FRAMES_PER_INPUT) {
        draw_character_map(osd_service.current_mode, framebuffer, cells);
        draw_character_map(&overlay_mode, framebuffer, overlay_character_map.cells);
    }
    if (expected.records.empty()) expected.header = config_of(osd_service.current_mode);
    character_map drawn;
    memcpy(drawn.cells, cells, sizeof drawn.cells);
    expected.records.push_back(drawn);
    // The recorder's frame counter: the number of the record about to be written.
    const uint32_t counter = static_cast<uint32_t>(expected.records.size() - 1);
    memcpy(recorder + RECORDER_COUNTER_OFFSET, &counter, sizeof counter);
    draw_complete();
}

uint32_t file_u32(const std::vector<uint8_t> &file, size_t at) {
    return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
           static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}

// The closed .osd file: the header of the first drawn mode, then one whole
// record per draw-screen, each with its counter and the map it drew.
void check_recording() {
    std::vector<uint8_t> file;
    if (FILE *in = fopen(osd_path.c_str(), "rb")) {
        uint8_t buffer[8192];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) file.insert(file.end(), buffer, buffer + got);
        fclose(in);
    }
    if (expected.records.empty()) {
        FUZZ_CHECK(file.empty());  // nothing drawn, no file started
        return;
    }
    FUZZ_CHECK(file.size() == OSD_FILE_HEADER_SIZE + expected.records.size() * OSD_RECORD_SIZE);
    FUZZ_CHECK(memcmp(file.data(), OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC) == 0);
    FUZZ_CHECK(memcmp(file.data() + 9, expected.header.bytes, sizeof expected.header.bytes) == 0);
    for (size_t k = 0; k < expected.records.size(); ++k) {
        const size_t at = OSD_FILE_HEADER_SIZE + k * OSD_RECORD_SIZE;
        FUZZ_CHECK(file_u32(file, at) == k && file_u32(file, at + 4) == CHARACTER_MAP_CELLS);
        FUZZ_CHECK(memcmp(file.data() + at + OSD_RECORD_HEAD_SIZE, expected.records[k].cells, CHARACTER_MAP_BYTES) ==
                   0);
    }
}

displayport_handlers handlers = {write_character, clear_screen, draw_screen, set_options};

// A mode changes only through set_options, which clears the map first, so no
// code may stand outside the grid of the mode in use.
bool map_fits_mode() {
    const display_mode *mode = osd_service.current_mode;
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y)
            if (main_character_map.cells[character_map_index(x, y)] != 0 && (x >= mode->columns || y >= mode->rows))
                return false;
    return true;
}

void on_message(msp_message *message) {
    osd_message_callback(message);
    const display_mode *mode = osd_service.current_mode;
    FUZZ_CHECK(mode == &sd_mode || mode == &mode_50x18 || mode == &hd_mode);
    FUZZ_CHECK(map_fits_mode());
}

void set_up_once() {
    if (framebuffer != nullptr) return;
    fuzz_root();
    for (int hd = 0; hd <= 1; ++hd) {
        std::vector<uint8_t> page0 = fuzz_sample_font_page(hd, 0), page1 = fuzz_sample_font_page(hd, 1);
        fuzz_write_file(fuzz_root_path(hd ? "/opt/fonts/font_hd.bin" : "/opt/fonts/font.bin"), page0.data(),
                        page0.size());
        fuzz_write_file(fuzz_root_path(hd ? "/opt/fonts/font_hd_2.bin" : "/opt/fonts/font_2.bin"), page1.data(),
                        page1.size());
    }
    load_fonts(FONT_VARIANT_NONE);
    framebuffer = static_cast<uint8_t *>(malloc(FRAMEBUFFER_BYTES));

    const char config[] = "{\"rec_enabled\": true}";
    fuzz_write_file(fuzz_root_path("/opt/etc/package-config/varnel/config.json"), config, sizeof config - 1);
    rec_load_config();
    FUZZ_CHECK(rec_is_enabled());
    recorder = static_cast<uint8_t *>(calloc(1, RECORDER_BYTES));
    const uint32_t recording = RECORDER_STATE_RECORDING;
    memcpy(recorder + RECORDER_STATE_OFFSET, &recording, sizeof recording);
    const std::string video = fuzz_root() + "/video/flight0001.mp4";
    osd_path = fuzz_root() + "/video/flight0001.osd";
    fuzz_make_parents(video);
    memcpy(recorder + RECORDER_PATH_OFFSET, video.c_str(), video.size() + 1);
    rec_lv_transcode.store(recorder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    fuzz_input in{data, size, 0};
    const uint8_t flags = fuzz_take_u8(&in);

    toast_forget_for_testing();
    fakehd_forget_for_testing();
    clear_all_character_maps();
    if (flags & 1) fakehd_enable();
    osd_service.current_mode = fakehd_is_enabled() ? &hd_mode : &sd_mode;
    osd_service.handlers = &handlers;
    memcpy(osd_service.fc_variant, "BTFL", 4);
    frames_drawn = 0;
    expected.records.clear();
    fuzz_remove(osd_path);

    msp_parser parser;
    memset(&parser, 0, sizeof parser);
    parser.callback = on_message;
    const uint8_t *stream;
    size_t length = fuzz_take_bytes(&in, fuzz_remaining(&in), &stream);
    for (size_t i = 0; i < length; ++i) {
        int result = msp_process_data(&parser, stream[i]);
        FUZZ_CHECK(result == MSP_BYTE_TAKEN || result == MSP_BYTE_REJECTED || result == MSP_CHECKSUM_MISMATCH);
        FUZZ_CHECK(parser.state <= MSP_WANT_CHECKSUM);
    }
    rec_stop();
    check_recording();
    return 0;
}
