// SPDX-License-Identifier: GPL-3.0-or-later
// skyrelay: one thread around one poll loop. relay_main parses the command
// line and settings, opens the lines and sockets, runs the loop and closes
// everything again on one cleanup path.
#include "relay_main.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config.h"
#include "common/config_file.h"
#include "common/config_report.h"
#include "common/dictionary.h"
#include "common/monotonic.h"
#include "common/udp.h"
#include "relay/air_osd.h"
#include "relay/air_status.h"
#include "relay/keepalive.h"
#include "relay/relay_state.h"
#include "relay/routing.h"
#include "relay/serial_line.h"
#include "relay/serial_pace.h"
#include "relay/serial_port.h"

namespace {

constexpr int READ_CHUNK = 256;  // from the pseudo-terminal
// From the line: what a gathering brings at 230400 baud (23040 bytes a
// second) in one read, with room to spare.
constexpr int SERIAL_READ_CHUNK = 1024;
static_assert(SERIAL_REST_MAX_NS * 23040 / 1000000000LL < SERIAL_READ_CHUNK);
// The longest rest the screen's bytes may call for, in bytes of the line:
// what comes in it fits one read, with room for a reply beside the screen.
constexpr int64_t SERIAL_REST_BYTES = SERIAL_READ_CHUNK - 256;
constexpr int64_t STATUS_PERIOD_NS = 500000000LL;
constexpr int64_t DROP_REPORT_PERIOD_NS = 1000000000LL;
constexpr uint8_t BUILT_IN_UPDATE_RATE_HZ = 2;
constexpr short LINE_TROUBLE = POLLHUP | POLLERR | POLLNVAL;

struct relay_options {
    bool fast_serial;
    const char *address;
    const char *serial_path;
    const char *pty_target;
};

// Everything the relay holds while it runs; relay_close releases whatever of
// it is there, however far start-up got.
struct relay_resources {
    void *dictionary;
    int dictionary_size;
    msp_parser *serial_parser;
    msp_parser *pty_parser;
    serial_line line;
    uint8_t update_rate_hz;
    uint64_t requests_seen;  // g_serial_output.sends when the pace last heard of them
};

// Frames from the flight controller other than its OSD: the replies that
// end a wait in serial_pace.
uint64_t fc_replies = 0;
// The line's read pace, and how far into the read in progress the parser is
// (the parser's callback has no context of its own).
serial_pace line_pace;
uint32_t serial_fed = 0;

void on_fc_message(msp_message *message) {
    if (message->cmd != MSP_DISPLAYPORT) {
        fc_replies++;
        serial_pace_reply_parsed(&line_pace, MSP_FRAME_OVERHEAD + message->size);
    } else if (message->size >= 1 && message->payload[0] == MSP_DP_DRAW_SCREEN) {
        serial_pace_screen_drawn(&line_pace, serial_fed);
    }
    handle_fc_message(message);
}

void on_sigint(int) { g_relay.quit_requested = 1; }

void close_if_open(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void feed(msp_parser *parser, const uint8_t *bytes, ssize_t count) {
    for (ssize_t i = 0; i < count; i++) msp_process_data(parser, bytes[i]);
}

ssize_t read_retrying(int fd, uint8_t *buffer, size_t size) {
    ssize_t got;
    do {
        got = read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

void make_link(const char *target, const char *slave_path) {
    unlink(target);  // a missing file is fine
    (void)!symlink(slave_path, target);
    printf("Relinked %s to %s\n", target, slave_path);
}

void print_help() {
    const int usage_line = static_cast<int>(strcspn(RELAY_USAGE, "\n"));
    printf("%.*s\n"
           "Relays a flight controller's OSD (MSP DisplayPort) from its serial line to the goggles\n"
           "over UDP, and offers a pseudo-terminal in the serial line's place to other software.\n"
           "  ipaddr       the goggles' IPv4 address, dotted; datagrams go to its UDP ports\n"
           "               %d (DisplayPort batches), %d (air status), %d (compressed OSD)\n"
           "  serial_port  the flight controller's serial device (115200 baud, 8N1)\n"
           "  pty_target   optional path replaced by a symbolic link to the pseudo-terminal\n"
           "  -f           230400 baud serial\n"
           "  -s           serial caching: answer the pseudo-terminal's requests from a reply cache\n"
           "  -p           accepted and ignored\n"
           "  -h, --help   this text\n"
           "Settings: %s (fast_serial, cache_serial, compress_osd,\n"
           "  osd_update_rate_hz, disable_betaflight_hd, fc_keepalive); a setting only switches a\n"
           "  feature on. Dictionary of the compressed OSD: %s/dictionary_1.bin.\n"
           "SIGINT ends the relay.\n",
           usage_line, RELAY_USAGE, PORT_DISPLAYPORT, PORT_AIR_STATUS, PORT_COMPRESSED_OSD, CONFIG_DEVICE_PATH,
           DICTIONARY_DIRECTORY);
}

// Command line and settings. False when the relay should not start; then
// *exit_status holds the status to end with.
bool relay_parse(int argc, char **argv, relay_options *options, int *exit_status) {
    *options = relay_options{};
    *exit_status = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_help();
            return false;
        }
    }
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, "fsp")) != -1) {
        switch (option) {
        case 'f':
            options->fast_serial = true;
            break;
        case 's':
            g_relay.cache_serial = true;
            break;
        case 'p':
            break;
        default:
            printf("unknown option: %c\n", optopt);
            break;
        }
    }
    if (argc - optind < 2) {
        puts(RELAY_USAGE);
        return false;
    }
    options->address = argv[optind];
    options->serial_path = argv[optind + 1];
    options->pty_target = argc - optind > 2 ? argv[optind + 2] : nullptr;

    // Settings can only switch features on.
    if (get_boolean_config_value("fast_serial")) options->fast_serial = true;
    if (get_boolean_config_value("cache_serial")) g_relay.cache_serial = true;
    if (get_boolean_config_value("compress_osd")) g_relay.compress_osd = true;
    if (get_boolean_config_value("disable_betaflight_hd")) g_relay.disable_betaflight_hd = true;
    if (get_boolean_config_value("fc_keepalive")) g_relay.fc_keepalive = true;
    if (options->fast_serial) puts("Configured to use 230400 baud rate. ");
    if (g_relay.cache_serial) puts("Configured to use serial caching. ");
    // On standard error: standard output keeps the lines above. Goggles settings are not ours to judge.
    config_report_problems(CONFIG_FOR_SKYRELAY, nullptr, 0);
    return true;
}

