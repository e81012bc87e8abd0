// SPDX-License-Identifier: GPL-3.0-or-later
// MSP v1 framing: a byte-at-a-time parser, frame builders, and the decoder of
// the DisplayPort command into a table of display callbacks. Shared by the
// relay (serial and pseudo-terminal streams) and the overlay library (UDP 7654).
#pragma once

#include <cstdint>

#include "common/export.h"

// MSP commands the system uses.
constexpr uint8_t MSP_API_VERSION = 1;      // out: API version (payload byte 2 = minor)
constexpr uint8_t MSP_FC_VARIANT = 2;       // out: four-letter firmware identifier
constexpr uint8_t MSP_FC_VERSION = 3;       // out: firmware version major, minor, patch (read-only)
constexpr uint8_t MSP_STATUS = 101;         // out: flight controller status (cache expires)
constexpr uint8_t MSP_RC = 105;             // out: RC channels
constexpr uint8_t MSP_ANALOG = 110;         // out: analog readings (cache expires)
constexpr uint8_t MSP_BATTERY_STATE = 130;  // out: battery state (cache expires)
constexpr uint8_t MSP_DISPLAYPORT = 182;    // out: OSD as character grid updates
constexpr uint8_t MSP_SET_OSD_CANVAS = 188; // in: columns, rows of the OSD canvas

// OSD element positions (the preview's layout editor and fc_sim).
constexpr uint8_t MSP_OSD_CONFIG = 84;       // out: Betaflight's OSD settings, element positions from byte 10
constexpr uint8_t MSP_SET_OSD_CONFIG = 85;   // in: element index u8, position u16 (index 0xFF/0xFE: other settings)
constexpr uint8_t MSP_STATUS_EX = 150;       // out: Betaflight flight modes, arming-disable flags
constexpr uint8_t MSP_OSD_CANVAS = 189;      // out: columns, rows of the OSD canvas
constexpr uint8_t MSP_EEPROM_WRITE = 250;    // in: store the settings held in RAM
constexpr uint8_t MSP_REBOOT = 68;           // in: restart the flight controller
constexpr uint8_t MSP_FIRST_ACTION = 200;    // requests from here up to 254 set or do something
constexpr uint8_t MSP_V2_IN_V1 = 255;        // carries an MSP v2 message inside an MSP v1 frame
constexpr uint16_t MSP2_INAV_STATUS = 0x2000;              // out: INAV's arming flags
constexpr uint16_t MSP2_INAV_OSD_LAYOUTS = 0x2012;         // out: counts; a layout; or one item
constexpr uint16_t MSP2_INAV_OSD_SET_LAYOUT_ITEM = 0x2013; // in: layout u8, item u8, position u16

// DisplayPort subcommands, payload byte 0 of command 182.
constexpr uint8_t MSP_DP_HEARTBEAT = 0;
constexpr uint8_t MSP_DP_RELEASE = 1;
constexpr uint8_t MSP_DP_CLEAR_SCREEN = 2;
constexpr uint8_t MSP_DP_WRITE_STRING = 3;  // row, column, attribute, characters
constexpr uint8_t MSP_DP_DRAW_SCREEN = 4;
constexpr uint8_t MSP_DP_OPTIONS = 5;       // font index, resolution

// Resolution values of the options message (payload byte 2), also carried by
// compressed frames. Any value other than these three selects the SD grid.
constexpr uint8_t MSP_DP_RESOLUTION_SD = 0;
constexpr uint8_t MSP_DP_RESOLUTION_50X18 = 1;
constexpr uint8_t MSP_DP_RESOLUTION_50X18_ALT = 2;  // the 50 x 18 grid as 1; INAV's 60 x 22 canvas
constexpr uint8_t MSP_DP_RESOLUTION_HD = 3;         // the 60 x 22 grid

// True for a value that chooses no grid of its own (the SD default); takes the
// wider fields of compressed frames too.
constexpr bool msp_dp_resolution_is_default(uint32_t resolution) {
    return resolution < MSP_DP_RESOLUTION_50X18 || resolution > MSP_DP_RESOLUTION_HD;
}

// The grid a flight controller lays out for the SD resolution: 30 x 16.
constexpr int MSP_DP_SD_COLUMNS = 30;
constexpr int MSP_DP_SD_ROWS = 16;

// msp_message.direction values.
constexpr uint32_t MSP_DIRECTION_REPLY = 0;    // ">" from the flight controller
constexpr uint32_t MSP_DIRECTION_REQUEST = 1;  // "<" towards the flight controller

// Results of msp_process_data.
constexpr int MSP_BYTE_TAKEN = 0;
constexpr int MSP_BYTE_REJECTED = 1;
constexpr int MSP_CHECKSUM_MISMATCH = 3;

enum msp_state_t : uint32_t {
    MSP_IDLE = 0,
    MSP_GOT_DOLLAR = 1,
    MSP_GOT_M = 2,
    MSP_GOT_DIRECTION = 3,
    MSP_GOT_SIZE = 4,
    MSP_IN_PAYLOAD = 5,
    MSP_WANT_CHECKSUM = 6,
};

struct msp_message {
    uint8_t checksum;
    uint8_t cmd;
    uint8_t size;
    uint32_t direction;
    uint8_t payload[256];
};

typedef void (*msp_msg_callback)(msp_message *message);

// Create zero-filled, then set callback. The message record is zeroed after
// every delivered frame; the write-string decoder relies on that.
struct msp_parser {
    msp_msg_callback callback;
    uint32_t state;
    uint8_t payload_index;
    msp_message message;
};

// Any slot may be null: that subcommand is then ignored.
struct displayport_handlers {
    void (*write_character)(uint8_t column, uint8_t row, uint16_t code);
    void (*clear_screen)();
    void (*draw_complete)();
    void (*set_options)(uint8_t font, uint8_t resolution);
};

constexpr int MSP_FRAME_OVERHEAD = 6;  // "$M", direction, size, command, checksum
constexpr int MSP_MAX_FRAME = 255 + MSP_FRAME_OVERHEAD;

// Advances the parser by one byte. Returns 0 when the byte was taken (also for
// the byte completing a valid frame, after the callback ran), 1 when it cannot
// start or continue a frame, 3 on a checksum mismatch (frame dropped).
VARNEL_EXPORT int msp_process_data(msp_parser *parser, uint8_t byte);

// Writes the size+6 byte frame into out ("<" for direction 1, ">" otherwise).
// payload is not read when size is 0. Always returns 0.
VARNEL_EXPORT int construct_msp_command(uint8_t *out, uint8_t cmd, const uint8_t *payload,
                                        uint8_t size, uint32_t direction);

// Re-emits a parsed message as a frame (checksum computed afresh) into out,
// which must hold MSP_MAX_FRAME bytes. Returns the frame length, size+6.
VARNEL_EXPORT uint16_t msp_data_from_msg(uint8_t *out, const msp_message *message);

// Decodes one DisplayPort message into handler calls. Returns 1 when the
// message is not DisplayPort from the flight controller (direction not ">" or
// command not 182), else 0. handlers may be null.
VARNEL_EXPORT int displayport_process_message(const displayport_handlers *handlers,
                                              const msp_message *message);
