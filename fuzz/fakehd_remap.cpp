// SPDX-License-Identifier: GPL-3.0-or-later
// The FakeHD remap with settings from a config.json written from the input,
// any menu switch position, and a run of SD maps.
//
// Input: a 16-bit length and that many bytes of config.json (length 0: no
// file), the menu switch column and row bytes (255 keeps "not seen"), then
// the frames: each 2640 bytes written over the SD map before one remap.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/character_map.h"
#include "common/config.h"
#include "fuzz/fuzz_support.h"
#include "overlay/fakehd.h"
#include "overlay/toast.h"

namespace {

constexpr int SD_COLUMNS = 30;
constexpr int SD_ROWS = 16;
constexpr uint8_t KEEP_NOT_SEEN = 255;

// Outside the SD area nothing changes; inside it a code stays, and an empty
// cell stays empty or (layout debug) takes the last digit of its column.
bool sd_map_changes_are_allowed(const std::vector<uint16_t> &after, const std::vector<uint16_t> &before) {
    for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < CHARACTER_MAP_ROWS; ++y) {
            const int i = character_map_index(x, y);
            if (after[i] == before[i]) continue;
            if (x >= SD_COLUMNS || y >= SD_ROWS || before[i] != 0 || after[i] != '0' + x % 10) return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_input in{data, size, 0};
    const uint8_t *json;
    size_t json_size = fuzz_take_bytes(&in, fuzz_take_u16(&in), &json);
    const uint8_t menu_x = fuzz_take_u8(&in), menu_y = fuzz_take_u8(&in);

    const std::string config_path = fuzz_root_path("/opt/etc/package-config/varnel/config.json");
    if (json_size > 0)
        FUZZ_CHECK(fuzz_write_file(config_path, json, json_size));
    else
        fuzz_remove(config_path);
    config_release_for_testing();
    toast_forget_for_testing();
    fakehd_forget_for_testing();
    load_fakehd_config();
    if (menu_x != KEEP_NOT_SEEN) fakehd_menu_switch_x = menu_x;
    if (menu_y != KEEP_NOT_SEEN) fakehd_menu_switch_y = menu_y;

    // Maps of exactly one character_map each, so any stray cell is caught.
    std::vector<uint16_t> sd_map(CHARACTER_MAP_CELLS, 0), hd_map(CHARACTER_MAP_CELLS, 0), before;
    do {
        const uint8_t *frame;
        size_t frame_size = fuzz_take_bytes(&in, CHARACTER_MAP_BYTES, &frame);
        memcpy(sd_map.data(), frame, frame_size);
        before = sd_map;
        fakehd_map_sd_character_map_to_hd(sd_map.data(), hd_map.data());
        FUZZ_CHECK(sd_map_changes_are_allowed(sd_map, before));
    } while (fuzz_remaining(&in) > 0);
    return 0;
}
