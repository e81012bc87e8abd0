// SPDX-License-Identifier: GPL-3.0-or-later
// What the goggles' OSD loop does with a run of datagrams on its three ports
// and requests on its event descriptor, in any order: the DisplayPort parser
// carries over between datagrams, the status overlay clears the overlay and
// follows the variant (reloading fonts), compressed frames replace the map
// and change modes, FakeHD switches off, toasts tick, and the OSD is
// disabled and enabled, all while recording. Draw requests (draw-screens and
// compressed frames) are paced as the loop paces them: renders at least 1/120 s and records at least 1/60 s apart
// on the input's clock, and no requested draw is left unshown.
//
// Input: a flag byte (bit 0 FakeHD on, bit 1 dictionary loaded, bit 2
// temperature and voltage shown, bit 3 product page shown, bit 4 variant
// BTFL known from the start), then events: a selector byte (bits 0-1: port
// 7654, 7655, 7656 or a request; bit 2: the request enables, else disables;
// bit 3: a toast tick follows; bits 4-7: the clock advances by twice that
// many milliseconds first), a 16-bit length and the datagram (at most 8192
// bytes; requests carry none).
#include <lz4.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/character_map.h"
#include "common/dictionary.h"
#include "common/monotonic.h"
#include "common/msp.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/overlay_fixture.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "overlay/display_output.h"
#include "overlay/fakehd.h"
#include "overlay/frame_pacing.h"
#include "overlay/osd_service.h"
#include "overlay/radio_shm.h"
#include "overlay/recording.h"
#include "overlay/render.h"
#include "overlay/status_overlay.h"
#include "overlay/toast.h"

namespace {

constexpr int RECEIVE_BUFFER_BYTES = 8192;

struct loop_fixture {
    bool ready;
    void *dictionary;
    int dictionary_size;
};
loop_fixture fixture{};

struct pacing_fixture {
    timespec clock;
    bool rendered, recorded;
    timespec last_render, last_record;
    bool requested;  // a draw was requested and not rendered yet
};
pacing_fixture pacing{};

void advance_clock(int ms) {
    int64_t ns = static_cast<int64_t>(pacing.clock.tv_nsec) + static_cast<int64_t>(ms) * 1000000;
    pacing.clock.tv_sec += static_cast<time_t>(ns / 1000000000);
    pacing.clock.tv_nsec = static_cast<long>(ns % 1000000000);
}

void request_draw() {
    pacing.requested = true;
    frame_pacing_request();
}

// render_frame draws nothing without an open display, so the FakeHD remap
// it would make is made here.
void paced_render() {
    FUZZ_CHECK(!pacing.rendered || timespec_diff_ns(pacing.clock, pacing.last_render) >= FRAME_PACING_RENDER_NS);
    pacing.rendered = true;
    pacing.last_render = pacing.clock;
    pacing.requested = false;
    if (fakehd_is_enabled()) fakehd_map_sd_character_map_to_hd(main_character_map.cells, fakehd_map.cells);
}

// The recording step records the maps as they are when it runs.
void paced_record() {
    FUZZ_CHECK(!pacing.recorded || timespec_diff_ns(pacing.clock, pacing.last_record) >= FRAME_PACING_RECORD_NS);
    pacing.recorded = true;
    pacing.last_record = pacing.clock;
    fuzz_recording_prepare();
    fuzz_recording_expect(fakehd_is_enabled() ? fakehd_map.cells : main_character_map.cells);
    rec_after_draw();
}

displayport_handlers handlers = {
    .write_character = write_character, .clear_screen = clear_screen, .draw_complete = request_draw, .set_options = set_options};

void set_up_once() {
    if (fixture.ready) return;
    fixture.ready = true;
    fuzz_root();
    fuzz_fonts_set_up(true);
    fuzz_recording_set_up();
    std::vector<uint8_t> dictionary = fuzz_sample_dictionary();
    fuzz_write_file(fuzz_root_path("/opt/mspdictionaries/dictionary_1.bin"), dictionary.data(), dictionary.size());
    fixture.dictionary = open_dict(1, &fixture.dictionary_size);
}

bool decodes_whole(const std::vector<uint8_t> &datagram, const void *dictionary, int dictionary_size) {
    if (datagram.size() < COMPRESSED_OSD_HEADER || (datagram[0] | datagram[1] << 8) != COMPRESSED_OSD_FORMAT)
        return false;
    static char scratch[CHARACTER_MAP_BYTES];
    return LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(datagram.data() + COMPRESSED_OSD_HEADER),
                                         scratch, static_cast<int>(datagram.size()) - COMPRESSED_OSD_HEADER,
                                         CHARACTER_MAP_BYTES, static_cast<const char *>(dictionary),
                                         dictionary_size) == CHARACTER_MAP_BYTES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    fuzz_input in{data, size, 0};
    const uint8_t flags = fuzz_take_u8(&in);
    const void *dictionary = (flags & 2) ? fixture.dictionary : nullptr;
    const int dictionary_size = (flags & 2) ? fixture.dictionary_size : 0;

