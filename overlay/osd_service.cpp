// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD service loop, on the GUI's window-manager thread for ever.
#include "overlay/osd_service.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dictionary.h"
#include "common/monotonic.h"
#include "common/udp.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "overlay/fakehd.h"
#include "overlay/fonts.h"
#include "overlay/frame_pacing.h"
#include "overlay/link_sockets.h"
#include "overlay/playback.h"
#include "overlay/radio_shm.h"
#include "overlay/recording.h"
#include "overlay/render.h"
#include "overlay/source_filter.h"
#include "overlay/status_overlay.h"
#include "overlay/toast.h"

constinit service_state osd_service{};
int event_fd = 0;

namespace {

constexpr int RECEIVE_BUFFER_BYTES = 8192;
constexpr int POLL_TIMEOUT_MS = 250;

// The draw-screen handler only notes the request: frame_pacing_flush renders
// and records at bounded rates.
constexpr displayport_handlers OSD_HANDLERS{.write_character = write_character, .clear_screen = clear_screen,
                                            .draw_complete = draw_complete, .set_options = set_options};

// Shared with the GUI thread that switches channels. The descriptor is
// published here once it exists (event_fd itself is 0 until then, which is
// stdin), and the latest request is kept beside the counter so that the loop
// acts on the last one, also one made before the descriptor existed.
struct request_channel {
    std::atomic<int> fd;
    std::atomic<uint64_t> last_request;
    std::atomic<bool> running;
};
constinit request_channel requests{-1, 0, false};

struct loop_module {
    msp_parser *parser;
};
constinit loop_module loop{nullptr};

void post_request(uint64_t request) {
    requests.last_request.store(request);
    int fd = requests.fd.load();
    if (fd < 0) return;  // no descriptor yet: the loop picks the request up at start-up
    ssize_t ignored = write(fd, &request, sizeof request);
    (void)ignored;
}

// A datagram from a sender the filter refuses: dropped, and the next one read.
constexpr ssize_t REFUSED = -2;
// Datagrams read from one link port in one pass. Behind a stall (a loaded
// CPU, a slow render) the loop takes in what waited before it renders, so it
// shows the newest screen instead of working through old ones one render at
// a time; the bound keeps the other descriptors served during a flood.
constexpr int DATAGRAMS_PER_PASS = 64;

// One datagram into buffer: its length, REFUSED, or -1 (none waiting with
// MSG_DONTWAIT in flags, or a failed receive).
ssize_t receive_datagram(int socket, uint8_t *buffer, size_t size, int flags = 0) {
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    ssize_t length = recvfrom(socket, buffer, size, flags, reinterpret_cast<sockaddr *>(&sender), &sender_size);
    if (length >= 0 && !source_filter_accepts(&sender)) return REFUSED;
    return length;
}

// Hands every datagram waiting on socket (at most DATAGRAMS_PER_PASS) to take,
// in order; poll reported the first one. The socket itself stays blocking.
template <typename Take>
void receive_waiting(int socket, uint8_t *buffer, size_t size, Take take) {
    for (int n = 0; n < DATAGRAMS_PER_PASS; ++n) {
        ssize_t length = receive_datagram(socket, buffer, size, n == 0 ? 0 : MSG_DONTWAIT);
        if (length == -1) return;
        if (length >= 1) take(length);
    }
}

void start_up() {
    memset(osd_service.fc_variant, 0, sizeof osd_service.fc_variant);

    toast_load_config();
    load_fakehd_config();
    rec_load_config();
    rec_pb_load_config();
    status_overlay_load_config();
    source_filter_load_config();
    toast_config_problems();

    render_note_goggles_model();

    osd_service.current_mode = fakehd_is_enabled() ? &hd_mode : &sd_mode;

    osd_service.handlers = &OSD_HANDLERS;

    loop.parser = static_cast<msp_parser *>(calloc(1, sizeof(msp_parser)));
    if (loop.parser != nullptr) loop.parser->callback = osd_message_callback;

    event_fd = eventfd(0, 0);
    requests.fd.store(event_fd);
    // A channel switch before this point left its request here.
    uint64_t early = requests.last_request.load();
    if (early != 0) osd_service.osd_disabled = osd_request_disables(early, early) ? 1 : 0;
}

}  // namespace

bool osd_request_disables(uint64_t counter, uint64_t last_request) {
    if (last_request != 0) return last_request < OSD_REQUEST_ENABLE;
    return counter < OSD_REQUEST_ENABLE;
}

bool osd_service_running() { return requests.running.load(); }

void osd_enable() { post_request(OSD_REQUEST_ENABLE); }

void osd_disable() { post_request(OSD_REQUEST_DISABLE); }

void osd_message_callback(msp_message *message) { displayport_process_message(osd_service.handlers, message); }

void osd_directfb(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device) {
    osd_service_run(display_instance, ion_device);
}

void osd_service_run(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device) {
    radio_shm shm{};
    start_up();

    link_sockets sockets{};
    link_sockets_open(&sockets, monotonic_now());
    const int &socket_msp = sockets.fd[0];
    const int &socket_status = sockets.fd[1];
    const int &socket_compressed = sockets.fd[2];

    last_render = {};
    load_fonts(0);
    open_vendor_radio_shm(&shm);
    clear_all_character_maps();
    render_start(display_instance, ion_device);
    show_waiting_notice();
    render_and_record();
    int dictionary_size = 0;
    void *dictionary = open_dict(1, &dictionary_size);
    requests.running.store(true);

    uint8_t buffer[RECEIVE_BUFFER_BYTES];
    timespec loop_now{};
    for (;;) {
        pollfd fds[4] = {
            {socket_msp, POLLIN, 0},
            {event_fd, POLLIN, 0},
            {socket_status, POLLIN, 0},
            {socket_compressed, POLLIN, 0},
        };
        int ready = poll(fds, 4, frame_pacing_poll_timeout_ms(monotonic_now(), POLL_TIMEOUT_MS));
        loop_now = monotonic_now();
        if (ready > 0) {
            if (fds[0].revents & POLLIN) {
                receive_waiting(socket_msp, buffer, sizeof buffer, [&](ssize_t length) {
                    if (!osd_service.osd_disabled && loop.parser != nullptr)
                        for (ssize_t i = 0; i < length; ++i) msp_process_data(loop.parser, buffer[i]);
                });
                // However many draws the datagrams held, their last state is shown now (when due).
                frame_pacing_flush(monotonic_now());
            }
            if (fds[2].revents & POLLIN) {
                ssize_t length = receive_datagram(socket_status, buffer, sizeof buffer);
                if (length >= 1 && !osd_service.osd_disabled)
                    show_air_status(buffer, static_cast<int>(length), &shm);
            }
            if (fds[1].revents & POLLIN) {
                uint64_t counter = 0;
                ssize_t got = read(event_fd, &counter, sizeof counter);
                if (got >= 1)
                    osd_service.osd_disabled = osd_request_disables(counter, requests.last_request.load()) ? 1 : 0;
            }
            if (fds[3].revents & POLLIN) {
                // Each frame is a whole screen: behind a stall only the last one counts.
                receive_waiting(socket_compressed, buffer, sizeof buffer, [&](ssize_t length) {
                    if (!osd_service.osd_disabled)
                        compressed_osd_receive(buffer, static_cast<int>(length), dictionary, dictionary_size);
                });
            }
        }
        frame_pacing_flush(monotonic_now());
        link_sockets_retry(&sockets, loop_now);
        source_filter_tick(loop_now);
        status_overlay_tick(loop_now);
        toast_tick(loop_now);
        render_refresh_if_idle(loop_now);
        rec_pb_check();
    }
}