// Signal handler, parsers, serial port, pseudo-terminal, sockets and the
// compressed stream. False (exit status 1) when the relay cannot run.
bool relay_open(const relay_options *options, relay_resources *resources) {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal cuts the poll short
    sigaction(SIGINT, &action, nullptr);

    resources->serial_parser = static_cast<msp_parser *>(calloc(1, sizeof(msp_parser)));
    resources->pty_parser = static_cast<msp_parser *>(calloc(1, sizeof(msp_parser)));
    if (resources->serial_parser == nullptr || resources->pty_parser == nullptr) {
        puts("Out of memory!");
        return false;
    }
    resources->serial_parser->callback = on_fc_message;
    resources->pty_parser->callback = handle_pty_message;

    const speed_t speed = options->fast_serial ? B230400 : B115200;
    g_links.serial_fd = open_serial_port(options->serial_path, speed);
    if (g_links.serial_fd < 1) {
        puts("Failed to open serial port!");
        if (g_links.serial_fd == 0) close(0);
        g_links.serial_fd = -1;
        return false;
    }
    serial_line_start(&resources->line, options->serial_path, speed);
    // 10 bits a byte on an 8N1 line.
    const int64_t byte_ns = 10 * 1000000000LL / (options->fast_serial ? 230400 : 115200);
    serial_pace_start(&line_pace, byte_ns);
    serial_pace_allow_rest(&line_pace, SERIAL_REST_BYTES * byte_ns);
    serial_pace_set_draw_margin(&line_pace, std::max(SERIAL_DRAW_MARGIN_NS, DRAW_SCREEN_FRAME_BYTES * byte_ns));

    char slave_path[PTY_NAME_SIZE];
    g_links.pty_fd = open_pseudo_terminal(slave_path, sizeof slave_path);
    if (g_links.pty_fd == PTY_UNAVAILABLE) {
        g_links.pty_fd = -1;
        return false;
    }
    printf("Allocated PTY %s\n", slave_path);
    if (options->pty_target != nullptr) make_link(options->pty_target, slave_path);

    g_links.displayport_socket = connect_to_server(options->address, PORT_DISPLAYPORT);
    g_links.compressed_socket = connect_to_server(options->address, PORT_COMPRESSED_OSD);
    g_links.air_status_socket = connect_to_server(options->address, PORT_AIR_STATUS);

    resources->update_rate_hz = BUILT_IN_UPDATE_RATE_HZ;
    if (g_relay.compress_osd) {
        resources->update_rate_hz = air_osd_update_rate(get_integer_config_value("osd_update_rate_hz"),
                                                        config_report_named("osd_update_rate_hz"));
        g_relay.handlers = &AIR_OSD_HANDLERS;
        if (!air_osd_prepare_compressor(resources->dictionary, resources->dictionary_size)) {
            puts("Could not create the LZ4 stream!");
        }
    }
    return true;
}

