// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora: a few valid inputs per fuzz target, in each
// target's input layout, into <folder>/<target>/. The committed seeds in
// fuzz/corpus were made with it:  fuzz_make_corpus fuzz/corpus
#include <lz4.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/air_status_datagram.h"
#include "common/byte_order.h"
#include "common/character_map.h"
#include "common/msp.h"
#include "fuzz/fuzz_support.h"

namespace {

typedef std::vector<uint8_t> bytes;

// Set by main before the first seed is written; seed() puts every path under it.
std::string corpus_folder;

// Makes the target's folder if needed and replaces a seed of the same name, while files under
// other names stay. The first failure ends the program, leaving the seeds already written in
// place.
void seed(const char *target, const char *name, const bytes &content) {
    std::string path = corpus_folder + "/" + target + "/" + name;
    if (!fuzz_write_file(path, content.data(), content.size())) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

void append(bytes *out, const bytes &more) { out->insert(out->end(), more.begin(), more.end()); }
// The append functions mirror the fuzz_take ones: low byte first, so 0x1234 is stored as 34 12 and
// fuzz_take_u16 reads it back unchanged.
void append_u16(bytes *out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void append_u32(bytes *out, uint32_t v) {
    append_u16(out, static_cast<uint16_t>(v));
    append_u16(out, static_cast<uint16_t>(v >> 16));
}
// Copying the bits keeps negative values such as the position -5000 intact for fuzz_take_i64.
void append_i64(bytes *out, int64_t v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    append_u32(out, static_cast<uint32_t>(u));
    append_u32(out, static_cast<uint32_t>(u >> 32));
}
void append_text(bytes *out, const std::string &text) { out->insert(out->end(), text.begin(), text.end()); }

// The length is narrowed to one byte, so a payload may hold at most 255 bytes; a longer one would
// be announced with a wrapped length.
bytes frame(uint8_t command, const bytes &payload, uint32_t direction = MSP_DIRECTION_REPLY) {
    bytes out(payload.size() + MSP_FRAME_OVERHEAD);
    construct_msp_command(out.data(), command, payload.data(), static_cast<uint8_t>(payload.size()), direction);
    return out;
}
bytes dp(const bytes &payload) { return frame(MSP_DISPLAYPORT, payload); }
// The text follows four leading bytes without a terminator, which leaves room for 251 characters
// before frame() reaches its limit.
bytes dp_write(uint8_t row, uint8_t column, uint8_t attribute, const std::string &text) {
    bytes payload = {MSP_DP_WRITE_STRING, row, column, attribute};
    append_text(&payload, text);
    return dp(payload);
}
bytes dp_clear() { return dp({MSP_DP_CLEAR_SCREEN}); }
bytes dp_draw() { return dp({MSP_DP_DRAW_SCREEN}); }
bytes dp_options(uint8_t font, uint8_t resolution) { return dp({MSP_DP_OPTIONS, font, resolution}); }

void msp_displayport_seeds() {
    // Each seed of this target has one byte in front of its frames, 1 in the FakeHD seed and 0 in
    // the others.
    bytes sd = {0};
    // Row 14, column 29 is the last cell of a 30 by 15 screen; the write to row 15 begins one row
    // below it.
    for (const bytes &part : {dp_clear(), dp_write(1, 2, 0, "BATT 16.4V"), dp_write(14, 20, 0, "ALT 12M"),
                              dp_write(14, 29, 0, "X"), dp_write(15, 0, 0, "DROPPED"), dp_draw()})
        append(&sd, part);
    seed("msp_displayport", "sd_screen", sd);

    bytes hd = {0};
    // "EDGE" starts at column 58 of the last of 22 rows, so only two letters fit in 60 columns.
    // After the change to 50 by 18, "OK" starts in the very last cell and its second letter falls
    // outside.
    for (const bytes &part : {dp_options(0, 3), dp_write(21, 58, 0, "EDGE"), dp_write(0, 0, 0x81, "PAGE1"),
                              dp_write(10, 30, 0x03, "P3"), dp_draw(), dp_options(0, 1), dp_write(17, 49, 0, "OK"),
                              dp_draw()})
        append(&hd, part);
    seed("msp_displayport", "hd_and_50x18", hd);

    bytes fakehd = {1};
    // Code 4 is the menu switch element, as in fakehd_remap_seeds, and "Z" sits in the last cell
    // of a 30 by 16 map. The closing options frame changes the resolution after two screens were
    // drawn.
    for (const bytes &part : {dp_clear(), dp_write(0, 0, 0, "RSSI"), dp_write(10, 20, 0, "\x04"),
                              dp_write(15, 29, 0, "Z"), dp_draw(), dp_options(0, 0), dp_write(6, 15, 0, "MID"),
                              dp_draw(), dp_options(0, 3), dp_draw()})
        append(&fakehd, part);
    seed("msp_displayport", "fakehd", fakehd);

    bytes noisy = {0};
    // The junk ends in something that looks like the start of a frame, directly before a real one,
    // so the parser has to find its place again.
    append_text(&noisy, "junk$$M");
    append(&noisy, dp({MSP_DP_HEARTBEAT}));
    append(&noisy, dp({MSP_DP_RELEASE}));
    append(&noisy, frame(MSP_DISPLAYPORT, {MSP_DP_WRITE_STRING, 1, 1, 0, 'R', 'Q'}, MSP_DIRECTION_REQUEST));
    bytes bad = dp_write(2, 2, 0, "LONG STALE TEXT");
    // The checksum is the last byte of the frame, so flipping it leaves the length and the text
    // believable.
    bad.back() ^= 0xFF;  // checksum mismatch: the record keeps its bytes
    append(&noisy, bad);
    // A short valid write comes straight after the rejected long one, so that stale text leaking
    // into it would show.
    append(&noisy, dp_write(3, 3, 0, "AB"));
    append(&noisy, dp({6, 1, 2, 3}));
    append(&noisy, frame(101, {1, 2, 3, 4}));
    bytes split = dp_draw();
    // Only three bytes of the last frame are kept: the input ends in the middle of a frame.
    append(&noisy, bytes(split.begin(), split.begin() + 3));
    seed("msp_displayport", "noise_and_stale", noisy);

    bytes wide = {0};
    // Filled up to 255 bytes, this write carries 251 characters from column 250 on, so the column
    // runs to 500, past what eight bits hold.
    bytes payload = {MSP_DP_WRITE_STRING, 5, 250, 0};
    while (payload.size() < 255) payload.push_back(static_cast<uint8_t>('A' + payload.size() % 26));
    append(&wide, dp(payload));
    append(&wide, dp_draw());
    seed("msp_displayport", "full_payload_wrap", wide);
}

// variant is copied as raw bytes and needs no terminator; four zero bytes are a valid argument and
// give the cleared variant.
bytes air_status_datagram(uint16_t temperature, uint16_t voltage, const char variant[4]) {
    bytes out(AIR_STATUS_PACKET_SIZE);
    put_le16(&out[AIR_STATUS_TEMPERATURE_OFFSET], temperature);
    put_le16(&out[AIR_STATUS_RESERVED_OFFSET], 0xFFFF);
    put_le16(&out[AIR_STATUS_VOLTAGE_OFFSET], voltage);
    memcpy(&out[AIR_STATUS_VARIANT_OFFSET], variant, AIR_STATUS_VARIANT_BYTES);
    return out;
}

void air_status_seeds() {
    bytes page;
    // Since 31 is odd, the 217 bytes are all different modulo 256, so a shifted or swapped page
    // byte is noticeable. The count also has to fit the single length byte written below.
    for (int i = 0; i < 217; ++i) page.push_back(static_cast<uint8_t>(i * 31 + 7));
    struct {
        const char *name;
        uint8_t flags;
        uint16_t step_ms;
        bool with_page;
        bytes datagram;
    } seeds[] = {
        {"temperature_voltage", 0x01, 500, false, air_status_datagram(45, 800, "BTFL")},
        {"product_page", 0x12, 500, true, air_status_datagram(50, 810, "INAV")},
        {"modem_page_1", 0x14, 500, true, air_status_datagram(65535, 65535, "ARDU")},
        {"modem_page_2", 0x18, 500, true, air_status_datagram(0, 0, "ULTR")},
        {"raw_page_unmapped", 0x02, 500, false, bytes{45, 0, 255, 255, 32, 3}},
        {"variant_cleared", 0x01, 500, false, air_status_datagram(40, 700, "\0\0\0\0")},
        {"partial_variant", 0x01, 500, false, bytes{45, 0, 255, 255, 32, 3, 'B', 'T'}},
        {"quick_change_then_tick", 0x21, 1, false, air_status_datagram(45, 800, "INAV")},
    };
    // The layout is a flag byte, a 16-bit step, a page length, the page and then the datagram. The
    // two datagrams spelled out by hand start with the same values as the first seed, low byte
    // first: 45 0 is 45 and 32 3 is 3 * 256 + 32 = 800.
    for (const auto &s : seeds) {
        bytes out = {s.flags};
        append_u16(&out, s.step_ms);
        // A length of 0 stands for no page. The datagram needs no length because it runs to the
        // end of the input.
        out.push_back(static_cast<uint8_t>(s.with_page ? page.size() : 0));
        if (s.with_page) append(&out, page);
        append(&out, s.datagram);
        seed("air_status", s.name, out);
    }
}

// Spreads five texts over a map, every third row, with odd rows starting at half the width. For 30
// by 15 they land on rows 0, 3, 6, 9 and 12, those on rows 3 and 9 from column 15. Both sizes must
// leave room for that, as nothing here clips the shifted texts.
character_map typical_map(int columns, int rows) {
    character_map map{};
    const char *texts[] = {"BATT 16.4V", "ALT 123M", "SPD 45KMH", "RSSI 99", "00:42"};
    int row = 0;
    for (const char *text : texts) {
        for (int i = 0; text[i] != '\0' && i < columns; ++i)
            map.cells[character_map_index(i + (row % 2) * (columns / 2), row)] = static_cast<uint8_t>(text[i]);
        row = (row + 3) % rows;
    }
    // The bottom right cell gets a code above 255, so each map uses the high byte of a cell and
    // its own last corner.
    map.cells[character_map_index(columns - 1, rows - 1)] = 0x104;
    return map;
}

// Builds a datagram for compressed_osd_receive: format 1, the resolution, then one LZ4 block. The
// block always covers the whole cell array, whatever size the map was drawn for, because the
// receiver accepts nothing but CHARACTER_MAP_BYTES of decoded data.
bytes compressed_frame(const character_map &map, uint16_t resolution, bool with_dictionary) {
    bytes out;
    append_u16(&out, 1);
    append_u16(&out, resolution);
    // LZ4_loadDict keeps referring to this memory, so the vector has to live until the compression
    // is done.
    std::vector<uint8_t> dictionary = fuzz_sample_dictionary();
    LZ4_stream_t *stream = LZ4_createStream();
    if (with_dictionary) LZ4_loadDict(stream, reinterpret_cast<const char *>(dictionary.data()), static_cast<int>(dictionary.size()));
    // With room for the worst case, compression cannot fail for lack of space; only the length
    // actually used is appended.
    std::vector<char> block(LZ4_compressBound(CHARACTER_MAP_BYTES));
    int length = LZ4_compress_fast_continue(stream, reinterpret_cast<const char *>(map.cells), block.data(),
                                            CHARACTER_MAP_BYTES, static_cast<int>(block.size()), 1);
    LZ4_freeStream(stream);
    out.insert(out.end(), block.begin(), block.begin() + length);
    return out;
}

void compressed_osd_seeds() {
    struct {
        const char *name;
        uint8_t flags;
        character_map map;
        uint16_t resolution;
    } seeds[] = {
        {"sd_with_dictionary", 1, typical_map(30, 15), 0},
        {"hd_plain", 0, typical_map(60, 22), 3},
        {"fakehd_with_dictionary", 3, typical_map(30, 16), 0},
        {"mode_50x18", 1, typical_map(50, 18), 1},
        {"empty_map", 0, character_map{}, 2},
    };
    for (const auto &s : seeds) {
        bytes out = {s.flags};
        // Bit 0 decides both how the block is compressed and whether the target loads the
        // dictionary. Were the two to differ, a block with references into the dictionary would no
        // longer decode to this map.
        append(&out, compressed_frame(s.map, s.resolution, s.flags & 1));
        seed("compressed_osd", s.name, out);
    }
}

// Builds a recording: 7 bytes of magic, a 16-bit 1 and 9 configuration bytes make an 18-byte
// header, and each record is a counter, a cell count and 2640 bytes of cells, 2648 in all.
// Counters are written in the order given, even when they go backwards.
bytes osd_file(const uint8_t config[9], const std::vector<uint32_t> &counters, size_t cut_last) {
    bytes out = {'V', 'A', 'R', 'N', 'E', 'L', 0};
    append_u16(&out, 1);
    out.insert(out.end(), config, config + 9);
    for (size_t k = 0; k < counters.size(); ++k) {
        append_u32(&out, counters[k]);
        append_u32(&out, CHARACTER_MAP_CELLS);
        character_map map = typical_map(30, 15);
        // Record k carries the digit k in cell k, so no two maps of a file are equal and showing
        // the wrong record can be told apart.
        map.cells[k % CHARACTER_MAP_CELLS] = static_cast<uint16_t>(0x30 + k);
        out.insert(out.end(), reinterpret_cast<const uint8_t *>(map.cells),
                   reinterpret_cast<const uint8_t *>(map.cells) + CHARACTER_MAP_BYTES);
    }
    // cut_last must not exceed the bytes built so far, as the subtraction is unsigned. Cutting 10
    // takes the last five cells of the final record.
    out.resize(out.size() - cut_last);
    return out;
}

void osd_playback_seeds() {
    const uint8_t hd[9] = {60, 22, 24, 36, 0, 0, 0, 0, 1};
    const uint8_t sd[9] = {30, 15, 36, 54, 180, 0, 0, 0, 0};
    const uint8_t mode_50x18[9] = {50, 18, 24, 36, 120, 0, 80, 0, 2};
    // The cut of 18 + 2648 + 1001 = 3667 keeps the header and one whole record and ends 993 bytes
    // into the cells of the second, in the middle of a cell.
    struct {
        const char *name;
        std::vector<int64_t> positions;
        bytes file;
        uint32_t cut;  // nonzero: the file is cut to this length after the start
    } seeds[] = {
        {"hd_three_records", {0, 1000, 2000, 500, 1000}, osd_file(hd, {10, 20, 30}, 0), 0},
        {"sd_cut_last_record", {0, 100000, 1000}, osd_file(sd, {5, 50, 500}, 10), 0},
        {"header_only", {1000}, osd_file(mode_50x18, {}, 0), 0},
        {"counters_out_of_order", {3250, 4250, -5000, INT64_MAX}, osd_file(hd, {100, 200, 50, 300}, 0), 0},
        {"cut_under_the_player", {0, 2000, 3000}, osd_file(hd, {10, 90, 150}, 0), 18 + 2648 + 1001},
    };
    for (const auto &s : seeds) {
        // The number of positions comes first, so the reader knows where they end. The second byte
        // is 4 only when a cut length follows them, ahead of the file.
        bytes out = {static_cast<uint8_t>(s.positions.size()), static_cast<uint8_t>(s.cut ? 4 : 0)};
        for (int64_t p : s.positions) append_i64(&out, p);
        if (s.cut) append_u32(&out, s.cut);
        append(&out, s.file);
        seed("osd_playback", s.name, out);
    }
}

void fakehd_remap_seeds() {
    character_map layout = typical_map(30, 16);
    // Code 4 is the menu switch element. This one sits at column 20, row 10, the same position
    // that the seed without a config file presets.
    layout.cells[character_map_index(20, 10)] = 4;
    layout.cells[character_map_index(5, 2)] = 4;
    character_map menu = typical_map(30, 16);  // the switch element is gone: centred
    // The frames point at the two maps above, so both must outlive the loop. Where the settings
    // name code 65 as the switch, it is the 'A' that the texts of the map already contain.
    struct {
        const char *name;
        std::string json;
        uint8_t menu_x, menu_y;
        std::vector<const character_map *> frames;
    } seeds[] = {
        {"enabled_default_layout", "{\"fakehd_enable\": true}", 255, 255, {&layout, &menu, &layout}},
        {"all_settings",
         "{\"fakehd_enable\": true, \"fakehd_lock_center\": true, \"fakehd_hide_menu_switch\": true, "
         "\"fakehd_menu_switch\": 65, \"fakehd_rows\": \"LCRDFTWLCRDFTWLCRX\", \"fakehd_columns\": \"M\"}",
         255, 255, {&layout}},
        {"layout_debug_short_rows",
         "{\"fakehd_layout_debug\": true, \"fakehd_rows\": \"LC\", \"fakehd_columns\": \"bottom\"}", 255, 255,
         {&menu}},
        {"no_config_preset_switch", "", 20, 10, {&layout, &menu}},
        {"hide_switch_at_right_edge", "{\"fakehd_hide_menu_switch\": true, \"fakehd_rows\": \"RRRRRRRRRRRRRRRR\"}",
         255, 255, {&layout}},
    };
    for (const auto &s : seeds) {
        bytes out;
        // An empty text is stored as length 0, which the target takes as no config file at all.
        // For the two menu bytes, 255 leaves the switch position unset.
        append_u16(&out, static_cast<uint16_t>(s.json.size()));
        append_text(&out, s.json);
        out.push_back(s.menu_x);
        out.push_back(s.menu_y);
        // The maps follow without separators and are remapped in turn without a reset in between,
        // so a switch that goes away and comes back in layout, menu, layout acts on state left by
        // earlier frames.
        for (const character_map *map : s.frames)
            out.insert(out.end(), reinterpret_cast<const uint8_t *>(map->cells),
                       reinterpret_cast<const uint8_t *>(map->cells) + CHARACTER_MAP_BYTES);
        seed("fakehd_remap", s.name, out);
    }
}

// The whole input is the config text, with no header. The target also looks up the text between
// the first two quotes as a key, so the seeds with every key and with wrong types look up
// fast_serial once more, while "42" has no such key.
void config_store_seeds() {
    struct {
        const char *name;
        const char *json;
    } seeds[] = {
        {"every_key",
         "{\"fast_serial\": true, \"cache_serial\": true, \"compress_osd\": true, \"disable_betaflight_hd\": false,\n"
         " \"osd_update_rate_hz\": 10, \"show_au_data\": true, \"show_au_data_product_raw\": false,\n"
         " \"show_au_data_modem_part1_raw\": false, \"show_au_data_modem_part2_raw\": false, \"show_waiting\": true,\n"
         " \"hide_diagnostics\": false, \"fakehd_enable\": true, \"fakehd_layout_debug\": false,\n"
         " \"fakehd_hide_menu_switch\": true, \"fakehd_lock_center\": false, \"fakehd_menu_switch\": 4,\n"
         " \"fakehd_rows\": \"WWWWWWCCWWWWWWWD\", \"fakehd_columns\": \"S\", \"rec_enabled\": true,\n"
         " \"rec_pb_enabled\": true}\n"},
        {"wrong_types",
         "{\"fast_serial\": \"true\", \"cache_serial\": 1, \"osd_update_rate_hz\": 2.9, \"fakehd_menu_switch\": -2.9,\n"
         " \"show_waiting\": null, \"fakehd_rows\": 12, \"fakehd_columns\": [\"S\"], \"rec_enabled\": {}}"},
        {"large_numbers",
         "{\"osd_update_rate_hz\": 1e300, \"fakehd_menu_switch\": -1e300, \"compress_osd\": true,\n"
         " \"fakehd_enable\": 18446744073709551615, \"rec_pb_enabled\": -9223372036854775808}"},
        {"array_top_level", "[{\"fast_serial\": true}]"},
        {"number_top_level", "42"},
        {"escapes_and_nesting",
         "{\"fakehd_rows\": \"\\u0000LC\\u00e9\", \"fakehd_columns\": \"\", \"x\": {\"y\": [1, 2, {\"z\": null}]},\n"
         " \"fakehd_enable\": true, \"fakehd_enable\": false}"},
        {"empty_object", "{}"},
    };
    for (const auto &s : seeds) {
        bytes out;
        // The text is a C string, so a raw zero byte would end the seed early; the zero in the
        // escapes seed is therefore spelled as a JSON escape.
        append_text(&out, s.json);
        seed("config_store", s.name, out);
    }
}

void fonts_dictionary_seeds() {
    bytes pattern;
    // 64 bytes from 3 to 255 in steps of 4; the target repeats them to fill a font file, so the
    // seeds stay small.
    for (int i = 0; i < 64; ++i) pattern.push_back(static_cast<uint8_t>(i * 4 + 3));
    // The choice byte is put together from its bit fields: 0x01 | 2 << 2 | 1 << 5 is 0x29, HD page
    // 0 of variant 2 under the second prefix. A kind of 0x80 is the exact size plus the variant
    // change, and 9 keeps the content at its own length.
    struct {
        const char *name;
        uint8_t choice;
        uint8_t kind;
        bytes content;
    } seeds[] = {
        {"sd_page0_exact", 0x00, 0x80, pattern},
        {"hd_page1_one_short", 0x03, 1, pattern},
        {"hd_inav_second_prefix", 0x01 | 2 << 2 | 1 << 5, 0x80, pattern},
        {"hd_page0_exact", 0x01, 0, pattern},
        {"sd_ultra_page1_link", 0x02 | 4 << 2 | 2 << 5, 4, pattern},
        {"hd_one_over", 0x01, 2, pattern},
        {"hd_directory", 0x01 | 1 << 5, 3, {}},
        {"dictionary_sample", 0x80, 9, fuzz_sample_dictionary()},
        {"dictionary_directory", 0x80, 3, {}},
        {"dictionary_empty", 0x80, 5, {}},
        {"dictionary_link", 0x80, 4, pattern},
    };
    for (const auto &s : seeds) {
        bytes out = {s.choice, s.kind};
        append(&out, s.content);
        seed("fonts_dictionary", s.name, out);
    }
}

// Relay input: chunks of at most 63 bytes from one side, the head byte
// saying which side and whether the clock moves on first.
void append_chunks(bytes *out, const bytes &stream, bool from_pty, bool advance_clock = false) {
    // A stream of 100 bytes from the pty with the clock advanced gives the heads 0xFF (63 bytes,
    // both flags) and 0xA5 (37 bytes, pty only), so the clock moves once per call. An empty stream
    // adds nothing.
    for (size_t at = 0; at < stream.size(); at += 63) {
        size_t length = stream.size() - at < 63 ? stream.size() - at : 63;
        uint8_t head = static_cast<uint8_t>(length | (from_pty ? 0x80 : 0) | (advance_clock && at == 0 ? 0x40 : 0));
        out->push_back(head);
        out->insert(out->end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + length));
    }
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &part : parts) append(&out, part);
    return out;
}

// Replies and screens arrive from the flight controller side and requests from the pty, so the
// order of the append_chunks calls is the order of the conversation.
void relay_routing_seeds() {
    const bytes variant_btfl = frame(MSP_FC_VARIANT, {'B', 'T', 'F', 'L'});
    const bytes api_46 = frame(MSP_API_VERSION, {0, 1, 46});
    // Column 70 lies beyond even a 60 column screen, so "OUT" has no cell to land in.
    const bytes screen = concat({dp_clear(), dp_write(1, 2, 0, "BATT"), dp_write(20, 70, 0, "OUT"), dp_draw()});
    const bytes status_reply = frame(MSP_STATUS, {1, 2, 3, 4, 5});
    // Two channels, each 0xDC + 5 * 256 = 1500.
    const bytes rc_reply = frame(MSP_RC, {0xDC, 0x05, 0xDC, 0x05});
    const bytes rc_request = frame(MSP_RC, {}, MSP_DIRECTION_REQUEST);
    const bytes status_request = frame(MSP_STATUS, {}, MSP_DIRECTION_REQUEST);

    bytes passthrough = {0};
    append_chunks(&passthrough, concat({variant_btfl, api_46, screen, status_reply}), false);
    append_chunks(&passthrough, rc_request, true);
    seed("relay_routing", "betaflight_switch_and_batch", passthrough);

    bytes cached = {1};
    // The first request comes before any reply exists; the pair after the reply asks again for
    // something already answered.
    append_chunks(&cached, rc_request, true);
    append_chunks(&cached, rc_reply, false);
    append_chunks(&cached, concat({rc_request, rc_request}), true);
    append_chunks(&cached, status_request, true);
    append_chunks(&cached, status_reply, false);
    append_chunks(&cached, status_request, true);
    // The same request is repeated after the clock has moved on, and a new reply follows, so the
    // age of the stored one comes into play.
    append_chunks(&cached, status_request, true, true);
    append_chunks(&cached, status_reply, false);
    seed("relay_routing", "reply_cache", cached);

    bytes compressed = {2};
    // Variant and API version come after the screens here, while the seeds around this one send
    // them first.
    append_chunks(&compressed, concat({dp_options(0, 2), dp_write(3, 4, 1, "HD"), dp_draw(), dp_clear(),
                                       dp_write(0, 59, 0, "ZZ"), dp_draw(), variant_btfl, api_46}),
                  false);
    seed("relay_routing", "compressed_osd", compressed);

    bytes no_hd = {4};
    append_chunks(&no_hd, concat({variant_btfl, frame(MSP_API_VERSION, {0, 1, 47}), screen}), false);
    seed("relay_routing", "betaflight_hd_disabled", no_hd);

    bytes exhausted = {0};
    bytes long_write = {MSP_DP_WRITE_STRING, 0, 0, 0};
    while (long_write.size() < 255) long_write.push_back('W');
    bytes many;
    // 33 writes of 255 payload bytes put 8415 bytes in front of the only draw, far more than any
    // other seed collects before drawing.
    for (int i = 0; i < 33; ++i) append(&many, dp(long_write));
    append(&many, dp_draw());
    append_chunks(&exhausted, many, false);
    seed("relay_routing", "batch_exhausted", exhausted);
}

// One event of the OSD loop target: selector, 16-bit length, bytes.
void append_event(bytes *out, uint8_t selector, const bytes &datagram = {}) {
    // Even an empty datagram takes three bytes, selector and length 0, so the events after it stay
    // aligned. The length field limits a datagram to 65535 bytes.
    out->push_back(selector);
    append_u16(out, static_cast<uint16_t>(datagram.size()));
    append(out, datagram);
}

void osd_loop_seeds() {
    // The low two bits select a port or a request, and ENABLE and TICK are added as flags: REQUEST
    // | ENABLE | TICK is 15, and port 7654 with a tick is just 8.
    constexpr uint8_t PORT_7654 = 0, PORT_7655 = 1, PORT_7656 = 2, REQUEST = 3, ENABLE = 4, TICK = 8;
    const bytes screen = concat({dp_clear(), dp_write(2, 3, 0, "BATT 16.4V"), dp_write(14, 10, 0, "\x04"), dp_draw()});
    // The clear frame takes 7 bytes, so a cut at 11 falls inside the header of the write that
    // follows. The text only appears if the parser keeps its state from one datagram to the next.
    const bytes first_half(screen.begin(), screen.begin() + 11), second_half(screen.begin() + 11, screen.end());

    bytes mixed = {0x1E};
    append_event(&mixed, PORT_7655, air_status_datagram(45, 800, "INAV"));
    append_event(&mixed, PORT_7654, first_half);
    append_event(&mixed, PORT_7654 | TICK, second_half);
    append_event(&mixed, PORT_7656, compressed_frame(typical_map(50, 18), 1, true));
    append_event(&mixed, REQUEST);
    append_event(&mixed, PORT_7654, screen);
    append_event(&mixed, REQUEST | ENABLE | TICK);
    append_event(&mixed, PORT_7654, concat({dp_options(0, 3), dp_write(21, 59, 0, "E"), dp_draw()}));
    seed("osd_loop", "all_ports_and_requests", mixed);

    bytes fakehd = {0x01};
    append_event(&fakehd, PORT_7654, screen);
    append_event(&fakehd, PORT_7655, air_status_datagram(30, 700, "BTFL"));
    // An SD map and an HD map arrive between ordinary screens, so the screen after each one meets
    // the mode that the compressed frame left behind.
    append_event(&fakehd, PORT_7656, compressed_frame(typical_map(30, 16), 0, false));
    append_event(&fakehd, PORT_7654, screen);
    append_event(&fakehd, PORT_7656 | TICK, compressed_frame(typical_map(60, 22), 3, false));
    append_event(&fakehd, PORT_7654, screen);
    seed("osd_loop", "fakehd_then_hd_frames", fakehd);

    bytes odd = {0x14};
    bytes wrong_format = compressed_frame(typical_map(30, 15), 0, false);
    // Only the low byte of the format changes; the LZ4 block stays valid, so nothing but the
    // format check can turn this frame away.
    wrong_format[0] = 2;
    append_event(&odd, PORT_7656, wrong_format);
    // Six bytes end before the variant, and the next datagram is full length with a variant of
    // zeros.
    append_event(&odd, PORT_7655 | TICK, bytes{45, 0, 255, 255, 32, 3});
    append_event(&odd, PORT_7655, air_status_datagram(40, 640, "\0\0\0\0"));
    append_event(&odd, PORT_7654 | TICK, screen);
    append_event(&odd, PORT_7654, {});
    seed("osd_loop", "odd_datagrams", odd);
}

}  // namespace

int main(int argc, char **argv) {
    // Asking for help exits with 0 and a wrong number of arguments with 2; both print the usage
    // and write no seeds.
    if (argc != 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        printf("usage: fuzz_make_corpus <folder>\nWrites the seed inputs of every fuzz target into <folder>/<target>/.\n");
        return argc == 2 ? 0 : 2;
    }
    // Must come before the calls below, which build their paths from it. The scratch root is never
    // touched here, so the seeds stay when the program ends.
    corpus_folder = argv[1];
    msp_displayport_seeds();
    air_status_seeds();
    compressed_osd_seeds();
    osd_playback_seeds();
    fakehd_remap_seeds();
    config_store_seeds();
    fonts_dictionary_seeds();
    relay_routing_seeds();
    osd_loop_seeds();
    return 0;
}
