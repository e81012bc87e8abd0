// skyrelay: one thread around one poll loop.
#include "relay_main.h"

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config.h"
#include "common/config_report.h"
#include "common/dictionary.h"
#include "common/monotonic.h"
#include "common/udp.h"
#include "relay/air_osd.h"
#include "relay/air_status.h"
#include "relay/relay_state.h"
#include "relay/routing.h"
#include "relay/serial_port.h"

namespace {

constexpr int READ_CHUNK = 256;
constexpr int64_t STATUS_PERIOD_NS = 500000000LL;
constexpr uint8_t BUILT_IN_UPDATE_RATE_HZ = 2;

void on_sigint(int) { g_relay.quit_requested = 1; }

void close_if_open(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void feed(msp_parser *parser, const uint8_t *bytes, ssize_t count) {
    for (ssize_t i = 0; i < count; i++) msp_process_data(parser, bytes[i]);
}

void make_link(const char *target, const char *slave_path) {
    unlink(target);  // a missing file is fine
    (void)!symlink(slave_path, target);
    printf("Relinked %s to %s\n", target, slave_path);
}

}  // namespace

int relay_main(int argc, char **argv) {
    // Tests read the messages through a pipe or file: one line at a time.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    relay_state_reset();
    air_osd_reset_maps();

    // Loaded in every run, before any argument is looked at.
    int dictionary_size = 0;
    void *dictionary = open_dict(1, &dictionary_size);

    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            puts(RELAY_USAGE);
            free(dictionary);
            return 0;
        }
    }

    bool fast_serial = false;
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, "fsp")) != -1) {
        switch (option) {
        case 'f':
            fast_serial = true;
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
        free(dictionary);
        return 0;
    }
    const char *address = argv[optind];
    const char *serial_path = argv[optind + 1];
    const char *pty_target = argc - optind > 2 ? argv[optind + 2] : nullptr;

    // Settings can only switch features on.
    if (get_boolean_config_value("fast_serial")) fast_serial = true;
    if (get_boolean_config_value("cache_serial")) g_relay.cache_serial = true;
    if (get_boolean_config_value("compress_osd")) g_relay.compress_osd = true;
    if (get_boolean_config_value("disable_betaflight_hd")) g_relay.disable_betaflight_hd = true;
    if (fast_serial) puts("Configured to use 230400 baud rate. ");
    if (g_relay.cache_serial) puts("Configured to use serial caching. ");
    config_report_problems(nullptr, 0);  // on standard error: standard output keeps the lines above

    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal cuts the poll short
    sigaction(SIGINT, &action, nullptr);

    auto *serial_parser = static_cast<msp_parser *>(calloc(1, sizeof(msp_parser)));
    auto *pty_parser = static_cast<msp_parser *>(calloc(1, sizeof(msp_parser)));
    if (serial_parser == nullptr || pty_parser == nullptr) {
        puts("Out of memory!");
        free(serial_parser);
        free(pty_parser);
        free(dictionary);
        return 1;
    }
    serial_parser->callback = handle_fc_message;
    pty_parser->callback = handle_pty_message;

    g_links.serial_fd = open_serial_port(serial_path, fast_serial ? B230400 : B115200);
    if (g_links.serial_fd < 1) {
        puts("Failed to open serial port!");
        if (g_links.serial_fd == 0) close(0);
        g_links.serial_fd = -1;
        free(serial_parser);
        free(pty_parser);
        free(dictionary);
        return 1;
    }

    char slave_path[PTY_NAME_SIZE];
    g_links.pty_fd = open_pseudo_terminal(slave_path, sizeof slave_path);
    printf("Allocated PTY %s\n", slave_path);
    if (pty_target != nullptr) make_link(pty_target, slave_path);

    g_links.displayport_socket = connect_to_server(address, PORT_DISPLAYPORT);
    g_links.compressed_socket = connect_to_server(address, PORT_COMPRESSED_OSD);
    g_links.air_status_socket = connect_to_server(address, PORT_AIR_STATUS);

    uint8_t update_rate_hz = BUILT_IN_UPDATE_RATE_HZ;
    if (g_relay.compress_osd) {
        update_rate_hz = air_osd_update_rate(get_integer_config_value("osd_update_rate_hz"));
        g_relay.handlers = air_osd_create_handlers();
        if (!air_osd_prepare_compressor(dictionary, dictionary_size)) puts("Could not create the LZ4 stream!");
    }
    const int poll_timeout_ms = g_relay.compress_osd ? (1000 / update_rate_hz) / 2 : 250;
    const int64_t frame_period_ns = static_cast<int64_t>(1000000000U / update_rate_hz);

    timespec now = g_relay_clock();
    timespec last_status = g_relay_clock();
    timespec last_frame = g_relay_clock();

    uint8_t buffer[READ_CHUNK];
    while (!g_relay.quit_requested) {
        pollfd watched[2] = {{g_links.serial_fd, POLLIN, 0}, {g_links.pty_fd, POLLIN, 0}};
        poll(watched, 2, poll_timeout_ms);

        ssize_t got = read(g_links.serial_fd, buffer, sizeof buffer);
        if (got > 0) feed(serial_parser, buffer, got);

        if (g_links.pty_fd >= 0) {
            got = read(g_links.pty_fd, buffer, sizeof buffer);
            if (got > 0) {
                if (g_relay.cache_serial) {
                    feed(pty_parser, buffer, got);
                } else {
                    (void)!write(g_links.serial_fd, buffer, static_cast<size_t>(got));
                }
            }
        }

        now = g_relay_clock();
        if (timespec_diff_ns(now, last_status) > STATUS_PERIOD_NS) {
            last_status = g_relay_clock();
            send_air_status();
            if (g_relay.fc_variant[0] == 0) request_fc_variant();
        }
        if (g_relay.compress_osd && timespec_diff_ns(now, last_frame) > frame_period_ns) {
            air_osd_send_frame();
            last_frame = g_relay_clock();
        }
    }

    close_if_open(&g_links.serial_fd);
    close_if_open(&g_links.pty_fd);
    close_if_open(&g_links.pty_slave_fd);
    close_if_open(&g_links.displayport_socket);
    close_if_open(&g_links.air_status_socket);
    close_if_open(&g_links.compressed_socket);
    free(g_relay.handlers);
    g_relay.handlers = nullptr;
    air_osd_release_compressor();
    // Cache entries stay: they live until the process ends.
    free(serial_parser);
    free(pty_parser);
    free(dictionary);
    return 0;
}
