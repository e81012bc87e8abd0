// SPDX-License-Identifier: GPL-3.0-or-later
// MSP routing between the flight controller, the goggles and the pseudo-terminal.
#include "relay/routing.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/character_map.h"
#include "common/monotonic.h"
#include "common/udp.h"
#include "relay/keepalive.h"
#include "relay/pending_requests.h"
#include "relay/relay_state.h"
#include "relay/reply_cache.h"

namespace {

// Frames for the flight controller and the pseudo-terminal go out whole or
// not at all (output_queue); a full queue drops the frame and counts it.
void send_message(output_queue *queue, int fd, const msp_message *message) {
    uint8_t frame[MSP_MAX_FRAME];
    uint16_t length = msp_data_from_msg(frame, message);
    output_send_frame(queue, fd, frame, length);
}

// Every frame of the relay's own or of the vendor's for the flight controller;
// the keepalive is the one request that does not count as traffic.
// True when the line took the frame.
bool send_to_fc(const uint8_t *frame, size_t length, bool is_keepalive = false) {
    const bool sent = output_send_frame(&g_serial_output, g_links.serial_fd, frame, length);
    if (!is_keepalive) keepalive_note_traffic(g_relay_clock());
    return sent;
}

// A request that reached the line is waited on; a dropped one has no reply to wait for.
// A save, a reboot, a calibration: requests that act without a payload. A
// cached acknowledgement would stand for an action never taken.
bool request_acts(uint8_t cmd) { return cmd == MSP_REBOOT || (cmd >= MSP_FIRST_ACTION && cmd < MSP_V2_IN_V1); }

// Only the flight controller can answer a request with a payload or one that
// acts: such replies are never cached.
bool answer_is_uncacheable(const msp_message *message) { return message->size > 0 || request_acts(message->cmd); }

void send_request_to_fc(const msp_message *message, request_origin origin, timespec now) {
    uint8_t frame[MSP_MAX_FRAME];
    if (send_to_fc(frame, msp_data_from_msg(frame, message)))
        pending_requests_add(message->cmd, origin, answer_is_uncacheable(message), now);
}

// A request of the relay's own: its reply stays here.
void send_request(uint8_t cmd, const uint8_t *payload, uint8_t size, bool is_keepalive = false) {
    uint8_t frame[MSP_MAX_FRAME];
    construct_msp_command(frame, cmd, payload, size, MSP_DIRECTION_REQUEST);
    if (send_to_fc(frame, static_cast<size_t>(size) + MSP_FRAME_OVERHEAD, is_keepalive))
        pending_requests_add(cmd, request_origin::relay, size > 0, g_relay_clock());
}

void ask_api_version(timespec now) {
    send_request(MSP_API_VERSION, nullptr, 0);
    g_relay.canvas.asked_at = now;
}

bool variant_is(const uint8_t variant[4], const char *name) { return memcmp(variant, name, 4) == 0; }

// Compared as text of at most four characters: a zero byte in either ends it.
bool variant_equal(const uint8_t *a, const uint8_t *b) {
    return strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), 4) == 0;
}

void switch_canvas(timespec now) {
    if (!g_relay.compress_osd) {
        // Tells the goggles the HD grid is coming, ahead of the FC's own frames.
        static constexpr uint8_t options_payload[3] = {MSP_DP_OPTIONS, 0, MSP_DP_RESOLUTION_HD};
        uint8_t frame[3 + MSP_FRAME_OVERHEAD];
        construct_msp_command(frame, MSP_DISPLAYPORT, options_payload, 3, MSP_DIRECTION_REPLY);
        batch_append(frame, sizeof frame);
    }
    static constexpr uint8_t canvas[2] = {CHARACTER_MAP_COLUMNS, CHARACTER_MAP_ROWS};
    send_request(MSP_SET_OSD_CANVAS, canvas, 2);
    g_relay.osd_resolution = MSP_DP_RESOLUTION_HD;
    g_relay.canvas = canvas_switch_state{.due = false, .qualified = false, .switched_before = true,
                                         .asked_at = g_relay.canvas.asked_at, .switched_at = now};
}

bool canvas_switch_spaced(timespec now) {
    return !g_relay.canvas.switched_before ||
           timespec_diff_ns(now, g_relay.canvas.switched_at) > CANVAS_SWITCH_SPACING_NS;
}

// Any API version reply, whoever asked: it settles a switch that is due, and
// nothing else, so a stream of them switches a flight controller once.
void handle_api_version(const msp_message *message) {
    if (!g_relay.canvas.due || g_relay.fc_variant[0] == 0) return;
    if (!variant_is(g_relay.fc_variant, "BTFL") || message->payload[2] < BETAFLIGHT_HD_MIN_API_MINOR ||
        g_relay.disable_betaflight_hd) {
        g_relay.canvas.due = false;
        return;
    }
    const timespec now = g_relay_clock();
    if (!canvas_switch_spaced(now)) {
        g_relay.canvas.qualified = true;  // routing_tick switches once the spacing is over
        return;
    }
    switch_canvas(now);
}

