// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing OSD positions over MSP.
#include "tools/preview/editor_fc.h"

#include "common/byte_order.h"
#include "common/msp.h"
#include "common/msp_v2.h"

namespace {

constexpr int EEPROM_TIMEOUT_MS = 3000;  // storing the settings takes the FC a while

// The canvas INAV lays out for its DisplayPort resolution.
void inav_canvas(int resolution, editor_fc *fc) {
    // Any value without a case of its own, negative ones included, gets the SD canvas.
    switch (resolution) {
    case 1: fc->columns = 50, fc->rows = 18; break;
    case 2: fc->columns = 60, fc->rows = 22; break;
    case 3: fc->columns = 53, fc->rows = 20; break;
    default: fc->columns = 30, fc->rows = 16; break;
    }
    // A negative resolution means that none was seen, and the text says so, as the size is then an
    // assumption.
    fc->canvas_source = resolution < 0 ? "no DisplayPort options seen: SD 30 x 16" : "DisplayPort resolution " + std::to_string(resolution);
}

// Both parts are compared as whole numbers later, so "1.46" gives 1 and 46, not a fraction.
// Without a dot the outputs are left alone.
bool parse_api(const std::string &api, int *major, int *minor) {
    size_t dot = api.find('.');
    if (dot == std::string::npos) return false;
    *major = atoi(api.substr(0, dot).c_str());
    *minor = atoi(api.substr(dot + 1).c_str());
    return true;
}

}  // namespace

// Fails only when the positions are incomplete. The profile fields behind them are optional: if
// they cannot be made out, the result is still true with profile 1 of 1.
bool editor_parse_osd_config(const std::vector<uint8_t> &payload, std::vector<uint16_t> *positions, int *profile_count,
                             int *profile) {
    if (payload.size() < 10) return false;
    const size_t count = payload[7];
    // The count comes from the reply itself, so the length has to cover it before the words from
    // offset 10 on are read: 60 elements need 130 bytes.
    if (payload.size() < 10 + 2 * count) return false;
    positions->clear();
    for (size_t i = 0; i < count; i++) positions->push_back(get_le16(&payload[10 + 2 * i]));
    *profile_count = 1;
    *profile = 1;
    // After the positions: stats (count + bytes), timers (count + words),
    // warnings (word, count, long), then profile count and selected profile.
    // Betaflight 2025.12 sends one more word before the stats; try both and
    // take the one that parses to sane counts.
    for (size_t start : {10 + 2 * count, 12 + 2 * count}) {
        // Each step below checks the length before it reads, and gives up on this start as soon as
        // a count is out of range. With 60 elements the two starts are 130 and 132.
        size_t at = start;
        if (at >= payload.size()) continue;
        size_t stats = payload[at];
        at += 1 + stats;
        if (stats > 64 || at >= payload.size()) continue;
        size_t timers = payload[at];
        at += 1 + 2 * timers;
        // The 7 bytes are the warnings word (2), the count (1) and the long (4), which puts the
        // count at offset 2.
        if (timers > 8 || at + 7 > payload.size()) continue;
        size_t warnings = payload[at + 2];
        at += 7;
        if (warnings > 64 || at + 2 > payload.size()) continue;
        int count_of_profiles = payload[at], selected = payload[at + 1];
        // The selected profile counts from 1, so it may equal the number of profiles but not be 0.
        if (count_of_profiles < 1 || count_of_profiles > 3 || selected < 1 || selected > count_of_profiles) continue;
        *profile_count = count_of_profiles;
        *profile = selected;
        // The first start that parses wins, so the form without the extra word is preferred when
        // both would pass.
        break;
    }
    return true;
}

