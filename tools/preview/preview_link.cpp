// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the tapped datagrams: 7654 batches go through an MSP parser and the
// DisplayPort decoder for their set-options and write positions, 7655 air
// status datagrams are unpacked, 7656 frames give their resolution field.
#include "tools/preview/preview_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/air_status_datagram.h"
#include "common/byte_order.h"
#include "common/compressed_osd_frame.h"
#include "common/msp.h"
#include "common/udp.h"

namespace {

std::mutex lock;
link_view view;  // guarded by lock
msp_parser parser;
int socket_fd = -1;
std::thread reader;
std::atomic<bool> stopping{false};
std::string socket_path;

void on_write(uint8_t column, uint8_t row, uint16_t) {
    if (column + 1 > view.columns_written) view.columns_written = column + 1;
    if (row + 1 > view.rows_written) view.rows_written = row + 1;
}
void on_clear() {}
void on_options(uint8_t, uint8_t resolution) {
    view.has_resolution = true;
    view.resolution = resolution;
}
const displayport_handlers handlers = {
    .write_character = on_write, .clear_screen = on_clear, .draw_complete = nullptr, .set_options = on_options};

void on_message(msp_message *message) { displayport_process_message(&handlers, message); }

void read_loop() {
    static uint8_t buffer[2 + 8192];
    while (!stopping.load()) {
        pollfd wait{socket_fd, POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0) continue;
        ssize_t got = recv(socket_fd, buffer, sizeof buffer, 0);
        if (got > 0) link_take(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void link_take(const uint8_t *data, size_t size) {
    if (size < 3) return;
    int port = data[0] << 8 | data[1];
    const uint8_t *payload = data + 2;
    size_t length = size - 2;
    std::lock_guard<std::mutex> guard(lock);
    if (port == PORT_DISPLAYPORT) {
        view.osd_datagrams++;
        view.last_osd_ms = monotonic_ms();
        view.compressed = false;
        for (size_t i = 0; i < length; ++i) msp_process_data(&parser, payload[i]);
    } else if (port == PORT_COMPRESSED_OSD) {
        view.osd_datagrams++;
        view.last_osd_ms = monotonic_ms();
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
        if (length >= AIR_STATUS_PACKET_SIZE) {
            memcpy(view.variant, payload + AIR_STATUS_VARIANT_OFFSET, AIR_STATUS_VARIANT_BYTES);
            view.variant[AIR_STATUS_VARIANT_BYTES] = '\0';
            for (int i = 0; i < AIR_STATUS_VARIANT_BYTES; ++i)
                if (view.variant[i] < 0x20 || view.variant[i] > 0x7E) view.variant[i] = '\0';
        }
    }
}

bool link_start(const std::string &path, std::string *error) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return *error = "tap socket path too long: " + path, false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size());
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
    link_reset();
    parser.callback = on_message;
    stopping.store(false);
    reader = std::thread(read_loop);
    return true;
}

void link_reset() {
    std::lock_guard<std::mutex> guard(lock);
    view = link_view{};
    msp_parser fresh{};
    fresh.callback = on_message;
    parser = fresh;
}

link_view link_snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return view;
}

void link_stop() {
    stopping.store(true);
    if (reader.joinable()) reader.join();
    if (socket_fd >= 0) close(socket_fd);
    socket_fd = -1;
    if (!socket_path.empty()) unlink(socket_path.c_str());
}
