// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the tapped copies: 7654 batches go through an MSP parser and the
// DisplayPort decoder for their set-options and write positions, 7655 air
// status datagrams are unpacked, 7656 frames give their resolution field, and
// the serial line goes through a parser of its own for the flight
// controller's replies and screens.
#include "tools/preview/preview_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "common/air_status_datagram.h"
#include "common/byte_order.h"
#include "common/compressed_osd_frame.h"
#include "common/msp.h"
#include "common/udp.h"

namespace {

std::mutex lock;
link_view view;                  // guarded by lock, as everything below
character_map working;           // the flight controller's screen being drawn
std::deque<int64_t> draw_ms;     // draw-screens of the last LINK_FPS_WINDOW_MS
std::deque<int64_t> osd_sent_ns; // OSD datagrams of the last LINK_LATENCY_WINDOW_NS
int64_t taken_ms = 0;            // time of the copy being handled
int64_t read_ms = 0;             // when the relay read or sent it (the tap's clock reading)
int64_t read_ns = 0;
msp_parser relayed, serial;
int socket_fd = -1;
std::thread reader;
std::atomic<bool> stopping{false};
std::string socket_path;
uint8_t version_numbers[3];      // the last MSP_FC_VERSION reply's first three bytes
std::string version_string;      // and the version text after them, "" when none
bool has_version = false;

// The firmware's version as the firmware names it. Betaflight 2025.12 and
// later send the year less 2000, the month and the patch, then the version
// as text; older Betaflight and INAV three numbers.
void name_version() {
    if (!has_version) return;
    char text[32];
    if (!version_string.empty()) {
        view.fc_version = version_string;
    } else if (strncmp(view.variant, "BTFL", 4) == 0 && version_numbers[0] >= 25) {
        snprintf(text, sizeof text, "%u.%u.%u", 2000u + version_numbers[0], version_numbers[1], version_numbers[2]);
        view.fc_version = text;
    } else {
        snprintf(text, sizeof text, "%u.%u.%u", version_numbers[0], version_numbers[1], version_numbers[2]);
        view.fc_version = text;
    }
}

// What the relay sends: only positions and options matter.
void on_relayed_write(uint8_t column, uint8_t row, uint16_t) {
    // These extents only grow until link_reset; a write at column 52 makes columns_written 53.
    if (column + 1 > view.columns_written) view.columns_written = column + 1;
    if (row + 1 > view.rows_written) view.rows_written = row + 1;
}
void on_relayed_options(uint8_t, uint8_t resolution) {
    view.has_resolution = true;
    view.resolution = resolution;
}
const displayport_handlers relayed_handlers = {
    .write_character = on_relayed_write, .clear_screen = nullptr, .draw_complete = nullptr, .set_options = on_relayed_options};
void on_relayed_message(msp_message *message) { displayport_process_message(&relayed_handlers, message); }

// What the flight controller draws, cell by cell, into a map as large as the
// goggles keep; the cells that the shown grid leaves out stay visible here.
void on_fc_write(uint8_t column, uint8_t row, uint16_t code) {
    if (column < CHARACTER_MAP_COLUMNS && row < CHARACTER_MAP_ROWS) working.cells[character_map_index(column, row)] = code;
}
void on_fc_clear() { memset(&working, 0, sizeof working); }
void on_fc_draw() {
    view.screen = working;
    view.has_screen = true;
    view.draw_screens++;
    view.last_draw_ns = read_ns;
    draw_ms.push_back(read_ms);
}
void on_fc_options(uint8_t, uint8_t resolution) {
    memset(&working, 0, sizeof working);
    view.fc_resolution = resolution;
}
const displayport_handlers fc_handlers = {
    .write_character = on_fc_write, .clear_screen = on_fc_clear, .draw_complete = on_fc_draw, .set_options = on_fc_options};

void on_fc_message(msp_message *message) {
    if (message->direction != MSP_DIRECTION_REPLY) return;
    view.fc_messages++;
    view.last_fc_message_ms = taken_ms;
    char text[32];
    switch (message->cmd) {
    case MSP_API_VERSION:
        if (message->size >= 3) {
            snprintf(text, sizeof text, "%u.%u", message->payload[1], message->payload[2]);
            view.api_version = text;
        }
        break;
    case MSP_FC_VERSION:
        if (message->size >= 3) {
            memcpy(version_numbers, message->payload, sizeof version_numbers);
            has_version = true;
            // A length, then that many printable characters: anything else is no version text.
            version_string.clear();
            size_t length = message->size > 3 ? message->payload[3] : 0;
            if (length > 0 && length <= 16 && 4 + length <= message->size) {
                const uint8_t *at = message->payload + 4;
                if (std::all_of(at, at + length, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; }))
                    version_string.assign(reinterpret_cast<const char *>(at), length);
            }
            name_version();
        }
        break;
    case MSP_FC_VARIANT:
        if (message->size >= 4) {
            char variant[5] = {};
            for (int i = 0; i < 4; ++i) {
                char c = static_cast<char>(message->payload[i]);
                variant[i] = c >= 0x20 && c <= 0x7E ? c : '\0';
            }
            if (variant[0] != '\0') memcpy(view.variant, variant, sizeof variant);
            name_version();  // the variant tells how to read the numbers
        }
        break;
    case MSP_DISPLAYPORT:
        view.displayport_messages++;
        view.last_displayport_ms = taken_ms;
        displayport_process_message(&fc_handlers, message);
        break;
    default: break;
    }
}

