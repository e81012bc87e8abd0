// SPDX-License-Identifier: GPL-3.0-or-later
// The flight controller's OSD layout as the editor reads and writes it over
// MSP: who it is (variant and MSP API as the relay learnt them, the firmware
// version it asks for itself), its element table, canvas and every position
// word of every layout; the checks that come before any write; one write
// with its read-back; the save.
//
// Betaflight: MSP_OSD_CONFIG / MSP_SET_OSD_CONFIG, one layout whose words
// carry the three OSD profiles. INAV: MSP2_INAV_OSD_LAYOUTS /
// MSP2_INAV_OSD_SET_LAYOUT_ITEM inside command 255, four layouts, read item
// by item when a whole layout does not fit an MSP v1 reply. ArduPilot:
// read-only (it acknowledges writes and applies none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/osd_position.h"
#include "tools/preview/editor_link.h"
#include "tools/preview/editor_tables.h"

constexpr int EDITOR_TIMEOUT_MS = 1000;  // per attempt; Betaflight stalls for hundreds of ms under load
constexpr int EDITOR_ATTEMPTS = 3;

struct editor_fc {
    bool identified = false;
    std::string variant;  // "BTFL", "INAV", "ARDU"
    osd_firmware firmware = osd_firmware::betaflight;
    bool read_only = false;
    std::string read_only_reason;
    std::string api;  // "1.47"
    int api_major = 0, api_minor = 0;
    editor_version version;
    editor_table table;
    int element_count = 0;
    int layout_count = 1;  // INAV 4
    int profile = 1;       // Betaflight's selected OSD profile (1 to 3)
    int profile_count = 1;
    int columns = 30, rows = 16;  // the flight controller's canvas
    std::string canvas_source;    // how the canvas was learnt, for the page
    std::vector<std::vector<uint16_t>> raw;  // [layout][element]
    bool read = false;                       // raw holds every position
};

// Identifies the flight controller whose variant and API version the relay
// learnt (the editor never asks for them: the relay takes those replies for
// itself). fc_resolution is its DisplayPort options resolution (-1: none).
bool editor_identify(editor_link *link, const std::string &variant, const std::string &api, int fc_resolution,
                     editor_fc *fc, std::string *error);
// Reads every position of every layout into fc->raw. progress (may be null)
// gets done and total requests.
bool editor_read_all(editor_link *link, editor_fc *fc, std::string *error,
                     void (*progress)(int done, int total) = nullptr);
// Reads one position word.
bool editor_read_one(editor_link *link, const editor_fc &fc, int layout, int index, uint16_t *raw, std::string *error);
// What the flight controller says about writing now.
bool editor_read_flags(editor_link *link, const editor_fc &fc, osd_fc_flags *flags, std::string *error);
// "" when a write of (column, row) to element index of layout may be sent;
// else why not. Checks the element count, the layout count, the canvas and
// the encoding (INAV checks none of them itself).
std::string editor_check_place(const editor_fc &fc, int layout, int index, int column, int row);
// Sends one position word. The reply only says that a frame came back; the
// caller reads the position back to know whether it holds.
bool editor_send_position(editor_link *link, const editor_fc &fc, int layout, int index, uint16_t raw, std::string *error);
// MSP_EEPROM_WRITE.
bool editor_send_save(editor_link *link, std::string *error);

// The words of Betaflight's MSP_OSD_CONFIG reply: element count at byte 7,
// positions from byte 10, the OSD profile count and the selected profile
// after the stats, timers and warnings. False when the reply is too short.
bool editor_parse_osd_config(const std::vector<uint8_t> &payload, std::vector<uint16_t> *positions, int *profile_count,
                             int *profile);
