// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's routing with both of its byte streams from the input: the
// flight controller's serial line and the pseudo-terminal, each through its
// own parser as the main loop feeds them, with serial caching, compression
// and the Betaflight switch as the flags choose. Everything the relay writes
// goes to socket pairs and is read back and checked.
//
// Input: a flag byte (bit 0 cache_serial, bit 1 compress_osd, bit 2
// disable_betaflight_hd), then chunks: a head byte (bit 7: from the
// pseudo-terminal, else from the serial line; bit 6: the clock moves on 1.5 s
// first; bits 0-5: length) and that many bytes.
#include <fcntl.h>
#include <lz4.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/character_map.h"
#include "common/msp.h"
#include "fuzz/fuzz_support.h"
#include "relay/air_osd.h"
#include "relay/relay_state.h"
#include "relay/reply_cache.h"
#include "relay/routing.h"

namespace {

struct link_pair {
    int relay_end;  // handed to the relay
    int our_end;    // read back here
};

struct relay_fixture {
    bool ready;
    link_pair serial, pty, displayport, compressed;
    std::vector<uint8_t> dictionary;
    timespec clock;
};
relay_fixture fixture{};

timespec fuzz_clock() { return fixture.clock; }

link_pair make_pair(int type) {
    int fds[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) fuzz_fail(__FILE__, __LINE__, "socketpair");
    for (int fd : fds) fcntl(fd, F_SETFL, O_NONBLOCK);
    return {fds[0], fds[1]};
}

void set_up_once() {
    if (fixture.ready) return;
    fixture.ready = true;
    fixture.serial = make_pair(SOCK_STREAM);
    fixture.pty = make_pair(SOCK_STREAM);
    fixture.displayport = make_pair(SOCK_DGRAM);
    fixture.compressed = make_pair(SOCK_DGRAM);
    fixture.dictionary = fuzz_sample_dictionary();
    FUZZ_CHECK(air_osd_prepare_compressor(fixture.dictionary.data(), static_cast<int>(fixture.dictionary.size())));
}

// The commands that a stream read back carried, in order.
struct frame_log {
    std::vector<msp_message> messages;
};
frame_log *current_log = nullptr;
void log_message(msp_message *message) { current_log->messages.push_back(*message); }

// Reads everything waiting on a stream end and parses it on. Returns false
// when a byte was not part of a whole, valid frame.
bool read_frames(int fd, msp_parser *parser, frame_log *log) {
    bool clean = true;
    uint8_t buffer[4096];
    ssize_t got;
    current_log = log;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < got; ++i)
            if (msp_process_data(parser, buffer[i]) != MSP_BYTE_TAKEN) clean = false;
    return clean;
}