// Finds out what the later calls rely on: firmware, version, counts, canvas and the table of
// names. The order matters, as the version and the element count choose the table. identified is
// set only at the very end, so a failure halfway does not pass for a known flight controller.
bool editor_identify(editor_link *link, const std::string &variant, const std::string &api, int fc_resolution,
                     editor_fc *fc, std::string *error) {
    *fc = editor_fc{};
    fc->variant = variant;
    fc->api = api;
    if (variant.empty() || api.empty()) return *error = "the relay has not learnt the flight controller's variant and API yet", false;
    parse_api(api, &fc->api_major, &fc->api_minor);
    // ArduPilot is still read through MSP_OSD_CONFIG like Betaflight; read_only makes
    // editor_check_place refuse each position with this reason.
    if (variant == "ARDU") {
        fc->read_only = true;
        fc->read_only_reason = "ArduPilot acknowledges OSD layout writes over MSP without applying them: its layout is "
                               "shown read-only. Place elements with ArduPilot's own OSD parameters.";
    } else if (variant == "INAV") {
        fc->firmware = osd_firmware::inav;
    } else if (variant != "BTFL") {
        return *error = "no layout editing for variant " + variant + " (Betaflight, INAV and ArduPilot are known)", false;
    }
    editor_reply version = editor_link_v1(link, MSP_FC_VERSION, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
    if (!version.ok) return *error = "MSP_FC_VERSION: " + version.error, false;
    fc->version = editor_parse_fc_version(version.payload.data(), static_cast<int>(version.payload.size()));
    if (fc->firmware == osd_firmware::inav) {
        // This message has three request forms here: empty asks for the counts, one byte for a
        // whole layout, and a layout byte with an item word for a single element.
        editor_reply counts = editor_link_v2(link, MSP2_INAV_OSD_LAYOUTS, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
        if (!counts.ok || counts.payload.size() < 2)
            return *error = "MSP2_INAV_OSD_LAYOUTS: " + (counts.ok ? std::string("reply too short") : counts.error), false;
        fc->layout_count = counts.payload[0];
        // 9.0 sends the item count in one byte; a longer reply carries it as a word.
        fc->element_count = counts.payload.size() >= 3 ? get_le16(&counts.payload[1]) : counts.payload[1];
        // The count sizes the raw table and the number of requests in editor_read_all, so an
        // implausible one stops here.
        if (fc->layout_count < 1 || fc->layout_count > 8) return *error = "INAV reports " + std::to_string(fc->layout_count) + " layouts", false;
        inav_canvas(fc_resolution, fc);
    } else {
        // Only the number of positions and the profile are kept; the positions themselves are
        // fetched by editor_read_all.
        editor_reply config = editor_link_v1(link, MSP_OSD_CONFIG, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
        std::vector<uint16_t> positions;
        if (!config.ok || !editor_parse_osd_config(config.payload, &positions, &fc->profile_count, &fc->profile))
            return *error = "MSP_OSD_CONFIG: " + (config.ok ? std::string("reply too short") : config.error), false;
        fc->element_count = static_cast<int>(positions.size());
        // Positions from MSP_OSD_CONFIG form a single set, handled as layout 0.
        fc->layout_count = 1;
        if (fc->read_only) {
            fc->columns = 30, fc->rows = 16, fc->canvas_source = "ArduPilot: SD 30 x 16 assumed";
        } else {
            editor_reply canvas = editor_link_v1(link, MSP_OSD_CANVAS, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
            // A missing, short or zero-sized answer is not an error: it falls back to the SD
            // canvas, and canvas_source tells which of the two applied.
            if (canvas.ok && canvas.payload.size() >= 2 && canvas.payload[0] > 0 && canvas.payload[1] > 0) {
                fc->columns = canvas.payload[0];
                fc->rows = canvas.payload[1];
                fc->canvas_source = "MSP_OSD_CANVAS";
            } else {
                // Before MSP_OSD_CANVAS: the SD canvas.
                fc->columns = 30, fc->rows = 16, fc->canvas_source = "no MSP_OSD_CANVAS reply: SD 30 x 16";
            }
        }
    }
    fc->table = editor_choose_table(fc->firmware, fc->version, fc->element_count);
    if (fc->variant == "ARDU") {
        // Betaflight's table does not name ArduPilot's elements.
        fc->table = editor_table{};
        // names and earlier get one entry per element, so that both can be indexed by the
        // element's number.
        for (int i = 0; i < fc->element_count; i++) {
            fc->table.names.push_back("element " + std::to_string(i));
            fc->table.earlier.push_back("");
        }
        fc->table.note = "ArduPilot's elements are shown by index.";
    }
    fc->identified = true;
    return true;
}

// Reads one position afresh from the flight controller, not from fc.raw. INAV can be asked for a
// single element; otherwise the whole configuration is fetched and one word picked from it, and
// layout is not used.
bool editor_read_one(editor_link *link, const editor_fc &fc, int layout, int index, uint16_t *raw, std::string *error) {
    if (fc.firmware == osd_firmware::inav) {
        // The item goes as a little-endian word: element 260 is sent as 4, 1.
        std::vector<uint8_t> request = {static_cast<uint8_t>(layout), static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
        editor_reply reply = editor_link_v2(link, MSP2_INAV_OSD_LAYOUTS, request, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
        if (!reply.ok || reply.payload.size() < 2)
            return *error = "reading element " + std::to_string(index) + ": " + (reply.ok ? "reply too short" : reply.error), false;
        *raw = get_le16(reply.payload.data());
        return true;
    }
    editor_reply reply = editor_link_v1(link, MSP_OSD_CONFIG, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
    std::vector<uint16_t> positions;
    int count = 0, profile = 0;
    if (!reply.ok || !editor_parse_osd_config(reply.payload, &positions, &count, &profile) ||
        index >= static_cast<int>(positions.size()))
        return *error = "MSP_OSD_CONFIG: " + (reply.ok ? std::string("no such element in the reply") : reply.error), false;
    *raw = positions[static_cast<size_t>(index)];
    return true;
}

// Needs the counts from editor_identify. read is cleared first and set only once everything has
// arrived, so after a failure editor_check_place refuses to place anything on a half-filled table.
bool editor_read_all(editor_link *link, editor_fc *fc, std::string *error, void (*progress)(int, int)) {
    fc->read = false;
    fc->raw.assign(static_cast<size_t>(fc->layout_count), std::vector<uint16_t>(static_cast<size_t>(fc->element_count), 0));
    // One reply holds everything here, so progress is not called. The profile is refreshed along
    // with the positions.
    if (fc->firmware == osd_firmware::betaflight) {
        editor_reply reply = editor_link_v1(link, MSP_OSD_CONFIG, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
        std::vector<uint16_t> positions;
        if (!reply.ok || !editor_parse_osd_config(reply.payload, &positions, &fc->profile_count, &fc->profile))
            return *error = "MSP_OSD_CONFIG: " + (reply.ok ? std::string("reply too short") : reply.error), false;
        // The table of names was chosen for the old count, so positions of another number could be
        // shown under the wrong names.
        if (static_cast<int>(positions.size()) != fc->element_count)
            return *error = "the element count changed: read the layout again", false;
        fc->raw[0] = positions;
        fc->read = true;
        return true;
    }
    const int total = fc->layout_count * fc->element_count;
    int done = 0;
    for (int layout = 0; layout < fc->layout_count; layout++) {
        // A whole layout in one reply only where it fits an MSP v1 frame.
        if (2 * fc->element_count <= MSP_V2_IN_V1_MAX_PAYLOAD) {
            editor_reply reply = editor_link_v2(link, MSP2_INAV_OSD_LAYOUTS, {static_cast<uint8_t>(layout)}, EDITOR_TIMEOUT_MS,
                                                EDITOR_ATTEMPTS);
            // Only a reply with exactly two bytes per element is taken. Anything else, a failed
            // request included, is no error yet: the layout is then read element by element below.
            if (reply.ok && static_cast<int>(reply.payload.size()) == 2 * fc->element_count) {
                for (int i = 0; i < fc->element_count; i++)
                    fc->raw[static_cast<size_t>(layout)][static_cast<size_t>(i)] = get_le16(&reply.payload[static_cast<size_t>(2 * i)]);
                done += fc->element_count;
                if (progress != nullptr) progress(done, total);
                continue;
            }
        }
        for (int i = 0; i < fc->element_count; i++) {
            // Puts the layout in front of the reason that editor_read_one has left in *error.
            if (!editor_read_one(link, *fc, layout, i, &fc->raw[static_cast<size_t>(layout)][static_cast<size_t>(i)], error))
                return *error = "layout " + std::to_string(layout) + ", " + *error, false;
            // Reports whenever done reaches a multiple of 16, not for each request. done serves
            // only these reports, so it need not advance without a callback.
            if (progress != nullptr && ++done % 16 == 0) progress(done, total);
        }
    }
    fc->read = true;
    return true;
}

// Asks for the status message of the firmware at hand and leaves the decoding to the matching
// osd_flags function. True means that *flags holds a valid answer.
bool editor_read_flags(editor_link *link, const editor_fc &fc, osd_fc_flags *flags, std::string *error) {
    editor_reply reply = fc.firmware == osd_firmware::inav
                             ? editor_link_v2(link, MSP2_INAV_STATUS, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS)
                             : editor_link_v1(link, MSP_STATUS_EX, {}, EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
    if (!reply.ok) return *error = "cannot read whether the flight controller is armed: " + reply.error, false;
    const int size = static_cast<int>(reply.payload.size());
    *flags = fc.firmware == osd_firmware::inav ? osd_flags_inav(reply.payload.data(), size)
                                               : osd_flags_betaflight(reply.payload.data(), size);
    // A short reply must not be taken for "not armed", so it is reported as a failure.
    if (!flags->valid) return *error = "the flight controller's status reply is too short to say whether it is armed", false;
    return true;
}

// Returns an empty string when the position may be sent, otherwise the reason for the user. It
// sends nothing itself, and the state of fc is tested first because the counts and the canvas mean
// nothing before a complete read.
std::string editor_check_place(const editor_fc &fc, int layout, int index, int column, int row) {
    if (!fc.identified || !fc.read) return "the layout has not been read";
    if (fc.read_only) return fc.read_only_reason;
    if (layout < 0 || layout >= fc.layout_count)
        return "layout " + std::to_string(layout) + " does not exist (the flight controller has " + std::to_string(fc.layout_count) + ")";
    if (index < 0 || index >= fc.element_count)
        return "element " + std::to_string(index) + " does not exist (the flight controller has " + std::to_string(fc.element_count) + ")";
    // Betaflight's index is one byte, and 0xFF / 0xFE address other settings.
    if (fc.firmware == osd_firmware::betaflight && index >= 0xFE) return "element index " + std::to_string(index) + " is not a position";
    // Reading takes a word for the item but writing only a byte, so an element above 255 can be
    // shown but not moved: 260 would go out as 4 and move another element.
    if (fc.firmware == osd_firmware::inav && index > 0xFF) return "INAV's write message has one byte for the item";
    // API 1.45 and later, or any higher major version: 1.44 gives false, 1.46 and 2.0 give true.
    const bool hd_columns = fc.api_major > 1 || (fc.api_major == 1 && fc.api_minor >= 45);
    osd_cell limit = osd_position_limit(fc.firmware, hd_columns);
    // What the position word can encode and what the canvas shows are separate limits. This one is
    // inclusive, while the canvas size below is not: on 30 x 16 the last column is 29.
    if (column < 0 || row < 0 || column > limit.column || row > limit.row)
        return "column " + std::to_string(column) + ", row " + std::to_string(row) + " cannot be encoded (at most column " +
               std::to_string(limit.column) + ", row " + std::to_string(limit.row) + ")";
    if (column >= fc.columns || row >= fc.rows)
        return "column " + std::to_string(column) + ", row " + std::to_string(row) + " is outside the flight controller's " +
               std::to_string(fc.columns) + " x " + std::to_string(fc.rows) + " canvas";
    return "";
}

// Sends the word as given and checks neither place nor index, so editor_check_place has to come
// first. True means that the link got a good reply; reading the element back with editor_read_one
// shows what the flight controller holds.
bool editor_send_position(editor_link *link, const editor_fc &fc, int layout, int index, uint16_t raw, std::string *error) {
    editor_reply reply;
    if (fc.firmware == osd_firmware::inav) {
        // Layout, item, then the position with its low byte first: raw 0x0862 goes out as 0x62,
        // 0x08.
        reply = editor_link_v2(link, MSP2_INAV_OSD_SET_LAYOUT_ITEM,
                               {static_cast<uint8_t>(layout), static_cast<uint8_t>(index), static_cast<uint8_t>(raw),
                                static_cast<uint8_t>(raw >> 8)},
                               EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
    } else {
        // The same without a layout byte, so layout has no effect here. The index must stay below
        // 0xFE, which editor_check_place ensures.
        reply = editor_link_v1(link, MSP_SET_OSD_CONFIG,
                               {static_cast<uint8_t>(index), static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)},
                               EDITOR_TIMEOUT_MS, EDITOR_ATTEMPTS);
    }
    if (!reply.ok) return *error = reply.error, false;
    return true;
}

// Positions sent before are lost at a restart unless this follows them. One call stores them all,
// so it belongs after the last position and not after each one.
bool editor_send_save(editor_link *link, std::string *error) {
    // Uses its own longer timeout and just 2 attempts, as each of them may take up to
    // EEPROM_TIMEOUT_MS.
    editor_reply reply = editor_link_v1(link, MSP_EEPROM_WRITE, {}, EEPROM_TIMEOUT_MS, 2);
    if (!reply.ok) return *error = reply.error, false;
    return true;
}