    toast_forget_for_testing();
    fakehd_forget_for_testing();
    clear_all_character_maps();
    if (flags & 1) fakehd_enable();
    osd_service.osd_disabled = 0;
    osd_service.current_mode = fakehd_is_enabled() ? &hd_mode : &sd_mode;
    osd_service.handlers = &handlers;
    osd_service.show_temperature_voltage = (flags >> 2) & 1;
    osd_service.show_product_raw = (flags >> 3) & 1;
    osd_service.show_modem_part1_raw = osd_service.show_modem_part2_raw = 0;
    memcpy(osd_service.fc_variant, (flags & 16) ? "BTFL" : "\0\0\0\0", 4);
    fuzz_recording_begin();
    const radio_shm unmapped{};
    frame_pacing_forget_for_testing();
    frame_pacing_set_steps_for_testing(paced_render, paced_record);
    pacing = {};
    pacing.clock.tv_sec = 1000;

    msp_parser parser{};
    parser.callback = osd_message_callback;
    while (fuzz_remaining(&in) > 0) {
        const uint8_t selector = fuzz_take_u8(&in);
        const uint8_t *bytes;
        size_t length = fuzz_take_bytes(&in, fuzz_take_u16(&in) % (RECEIVE_BUFFER_BYTES + 1), &bytes);
        std::vector<uint8_t> datagram(bytes, bytes + length);
        const int port = selector & 3;
        advance_clock((selector >> 4) * 2);
        if (port == 3) {
            const uint64_t request = (selector & 4) ? OSD_REQUEST_ENABLE : OSD_REQUEST_DISABLE;
            osd_service.osd_disabled = osd_request_disables(request, request) ? 1 : 0;
        } else if (length >= 1 && !osd_service.osd_disabled) {
            if (port == 0) {
                for (uint8_t byte : datagram) msp_process_data(&parser, byte);
                frame_pacing_flush(pacing.clock);
            } else if (port == 1) {
                show_air_status(datagram.data(), static_cast<int>(length), &unmapped);
            } else {
                // A whole frame is a draw request, paced like a draw-screen.
                if (decodes_whole(datagram, dictionary, dictionary_size)) pacing.requested = true;
                compressed_osd_receive(datagram.data(), static_cast<int>(length), dictionary, dictionary_size);
            }
        }
        frame_pacing_flush(pacing.clock);  // the loop pass after the datagram
        if (selector & 8) do_toast(overlay_write_text);
        const display_mode *mode = osd_service.current_mode;
        FUZZ_CHECK(mode == &sd_mode || mode == &mode_50x18 || mode == &hd_mode);
        FUZZ_CHECK(parser.state <= MSP_WANT_CHECKSUM);
    }
    // Later passes show what is still waiting.
    advance_clock(20);
    frame_pacing_flush(pacing.clock);
    FUZZ_CHECK(!pacing.requested);
    FUZZ_CHECK(frame_pacing_poll_timeout_ms(pacing.clock, 250) == 250);
    fuzz_recording_check();
    return 0;
}
