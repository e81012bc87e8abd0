// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's costs: parsing and routing a realistic DisplayPort stream per
// received byte, and compressing one OSD frame. The stream is fed from
// memory: no poll, no read of the line (only the batches' writes are system
// calls), so these are the code's own costs, not the process's. bench/relay_cpu.sh measures the running relay, system
// calls included.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/msp.h"
#include "relay/air_osd.h"
#include "relay/relay_state.h"
#include "relay/routing.h"
#include "sim/fc_layouts.h"

namespace {

// Two benchmarks are built on the same layout generator. The routing one turns generated screens
// into MSP bytes once, through this helper, then replays those bytes through a parser whose
// callback does the routing into a sink socket or file. The compression one skips MSP: it writes
// one screen through the air OSD handlers and then builds the same datagram repeatedly. Both work
// on global relay or compressor state, so each sets it up before its timed loop and releases or
// resets it afterwards.
void append_frame(std::vector<uint8_t> *out, const uint8_t *payload, uint8_t size) {
    uint8_t frame[MSP_MAX_FRAME];
    construct_msp_command(frame, MSP_DISPLAYPORT, payload, size, MSP_DIRECTION_REPLY);
    out->insert(out->end(), frame, frame + size + MSP_FRAME_OVERHEAD);
}

// A second of a 60 x 22 Betaflight-like OSD at 30 screens per second, as the
// flight controller sends it: clear, write strings, draw.
std::vector<uint8_t> displayport_stream() {
    std::vector<uint8_t> stream;
    // A text starts at index 4 and the payload size is passed as a uint8_t, so a string may hold
    // at most 251 characters.
    uint8_t payload[256];
    for (int screen = 0; screen < 30; screen++) {
        payload[0] = MSP_DP_CLEAR_SCREEN;
        append_frame(&stream, payload, 1);
        fc_osd_screen strings;
        // The layout time advances by a thirtieth of a second per screen, from 60.0 up to about
        // 60.97; screen 15 is built for 60.5.
        fc_layout_build(&strings, fc_layout_style::betaflight, screen / 30.0 + 60.0, 60, 22);
        for (int i = 0; i < strings.count; i++) {
            const fc_osd_string &s = strings.strings[i];
            payload[0] = MSP_DP_WRITE_STRING;
            payload[1] = s.row;
            payload[2] = s.column;
            payload[3] = s.attribute;
            memcpy(payload + 4, s.text, s.length);
            append_frame(&stream, payload, static_cast<uint8_t>(4 + s.length));
        }
        payload[0] = MSP_DP_DRAW_SCREEN;
        append_frame(&stream, payload, 1);
    }
    return stream;
}

// 0: batches go to /dev/null; 1: to a real UDP socket on 127.0.0.1.
int open_sink(int kind, int *receiver) {
    *receiver = -1;
    if (kind == 0) return open("/dev/null", O_WRONLY);
    *receiver = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed port makes bind pick a free one, and getsockname reads it back so that the sender
    // can connect to it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(*receiver, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(*receiver, reinterpret_cast<sockaddr *>(&address), &length);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    connect(sender, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // With a full socket buffer a send then fails at once instead of stalling the timed loop.
    fcntl(sender, F_SETFL, O_NONBLOCK);
    return sender;
}

void BM_RouteDisplayPortStream(benchmark::State &state) {
    const std::vector<uint8_t> stream = displayport_stream();
    relay_state_reset();
    int receiver = -1;
    g_links.displayport_socket = open_sink(static_cast<int>(state.range(0)), &receiver);
    // One parser serves all iterations. The stream ends with a whole draw-screen frame, so each
    // pass starts at a frame boundary.
    msp_parser parser{};
    parser.callback = handle_fc_message;
    uint8_t drain[16384];
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at++) msp_process_data(&parser, stream[at]);
        if (receiver >= 0) {
            state.PauseTiming();
            // Emptying the queue off the clock keeps one pass's datagrams from filling the
            // receiver during the next. MSG_DONTWAIT ends the loop once nothing is left.
            while (recv(receiver, drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    // The inverted rate is elapsed seconds divided by bytes: 1,000,000,000 bytes in 2 s give 2e-9,
    // which is 2 ns per byte.
    state.counters["ns_per_byte"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(stream.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(receiver >= 0 ? "fed from memory, batches over UDP: no poll, no line read (process: relay_cpu.sh)"
                                 : "fed from memory, batches to /dev/null: no poll, no line read (process: relay_cpu.sh)");
    close(g_links.displayport_socket);
    if (receiver >= 0) close(receiver);
    relay_state_reset();
}
BENCHMARK(BM_RouteDisplayPortStream)->Arg(0)->Arg(1)->ArgName("udp");

void BM_CompressFrame(benchmark::State &state) {
    std::vector<uint8_t> dictionary;
    // Even samples use the Betaflight style and odd ones INAV, at times 0, 23, 46 and so on up to
    // 253.
    for (int i = 0; i < 12; i++) {
        character_map map;
        fc_layout_fill_map(&map, i % 2 ? fc_layout_style::inav : fc_layout_style::betaflight, i * 23.0, 60, 22);
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(map.cells);
        dictionary.insert(dictionary.end(), raw, raw + sizeof map);
    }
    const bool with_dictionary = state.range(0) != 0;
    air_osd_prepare_compressor(with_dictionary ? dictionary.data() : nullptr,
                               with_dictionary ? static_cast<int>(dictionary.size()) : 0);
    const displayport_handlers *handlers = &AIR_OSD_HANDLERS;
    fc_osd_screen screen;
    // 61.5 is none of the dictionary's sample times, so the measured screen is not generated from
    // the same inputs as a sample.
    fc_layout_build(&screen, fc_layout_style::betaflight, 61.5, 60, 22);
    fc_layout_write(handlers, &screen);
    // The screen is completed before the loop, so only building the datagram is timed.
    handlers->draw_complete();
    uint8_t frame[COMPRESSED_OSD_MAX_DATAGRAM];
    int length = 0;
    for (auto _ : state) {
        length = air_osd_build_frame(frame, 3);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["datagram_bytes"] = length;
    air_osd_release_compressor();
}
BENCHMARK(BM_CompressFrame)->Arg(0)->Arg(1)->ArgName("dictionary");

}  // namespace

BENCHMARK_MAIN();