// Reads the serial line once; a hang-up closes it for serial_line to reopen.
void serve_serial(relay_resources *resources, short events, uint8_t *buffer, timespec now) {
    const uint64_t replies_before = fc_replies;
    ssize_t got = read_retrying(g_links.serial_fd, buffer, SERIAL_READ_CHUNK);
    if (got > 0) {
        serial_line_delivered(&resources->line);
        for (ssize_t i = 0; i < got; i++) {
            serial_fed = static_cast<uint32_t>(i + 1);
            msp_process_data(resources->serial_parser, buffer[i]);
        }
    }
    serial_pace_read(&line_pace, got, got == SERIAL_READ_CHUNK, fc_replies != replies_before, now);
    if (got > 0) return;
    // End of file (a path that is no terminal), EIO (the other side is gone)
    // or a hang-up that poll reported: nothing more will come on this descriptor.
    if (got == 0 || (got < 0 && errno != EAGAIN) || (events & LINE_TROUBLE) != 0) {
        serial_line_hang_up(&resources->line, now);
        serial_pace_reset(&line_pace);  // a reopened line starts with no screens known
    }
}

void serve_pty(relay_resources *resources, short events, uint8_t *buffer, timespec now) {
    if ((events & (POLLIN | LINE_TROUBLE)) == 0) return;
    ssize_t got = read_retrying(g_links.pty_fd, buffer, READ_CHUNK);
    if (got <= 0) return;
    if (g_relay.cache_serial) {
        feed(resources->pty_parser, buffer, got);
    } else {
        // Takes it all: the pseudo-terminal is read only while the queue has room.
        output_send_bytes(&g_serial_output, g_links.serial_fd, buffer, static_cast<size_t>(got));
        keepalive_note_traffic(now);
    }
}

// Room for one read from the pseudo-terminal and a request the parser still
// holds from the read before: the vendor's bytes wait in the pseudo-terminal,
// not lost, while the flight controller's line is behind.
bool serial_output_has_room() { return output_queue_room(&g_serial_output) >= READ_CHUNK + MSP_MAX_FRAME; }

void report_drops(output_queue *queue, const char *peer) {
    uint64_t dropped = output_queue_take_drops(queue);
    if (dropped > 0) {
        fprintf(stderr, "Dropped %llu frames for the %s: it was not taking them\n",
                static_cast<unsigned long long>(dropped), peer);
    }
}

