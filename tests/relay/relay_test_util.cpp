// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/relay/relay_test_util.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bytes msp_frame(uint8_t cmd, const bytes &payload, uint32_t direction) {
    bytes out = {'$', 'M', static_cast<uint8_t>(direction == MSP_DIRECTION_REQUEST ? '<' : '>'),
                 static_cast<uint8_t>(payload.size()), cmd};
    // The checksum XORs size, command and payload but not the three header bytes: an empty request
    // for command 1 gives 0 ^ 1 = 1. The size field is one byte, so a payload may hold at most 255
    // bytes.
    uint8_t checksum = static_cast<uint8_t>(payload.size()) ^ cmd;
    for (uint8_t b : payload) {
        out.push_back(b);
        checksum ^= b;
    }
    out.push_back(checksum);
    return out;
}

bytes concat(const std::vector<bytes> &parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Empty data counts as a valid split. On false, the frames found before the bad spot stay in
// *frames.
bool split_frames(const bytes &data, std::vector<bytes> *frames) {
    size_t at = 0;
    while (at < data.size()) {
        // Six bytes is a frame with no payload; testing the length first keeps the index reads
        // below in range.
        if (data.size() - at < 6 || data[at] != '$' || data[at + 1] != 'M' ||
            (data[at + 2] != '<' && data[at + 2] != '>')) {
            return false;
        }
        size_t size = data[at + 3];
        if (data.size() - at < size + 6) return false;
        uint8_t checksum = 0;
        // With size 2 this covers offsets 3 to 6, and the checksum sits at offset 7.
        for (size_t i = 3; i < 5 + size; i++) checksum ^= data[at + i];
        if (checksum != data[at + 5 + size]) return false;
        frames->emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size + 6));
        at += size + 6;
    }
    return true;
}

namespace {
// The parser callback receives only the message, so the target vector is passed here; it is set
// only while parse_messages runs.
std::vector<msp_message> *collected = nullptr;
void collect(msp_message *message) { collected->push_back(*message); }

character_map decoded{};
std::vector<character_map> *draws = nullptr;
void decode_write(uint8_t column, uint8_t row, uint16_t code) {
    if (column < CHARACTER_MAP_COLUMNS && row < CHARACTER_MAP_ROWS) decoded.cells[character_map_index(column, row)] = code;
}
void decode_clear() { memset(&decoded, 0, sizeof decoded); }
// Stores a copy without clearing, so cells carry over into the next map until a clear or options
// message.
void decode_draw() { draws->push_back(decoded); }
void decode_options(uint8_t, uint8_t) { decode_clear(); }
}  // namespace

// Each call starts a new parser, so a frame cut off at the end of data is not continued by the
// next call.
std::vector<msp_message> parse_messages(const bytes &data) {
    std::vector<msp_message> out;
    collected = &out;
    msp_parser parser{};
    parser.callback = collect;
    for (uint8_t b : data) msp_process_data(&parser, b);
    collected = nullptr;
    return out;
}

bytes drain(int fd) {
    bytes out;
    uint8_t buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // Ends on end of file as well as on an error such as EAGAIN; a blocking descriptor would
        // stall here.
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

std::vector<bytes> drain_datagrams(int fd) {
    std::vector<bytes> out;
    uint8_t buffer[16384];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero is an empty datagram, kept as an empty entry, so only a negative result ends the
        // loop.
        if (got < 0) break;
        out.emplace_back(buffer, buffer + got);
    }
    return out;
}

std::vector<character_map> committed_maps(const bytes &frames) {
    std::vector<character_map> out;
    draws = &out;
    // The map outlives a call, so cells from an earlier one must go first.
    decode_clear();
    static const displayport_handlers handlers = {.write_character = decode_write, .clear_screen = decode_clear,
                                                  .draw_complete = decode_draw, .set_options = decode_options};
    // Writes after the last draw-screen appear in no returned map.
    for (const msp_message &m : parse_messages(frames)) displayport_process_message(&handlers, &m);
    draws = nullptr;
    return out;
}

std::string hex(const bytes &data) {
    std::string out;
    // Two digits, a space and the terminator.
    char text[4];
    for (uint8_t b : data) {
        snprintf(text, sizeof text, "%02X ", b);
        out += text;
    }
    return out;
}
