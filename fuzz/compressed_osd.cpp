// SPDX-License-Identifier: GPL-3.0-or-later
// Compressed OSD frames of port 7656 through the goggles' receiver, with and
// without the shared dictionary, FakeHD off and on.
//
// Input: a flag byte (bit 0: the dictionary is loaded, bit 1: FakeHD on),
// then the datagram in a buffer of its own size. LZ4 itself decides what the
// block decodes to; the receiver must then hold exactly that map, or keep the
// map it had when the frame is not a whole one.
#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/character_map.h"
#include "common/dictionary.h"
#include "fuzz/fuzz_support.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"
#include "overlay/toast.h"

namespace {

constexpr int RECEIVE_BUFFER_BYTES = 8192;

struct compressed_fixture {
    bool ready;
    void *dictionary;
    int dictionary_size;
};
compressed_fixture fixture{};

void set_up_once() {
    if (fixture.ready) return;
    fixture.ready = true;
    std::vector<uint8_t> dictionary = fuzz_sample_dictionary();
    fuzz_write_file(fuzz_root_path("/opt/mspdictionaries/dictionary_1.bin"), dictionary.data(), dictionary.size());
    fixture.dictionary = open_dict(1, &fixture.dictionary_size);
    FUZZ_CHECK(fixture.dictionary_size == static_cast<int>(dictionary.size()));
}

const display_mode *mode_for(uint16_t resolution, bool fakehd_was_on) {
    if (resolution == 1 || resolution == 2) return &mode_50x18;
    if (resolution == 3) return &hd_mode;
    return fakehd_was_on ? &hd_mode : &sd_mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    fuzz_input in{data, size, 0};
    const uint8_t flags = fuzz_take_u8(&in);
    const uint8_t *tail;
    size_t length = fuzz_take_bytes(&in, RECEIVE_BUFFER_BYTES, &tail);
    std::vector<uint8_t> datagram(tail, tail + length);
    const void *dictionary = (flags & 1) ? fixture.dictionary : nullptr;
    const int dictionary_size = (flags & 1) ? fixture.dictionary_size : 0;

    toast_forget_for_testing();
    fakehd_forget_for_testing();
    if (flags & 2) fakehd_enable();
    const bool fakehd_was_on = fakehd_is_enabled() != 0;
    osd_service.current_mode = fakehd_was_on ? &hd_mode : &sd_mode;
    // A map the frame must replace whole or not at all.
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) main_character_map.cells[i] = static_cast<uint16_t>(i * 37 + 1);
    character_map before = main_character_map;

    std::vector<uint8_t> expected(CHARACTER_MAP_BYTES);
    bool whole_frame = false;
    uint16_t resolution = 0;
    if (length >= COMPRESSED_OSD_HEADER && (datagram[0] | datagram[1] << 8) == COMPRESSED_OSD_FORMAT) {
        resolution = static_cast<uint16_t>(datagram[2] | datagram[3] << 8);
        int decoded = LZ4_decompress_safe_usingDict(
            reinterpret_cast<const char *>(datagram.data() + COMPRESSED_OSD_HEADER),
            reinterpret_cast<char *>(expected.data()), static_cast<int>(length) - COMPRESSED_OSD_HEADER,
            CHARACTER_MAP_BYTES, static_cast<const char *>(dictionary), dictionary_size);
        whole_frame = decoded == CHARACTER_MAP_BYTES;
    }

    compressed_osd_receive(length > 0 ? datagram.data() : nullptr, static_cast<int>(length), dictionary,
                           dictionary_size);

    if (whole_frame) {
        FUZZ_CHECK(memcmp(main_character_map.cells, expected.data(), CHARACTER_MAP_BYTES) == 0);
        FUZZ_CHECK(osd_service.current_mode == mode_for(resolution, fakehd_was_on));
    } else {
        FUZZ_CHECK(memcmp(&main_character_map, &before, sizeof before) == 0);
    }
    return 0;
}