void drain(int fd) {
    uint8_t buffer[8192];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Every DisplayPort batch: whole DisplayPort frames,
// at most 8192 bytes, ending in the draw-screen frame.
void check_batches() {
    uint8_t datagram[BATCH_CAPACITY + 64];
    ssize_t got;
    while ((got = recv(fixture.displayport.our_end, datagram, sizeof datagram, 0)) > 0) {
        FUZZ_CHECK(got <= static_cast<ssize_t>(BATCH_CAPACITY));
        frame_log log;
        msp_parser parser{};
        parser.callback = log_message;
        current_log = &log;
        for (ssize_t i = 0; i < got; ++i) FUZZ_CHECK(msp_process_data(&parser, datagram[i]) == MSP_BYTE_TAKEN);
        FUZZ_CHECK(parser.state == MSP_IDLE && !log.messages.empty());
        // Direction is not checked: the relay batches command 182 as the serial
        // line brings it, and the goggles ignore a request-direction frame.
        for (const msp_message &m : log.messages) FUZZ_CHECK(m.cmd == MSP_DISPLAYPORT);
        FUZZ_CHECK(log.messages.back().payload[0] == MSP_DP_DRAW_SCREEN);
    }
}

// The frame the relay would send now decodes, against the dictionary, to
// exactly its committed map.
void check_compressed_frame() {
    uint8_t datagram[COMPRESSED_OSD_MAX_DATAGRAM];
    int length = air_osd_build_frame(datagram, g_relay.osd_resolution);
    FUZZ_CHECK(length > COMPRESSED_OSD_HEADER && length <= COMPRESSED_OSD_MAX_DATAGRAM);
    FUZZ_CHECK(datagram[0] == 1 && datagram[1] == 0);
    FUZZ_CHECK((datagram[2] | datagram[3] << 8) == static_cast<int>(g_relay.osd_resolution & 0xFFFF));
    character_map decoded;
    int size = LZ4_decompress_safe_usingDict(
        reinterpret_cast<const char *>(datagram + COMPRESSED_OSD_HEADER), reinterpret_cast<char *>(decoded.cells),
        length - COMPRESSED_OSD_HEADER, CHARACTER_MAP_BYTES, reinterpret_cast<const char *>(fixture.dictionary.data()),
        static_cast<int>(fixture.dictionary.size()));
    FUZZ_CHECK(size == CHARACTER_MAP_BYTES);
    FUZZ_CHECK(memcmp(decoded.cells, air_osd_committed_map()->cells, CHARACTER_MAP_BYTES) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up_once();
    fuzz_input in{data, size, 0};
    const uint8_t flags = fuzz_take_u8(&in);

    relay_state_reset();
    reply_cache_clear();
    air_osd_reset_maps();
    for (const link_pair *pair : {&fixture.serial, &fixture.pty, &fixture.displayport, &fixture.compressed})
        drain(pair->our_end);
    g_links.serial_fd = fixture.serial.relay_end;
    g_links.pty_fd = fixture.pty.relay_end;
    g_links.displayport_socket = fixture.displayport.relay_end;
    g_links.compressed_socket = fixture.compressed.relay_end;
    fixture.clock = timespec{1000, 0};
    g_relay_clock = fuzz_clock;
    g_relay.cache_serial = flags & 1;
    g_relay.compress_osd = (flags >> 1) & 1;
    g_relay.disable_betaflight_hd = (flags >> 2) & 1;
    if (g_relay.compress_osd) g_relay.handlers = &AIR_OSD_HANDLERS;

    msp_parser serial_parser{}, pty_parser{};
    serial_parser.callback = handle_fc_message;
    pty_parser.callback = handle_pty_message;
    // What the relay wrote, parsed on across chunks.
    msp_parser to_pty{}, to_serial{};
    frame_log pty_log, serial_log;
    to_pty.callback = log_message;
    to_serial.callback = log_message;

    while (fuzz_remaining(&in) > 0) {
        const uint8_t head = fuzz_take_u8(&in);
        if (head & 0x40) {
            fixture.clock.tv_sec += 1;
            fixture.clock.tv_nsec += 500000000;
            if (fixture.clock.tv_nsec >= 1000000000) {
                fixture.clock.tv_sec += 1;
                fixture.clock.tv_nsec -= 1000000000;
            }
        }
        const uint8_t *bytes;
        size_t length = fuzz_take_bytes(&in, head & 0x3F, &bytes);
        if (head & 0x80) {
            if (g_relay.cache_serial)
                for (size_t i = 0; i < length; ++i) msp_process_data(&pty_parser, bytes[i]);
            else if (length > 0)
                FUZZ_CHECK(write(g_links.serial_fd, bytes, length) == static_cast<ssize_t>(length));
        } else {
            for (size_t i = 0; i < length; ++i) msp_process_data(&serial_parser, bytes[i]);
        }

        // The vendor's software sees only whole frames, never the identity
        // replies nor the OSD.
        FUZZ_CHECK(read_frames(fixture.pty.our_end, &to_pty, &pty_log));
        FUZZ_CHECK(to_pty.state == MSP_IDLE);
        for (const msp_message &m : pty_log.messages)
            FUZZ_CHECK(m.cmd != MSP_API_VERSION && m.cmd != MSP_FC_VARIANT && m.cmd != MSP_DISPLAYPORT);
        pty_log.messages.clear();
        if (g_relay.cache_serial) {
            // With caching the serial line gets whole frames only: ours and parsed requests.
            FUZZ_CHECK(read_frames(fixture.serial.our_end, &to_serial, &serial_log));
            FUZZ_CHECK(to_serial.state == MSP_IDLE);
            serial_log.messages.clear();
        } else {
            drain(fixture.serial.our_end);
        }
        FUZZ_CHECK(g_relay.batch_length <= BATCH_CAPACITY);
        check_batches();
        if (g_relay.compress_osd) check_compressed_frame();
    }
    g_relay.handlers = nullptr;
    return 0;
}