void handle_variant(const msp_message *message) {
    if (variant_equal(message->payload, g_relay.fc_variant)) return;
    memcpy(g_relay.fc_variant, message->payload, 4);
    g_relay.canvas.due = true;
    g_relay.canvas.qualified = false;
    ask_api_version(g_relay_clock());
}

void handle_displayport(const msp_message *message) {
    if (g_relay.compress_osd) {
        displayport_process_message(g_relay.handlers, message);
        return;
    }
    uint8_t frame[MSP_MAX_FRAME];
    uint16_t length = msp_data_from_msg(frame, message);
    batch_append(frame, length);
    if (message->payload[0] == MSP_DP_DRAW_SCREEN) {
        // Even a draw frame dropped by an exhausted batch ends the update.
        // One datagram: a full socket buffer loses it whole, and the next screen repairs it.
        if (g_relay.batch_length > 0 && g_links.displayport_socket >= 0) {
            (void)write_retrying(g_links.displayport_socket, g_relay.batch, g_relay.batch_length);
        }
        g_relay.batch_length = 0;
    }
}

// asked: the request this reply answers, or null when none is known here.
void handle_other_reply(const msp_message *message, const pending_request *asked) {
    if (asked != nullptr && asked->origin == request_origin::relay) return;  // the relay's own
    if (!g_relay.cache_serial) {
        send_message(&g_pty_output, g_links.pty_fd, message);
        return;
    }
    bool known = reply_cache_find(message->cmd) != nullptr;
    if (asked != nullptr && asked->has_payload) {
        // Its answer depends on the payload, which the cache does not key.
        send_message(&g_pty_output, g_links.pty_fd, message);
        return;
    }
    // A reply to a request we forwarded for an empty slot goes to the vendor;
    // replies to requests we answered from the cache only refresh it. One
    // asked for before a write may be stale: it is passed on, not kept.
    if (asked == nullptr || !asked->asked_before_write) reply_cache_store(message, g_relay_clock());
    if (!known) send_message(&g_pty_output, g_links.pty_fd, message);
}

}  // namespace

bool batch_append(const uint8_t *frame, uint32_t length) {
    if (g_relay.batch_length + length > BATCH_CAPACITY) {
        puts("Exhausted frame buffer! Resetting...");
        fflush(stdout);
        g_relay.batch_length = 0;
        return false;
    }
    memcpy(g_relay.batch + g_relay.batch_length, frame, length);
    g_relay.batch_length += length;
    return true;
}

void request_fc_variant() { send_request(MSP_FC_VARIANT, nullptr, 0); }

void routing_tick(timespec now) {
    const canvas_switch_state &canvas = g_relay.canvas;
    if (!canvas.due || g_relay.fc_variant[0] == 0) return;
    if (canvas.qualified) {
        if (canvas_switch_spaced(now)) switch_canvas(now);
    } else if (timespec_diff_ns(now, canvas.asked_at) > CANVAS_ASK_AGAIN_NS) {
        ask_api_version(now);
    }
}

void routing_line_reopened(timespec now) {
    pending_requests_reset();
    g_relay.canvas.due = true;
    g_relay.canvas.qualified = false;
    // Another flight controller may be on the line now: its variant first.
    request_fc_variant();
    ask_api_version(now);
}

// The API version: the cheapest read-only request, and its reply is consumed
// here (no canvas switch for INAV), so it reaches neither the pseudo-terminal
// nor the reply cache, and a request of the vendor's can never be mistaken
// for it.
void request_keepalive() { send_request(MSP_API_VERSION, nullptr, 0, true); }

void handle_fc_message(msp_message *message) {
    pending_request asked{};
    const bool answers =
        message->cmd != MSP_DISPLAYPORT && pending_requests_take(message->cmd, g_relay_clock(), &asked);
    switch (message->cmd) {
    case MSP_API_VERSION:
        handle_api_version(message);
        break;
    case MSP_FC_VARIANT:
        handle_variant(message);
        break;
    case MSP_DISPLAYPORT:
        handle_displayport(message);
        break;
    default:
        handle_other_reply(message, answers ? &asked : nullptr);
        break;
    }
}

void handle_pty_message(msp_message *message) {
    const timespec now = g_relay_clock();
    if (answer_is_uncacheable(message)) {
        // A write, an action, or a read with an argument: only the flight controller can
        // answer it. What a write changes cannot be told, so no cached reply
        // may answer for the flight controller any more.
        reply_cache_clear();
        pending_requests_note_write();
        send_request_to_fc(message, request_origin::vendor, now);
        return;
    }
    cache_entry *entry = reply_cache_find(message->cmd);
    if (entry != nullptr) {
        if (!reply_cache_expired(entry, message->cmd, now)) {
            send_message(&g_pty_output, g_links.pty_fd, &entry->message);
            return;
        }
        reply_cache_drop(message->cmd);
    }
    send_request_to_fc(message, request_origin::vendor, now);
}