void relay_run(relay_resources *resources) {
    const int poll_timeout_ms = g_relay.compress_osd ? (1000 / resources->update_rate_hz) / 2 : 250;
    const int64_t frame_period_ns = static_cast<int64_t>(1000000000U / resources->update_rate_hz);

    timespec now = g_relay_clock();
    timespec last_status = g_relay_clock();
    timespec last_frame = g_relay_clock();
    timespec last_drop_report = now;
    keepalive_reset(now);

    uint8_t buffer[SERIAL_READ_CHUNK];
    while (!g_relay.quit_requested) {
        int timeout_ms = poll_timeout_ms;
        const int reopen_ms = serial_line_wait_ms(&resources->line, now);
        if (reopen_ms >= 0 && reopen_ms < timeout_ms) timeout_ms = reopen_ms;
        const int keepalive_ms = keepalive_wait_ms(now);
        if (keepalive_ms >= 0 && keepalive_ms < timeout_ms) timeout_ms = keepalive_ms;
        // Whatever went to the flight controller since the last pass was a
        // request, or carried one: its reply is to be read at once.
        if (g_serial_output.sends != resources->requests_seen) {
            resources->requests_seen = g_serial_output.sends;
            serial_pace_request_sent(&line_pace, now);
        }
        int64_t timeout_ns = static_cast<int64_t>(timeout_ms) * 1000000;
        const int64_t rest_ns = g_links.serial_fd >= 0 ? serial_pace_rest_ns(&line_pace, now) : 0;
        const bool resting = rest_ns > 0;
        // Rests are fractions of a millisecond long: ppoll, not poll.
        if (resting && rest_ns < timeout_ns) timeout_ns = rest_ns;
        // A negative descriptor (a line that is down, or a resting line with
        // nothing to write) is ignored by poll; a resting line's hang-up
        // shows at its next read.
        const short serial_events = static_cast<short>((resting ? 0 : POLLIN) |
                                                       (output_queue_waiting(&g_serial_output) ? POLLOUT : 0));
        pollfd watched[2] = {
            {serial_events == 0 ? -1 : g_links.serial_fd, serial_events, 0},
            {g_links.pty_fd, static_cast<short>((serial_output_has_room() ? POLLIN : 0) |
                                                (output_queue_waiting(&g_pty_output) ? POLLOUT : 0)),
             0},
        };
        const timespec timeout{static_cast<time_t>(timeout_ns / 1000000000), static_cast<long>(timeout_ns % 1000000000)};
        int ready = ppoll(watched, 2, &timeout, nullptr);
        now = g_relay_clock();

        // Each descriptor is read at most once per wake-up: the line when poll
        // reports it readable or its rest is over, the pseudo-terminal when readable.
        const short serial_revents = ready > 0 && watched[0].fd >= 0 ? watched[0].revents : 0;
        if (g_links.serial_fd >= 0 && ((serial_revents & (POLLIN | LINE_TROUBLE)) != 0 ||
                                       (resting && serial_pace_rest_ns(&line_pace, now) == 0))) {
            serve_serial(resources, serial_revents, buffer, now);
        }
        if (ready > 0) {
            if (watched[1].fd >= 0) serve_pty(resources, watched[1].revents, buffer, now);
            if (watched[0].revents & POLLOUT) output_queue_flush(&g_serial_output, g_links.serial_fd);
            if (watched[1].revents & POLLOUT) output_queue_flush(&g_pty_output, g_links.pty_fd);
        }
        if (serial_line_retry(&resources->line, now)) routing_line_reopened(now);

        if (timespec_diff_ns(now, last_status) > STATUS_PERIOD_NS) {
            last_status = g_relay_clock();
            send_air_status();
            if (g_relay.fc_variant[0] == 0) request_fc_variant();
        }
        keepalive_tick(now);
        routing_tick(now);
        if (g_relay.compress_osd && timespec_diff_ns(now, last_frame) > frame_period_ns) {
            air_osd_send_frame();
            last_frame = g_relay_clock();
        }
        if (timespec_diff_ns(now, last_drop_report) > DROP_REPORT_PERIOD_NS) {
            last_drop_report = now;
            report_drops(&g_serial_output, "flight controller");
            report_drops(&g_pty_output, "pseudo-terminal");
        }
    }
}

void relay_close(relay_resources *resources) {
    close_if_open(&g_links.serial_fd);
    close_if_open(&g_links.pty_fd);
    close_if_open(&g_links.pty_slave_fd);
    close_if_open(&g_links.displayport_socket);
    close_if_open(&g_links.air_status_socket);
    close_if_open(&g_links.compressed_socket);
    air_status_close();
    g_relay.handlers = nullptr;
    air_osd_release_compressor();
    // Cache entries stay: they live until the process ends.
    free(resources->serial_parser);
    free(resources->pty_parser);
    free(resources->dictionary);
    *resources = relay_resources{};
}

}  // namespace

int relay_main(int argc, char **argv) {
    // Tests read the messages through a pipe or file: one line at a time.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    relay_state_reset();
    air_osd_reset_maps();

    relay_resources resources{};
    // Loaded in every run, before any argument is looked at.
    resources.dictionary = open_dict(1, &resources.dictionary_size);

    relay_options options;
    int status = 0;
    if (relay_parse(argc, argv, &options, &status)) {
        if (relay_open(&options, &resources)) {
            relay_run(&resources);
        } else {
            status = 1;
        }
    }
    relay_close(&resources);
    return status;
}
