// SPDX-License-Identifier: GPL-3.0-or-later
// The MSP byte stream of port 7654 through the goggles' parser into the real
// DisplayPort handlers and character maps, as the OSD loop feeds it.
//
// Input: one flag byte (bit 0: FakeHD on from the start), then the stream.
// The first draw-screens also draw the maps with the test fonts. Recording is
// on with a fake recorder, so every draw-screen must append one whole record
// of the map it drew: nothing a stream does may lose or tear a record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/msp.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/overlay_fixture.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"
#include "overlay/render.h"
#include "overlay/toast.h"

namespace {

constexpr int DRAWN_FRAMES_PER_INPUT = 4;  // drawing is slow; the maps are what the stream reaches

uint8_t *framebuffer = nullptr;
int frames_drawn = 0;

// What render_frame would draw (it draws nothing without an open display),
// then render_and_record, which runs the recording step.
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
    fuzz_recording_prepare();
    fuzz_recording_expect(cells);
    render_and_record();
}

displayport_handlers handlers = {
    .write_character = write_character, .clear_screen = clear_screen, .draw_complete = draw_screen, .set_options = set_options};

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
    fuzz_fonts_set_up(false);
    fuzz_recording_set_up();
    framebuffer = static_cast<uint8_t *>(malloc(FRAMEBUFFER_BYTES));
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
    fuzz_recording_begin();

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
    fuzz_recording_check();
    return 0;
}