// The caller must hold the lock. The oldest entries stand in front, so each loop can stop at the
// first one still inside its window.
void forget_old(int64_t now_ms) {
    while (!draw_ms.empty() && now_ms - draw_ms.front() > LINK_FPS_WINDOW_MS) draw_ms.pop_front();
    int64_t now_ns = now_ms * 1000000;
    while (!osd_sent_ns.empty() && now_ns - osd_sent_ns.front() > LINK_LATENCY_WINDOW_NS) osd_sent_ns.pop_front();
}

void read_loop() {
    static uint8_t buffer[TAP_HEADER_BYTES + 8192];
    while (!stopping.load()) {
        pollfd wait{socket_fd, POLLIN, 0};
        // The 200 ms limit lets the loop notice stopping while no data arrives; a plain blocking
        // recv could hold up the join in link_stop for good.
        if (poll(&wait, 1, 200) <= 0) continue;
        ssize_t got = recv(socket_fd, buffer, sizeof buffer, 0);
        if (got > 0) link_take(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t monotonic_ms() { return monotonic_ns() / 1000000; }

void link_take(const uint8_t *data, size_t size) {
    if (size <= TAP_HEADER_BYTES) return;
    int port = data[0] << 8 | data[1];
    uint64_t sent_ns = 0;
    for (int i = 7; i >= 0; --i) sent_ns = sent_ns << 8 | data[2 + i];
    const uint8_t *payload = data + TAP_HEADER_BYTES;
    size_t length = size - TAP_HEADER_BYTES;
    std::lock_guard<std::mutex> guard(lock);
    taken_ms = monotonic_ms();
    read_ms = static_cast<int64_t>(sent_ns / 1000000);
    read_ns = static_cast<int64_t>(sent_ns);
    if (port == PORT_DISPLAYPORT || port == PORT_COMPRESSED_OSD) {
        view.osd_datagrams++;
        view.last_osd_ms = taken_ms;
        osd_sent_ns.push_back(static_cast<int64_t>(sent_ns));
    }
    if (port == PORT_DISPLAYPORT) {
        view.compressed = false;
        for (size_t i = 0; i < length; ++i) msp_process_data(&relayed, payload[i]);
    } else if (port == PORT_COMPRESSED_OSD) {
        view.compressed = true;
        if (length >= COMPRESSED_OSD_HEADER) {
            view.has_resolution = true;
            view.resolution = get_le16(payload + COMPRESSED_OSD_RESOLUTION_OFFSET);
        }
    } else if (port == PORT_AIR_STATUS) {
        view.status_datagrams++;
        view.has_status = true;
        if (length >= AIR_STATUS_TEMPERATURE_OFFSET + 2)
            view.temperature = get_le16(payload + AIR_STATUS_TEMPERATURE_OFFSET);
        if (length >= AIR_STATUS_VOLTAGE_OFFSET + 2) view.voltage = get_le16(payload + AIR_STATUS_VOLTAGE_OFFSET);
        if (length >= AIR_STATUS_PACKET_SIZE && payload[AIR_STATUS_VARIANT_OFFSET] != 0) {
            memcpy(view.variant, payload + AIR_STATUS_VARIANT_OFFSET, AIR_STATUS_VARIANT_BYTES);
            view.variant[AIR_STATUS_VARIANT_BYTES] = '\0';
            for (int i = 0; i < AIR_STATUS_VARIANT_BYTES; ++i)
                if (view.variant[i] < 0x20 || view.variant[i] > 0x7E) view.variant[i] = '\0';
        }
    } else if (port == TAP_SERIAL_PORT) {
        view.serial_bytes += length;
        for (size_t i = 0; i < length; ++i) msp_process_data(&serial, payload[i]);
    }
    forget_old(taken_ms);
}

bool link_start(const std::string &path, std::string *error) {
    sockaddr_un address{};
    // A path that fills sun_path completely is refused too, since the terminating zero needs a
    // byte; the zeroed address provides it.
    if (path.size() >= sizeof address.sun_path) return *error = "tap socket path too long: " + path, false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size());
    // bind fails if the path already exists, even when no process uses that socket any more.
    unlink(path.c_str());
    socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = "cannot bind the tap socket " + path + ": " + strerror(errno);
        if (socket_fd >= 0) close(socket_fd);
        socket_fd = -1;
        return false;
    }
    int room = 1 << 20;  // a burst of batches while the reader is busy
    setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    socket_path = path;
    // This installs the parser callbacks, so it has to come before the reader thread starts.
    link_reset();
    stopping.store(false);
    reader = std::thread(read_loop);
    return true;
}

void link_reset() {
    std::lock_guard<std::mutex> guard(lock);
    view = link_view{};
    has_version = false;
    version_string.clear();
    memset(&working, 0, sizeof working);
    draw_ms.clear();
    osd_sent_ns.clear();
    relayed = msp_parser{};
    relayed.callback = on_relayed_message;
    serial = msp_parser{};
    serial.callback = on_fc_message;
}

link_view link_snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    int64_t now = monotonic_ms();
    forget_old(now);
    // The rate is filled in on the copy only. Draws at 1000, 1500, 2000, 2500 and 3000 ms are four
    // intervals in 2000 ms, so 2 per second. Fewer than two draws, or all in the same millisecond,
    // leave it at 0.
    link_view copy = view;
    // Draws between the first and the last in the window, over the time between them.
    if (draw_ms.size() >= 2 && draw_ms.back() > draw_ms.front())
        copy.osd_fps = static_cast<double>(draw_ms.size() - 1) * 1000.0 / static_cast<double>(draw_ms.back() - draw_ms.front());
    return copy;
}

std::vector<int64_t> link_osd_send_times(int64_t now_ns) {
    std::lock_guard<std::mutex> guard(lock);
    // The deque was last trimmed against an earlier clock reading, so entries are checked again
    // against the caller's now_ns.
    std::vector<int64_t> times;
    for (int64_t t : osd_sent_ns)
        if (now_ns - t <= LINK_LATENCY_WINDOW_NS) times.push_back(t);
    return times;
}

void link_stop() {
    stopping.store(true);
    // The thread must end before the descriptor is closed, or it could poll a closed or reused
    // one.
    if (reader.joinable()) reader.join();
    if (socket_fd >= 0) close(socket_fd);
    socket_fd = -1;
    if (!socket_path.empty()) unlink(socket_path.c_str());
}
