// SPDX-License-Identifier: GPL-3.0-or-later
// MSP v1 framing and the DisplayPort decoder.
#include "common/msp.h"

#include <cstring>

namespace {

// XORs the size, the command and each payload byte. "$M" and the direction character stay outside
// the sum, matching what msp_process_data accumulates as bytes arrive. With size 0 the payload is
// not touched and the result equals cmd, so an empty command 101 has checksum 101.
uint8_t frame_checksum(uint8_t size, uint8_t cmd, const uint8_t *payload) {
    uint8_t checksum = size ^ cmd;
    for (int i = 0; i < size; i++) checksum ^= payload[i];
    return checksum;
}

void write_string(const displayport_handlers *handlers, const msp_message *message) {
    if (handlers == nullptr || handlers->write_character == nullptr) return;
    const uint8_t row = message->payload[1];
    const uint8_t column = message->payload[2];
    // Only the low two bits of the attribute byte count; they choose one of four pages of 256
    // codes. Attribute 2 with character 65 gives 512 | 65 = 577.
    const uint16_t page = static_cast<uint16_t>((message->payload[3] & 3) * 256);
    // The text ends at the first zero in the record, not at the frame's size:
    // the parser zeroes the record after every delivered frame. The bound keeps
    // a record that was never zeroed from being read past its end.
    for (int i = 4; i < static_cast<int>(sizeof message->payload) && message->payload[i] != 0; i++) {
        handlers->write_character(static_cast<uint8_t>(column + (i - 4)), row,
                                  static_cast<uint16_t>(page | message->payload[i]));
    }
}

}  // namespace

// Every call handles one byte and keeps its progress in parser->state, so a frame may arrive split
// across any number of reads.
int msp_process_data(msp_parser *parser, uint8_t byte) {
    msp_message *message = &parser->message;
    switch (parser->state) {
    case MSP_IDLE:
        if (byte != '$') return MSP_BYTE_REJECTED;
        parser->state = MSP_GOT_DOLLAR;
        return MSP_BYTE_TAKEN;
    case MSP_GOT_DOLLAR:
        if (byte != 'M') {
            parser->state = MSP_IDLE;
            return MSP_BYTE_REJECTED;
        }
        parser->state = MSP_GOT_M;
        return MSP_BYTE_TAKEN;
    case MSP_GOT_M:
        if (byte == '>') {
            message->direction = MSP_DIRECTION_REPLY;
        } else if (byte == '<') {
            message->direction = MSP_DIRECTION_REQUEST;
        } else {
            parser->state = MSP_IDLE;
            return MSP_BYTE_REJECTED;
        }
        parser->state = MSP_GOT_DIRECTION;
        return MSP_BYTE_TAKEN;
    case MSP_GOT_DIRECTION:
        message->size = byte;
        // The running checksum restarts from the size byte, which drops whatever an earlier frame
        // left in the field.
        message->checksum = byte;
        parser->state = MSP_GOT_SIZE;
        return MSP_BYTE_TAKEN;
    case MSP_GOT_SIZE:
        message->cmd = byte;
        message->checksum ^= byte;
        parser->payload_index = 0;
        // An empty frame has to skip MSP_IN_PAYLOAD, because that state stores a byte before it
        // compares the index with the size and would take the checksum for payload.
        parser->state = message->size == 0 ? MSP_WANT_CHECKSUM : MSP_IN_PAYLOAD;
        return MSP_BYTE_TAKEN;
    case MSP_IN_PAYLOAD:
        message->payload[parser->payload_index] = byte;
        message->checksum ^= byte;
        parser->payload_index++;
        if (parser->payload_index == message->size) {
            parser->payload_index = 0;
            parser->state = MSP_WANT_CHECKSUM;
        }
        return MSP_BYTE_TAKEN;
    case MSP_WANT_CHECKSUM:
        // Going idle before the comparison leaves the parser ready for the next "$" whether the
        // frame is delivered or dropped.
        parser->state = MSP_IDLE;
        if (byte != message->checksum) return MSP_CHECKSUM_MISMATCH;
        if (parser->callback != nullptr) parser->callback(message);
        // The callback gets a pointer into the parser and the record is wiped as soon as it
        // returns, so it must copy whatever it wants to keep.
        memset(message, 0, sizeof *message);
        return MSP_BYTE_TAKEN;
    default:
        // A state no transition produces: start over rather than index with it.
        parser->state = MSP_IDLE;
        return MSP_BYTE_REJECTED;
    }
}

// out needs room for size + 6 bytes; the function has no way to check this.
int construct_msp_command(uint8_t *out, uint8_t cmd, const uint8_t *payload, uint8_t size, uint32_t direction) {
    out[0] = '$';
    out[1] = 'M';
    out[2] = direction == MSP_DIRECTION_REQUEST ? '<' : '>';
    out[3] = size;
    out[4] = cmd;
    if (size > 0) memcpy(out + 5, payload, size);
    // Summing the copy in out rather than payload lets payload be null when size is 0.
    out[5 + size] = frame_checksum(size, cmd, out + 5);
    return 0;
}

uint16_t msp_data_from_msg(uint8_t *out, const msp_message *message) {
    construct_msp_command(out, message->cmd, message->payload, message->size, message->direction);
    // The sum can reach 255 + 6 = 261, which would not fit the uint8_t used for size.
    return static_cast<uint16_t>(message->size + MSP_FRAME_OVERHEAD);
}

int displayport_process_message(const displayport_handlers *handlers, const msp_message *message) {
    if (message->direction != MSP_DIRECTION_REPLY || message->cmd != MSP_DISPLAYPORT) return 1;
    if (handlers == nullptr) return 0;
    switch (message->payload[0]) {
    // Release and clear both end in clear_screen, so a handler cannot tell them apart.
    case MSP_DP_RELEASE:
    case MSP_DP_CLEAR_SCREEN:
        if (handlers->clear_screen != nullptr) handlers->clear_screen();
        break;
    case MSP_DP_WRITE_STRING:
        write_string(handlers, message);
        break;
    case MSP_DP_DRAW_SCREEN:
        if (handlers->draw_complete != nullptr) handlers->draw_complete();
        break;
    case MSP_DP_OPTIONS:
        if (handlers->set_options != nullptr) handlers->set_options(message->payload[1], message->payload[2]);
        break;
    // Heartbeats and unknown subcommands are ignored but still return 0, since the message was
    // DisplayPort.
    default:
        break;
    }
    return 0;
}
