// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the flight controller's line: pace, parse, hang-up.
#include "relay/serial_input.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "common/monotonic.h"
#include "common/udp.h"
#include "relay/relay_state.h"
#include "relay/routing.h"

namespace {

constexpr short LINE_TROUBLE = POLLHUP | POLLERR | POLLNVAL;

// The read in progress, for the parser's callback, which has no context of
// its own: whose pace hears of draw-screens, how far into the read the parser
// is, and how many frames other than the OSD's (the replies that end a wait
// in serial_pace) it has seen.
struct {
    serial_pace *pace;
    uint32_t fed;
    uint64_t replies;
} reading;

void on_fc_message(msp_message *message) {
    if (message->cmd != MSP_DISPLAYPORT) {
        reading.replies++;
        if (reading.pace != nullptr) serial_pace_reply_parsed(reading.pace, MSP_FRAME_OVERHEAD + message->size);
    } else if (message->size >= 1 && message->payload[0] == MSP_DP_DRAW_SCREEN && reading.pace != nullptr) {
        serial_pace_screen_drawn(reading.pace, reading.fed);
    }
    handle_fc_message(message);
}

}  // namespace

void serial_input_start(serial_input *input, msp_parser *parser, const char *path, serial_speed speed) {
    *input = serial_input{};
    input->parser = parser;
    parser->callback = on_fc_message;
    serial_line_start(&input->line, path, speed.code);
    // 10 bits a byte on an 8N1 line.
    const int64_t byte_ns = 10 * SECOND_NS / speed.baud;
    serial_pace_start(&input->pace, byte_ns);
    serial_pace_allow_rest(&input->pace, SERIAL_REST_BYTES * byte_ns);
    serial_pace_set_draw_margin(&input->pace, std::max(SERIAL_DRAW_MARGIN_NS, DRAW_SCREEN_FRAME_BYTES * byte_ns));
}

short serial_input_poll_events(serial_input *input, timespec now, int64_t *timeout_ns) {
    // Whatever went to the flight controller since the last pass was a
    // request, or carried one: its reply is to be read at once.
    if (g_serial_output.sends != input->requests_seen) {
        input->requests_seen = g_serial_output.sends;
        serial_pace_request_sent(&input->pace, now);
    }
    const int64_t rest_ns = g_links.serial_fd >= 0 ? serial_pace_rest_ns(&input->pace, now) : 0;
    input->resting = rest_ns > 0;
    if (!input->resting) return POLLIN;
    if (rest_ns < *timeout_ns) *timeout_ns = rest_ns;
    // POLLIN is dropped while the line rests: bytes that land now must not end
    // the wait; a hang-up in the meantime shows at the read after the rest.
    return 0;
}

bool serial_input_due(const serial_input *input, short revents, timespec now) {
    if (g_links.serial_fd < 0) return false;
    return (revents & (POLLIN | LINE_TROUBLE)) != 0 ||
           (input->resting && serial_pace_rest_ns(&input->pace, now) == 0);
}

void serial_input_read(serial_input *input, short revents, uint8_t *buffer, size_t size, timespec now) {
    const uint64_t replies_before = reading.replies;
    reading.pace = &input->pace;
    ssize_t got = read_retrying(g_links.serial_fd, buffer, size);
    if (got > 0) {
        serial_line_delivered(&input->line);
        for (ssize_t i = 0; i < got; i++) {
            reading.fed = static_cast<uint32_t>(i + 1);
            msp_process_data(input->parser, buffer[i]);
        }
    }
    serial_pace_read(&input->pace, got, got == static_cast<ssize_t>(size), reading.replies != replies_before, now);
    if (got > 0) return;
    // End of file (a path that is no terminal), EIO (the other side is gone)
    // or a hang-up that poll reported: nothing more will come on this descriptor.
    if (got == 0 || (got < 0 && errno != EAGAIN) || (revents & LINE_TROUBLE) != 0) {
        serial_line_hang_up(&input->line, now);
        serial_pace_reset(&input->pace);  // a reopened line starts with no screens known
    }
}
