// SPDX-License-Identifier: GPL-3.0-or-later
// fc_sim: a flight controller on a serial line. Answers the identity, canvas
// and telemetry requests, reads and writes its OSD element positions as
// Betaflight and INAV do (sim/fc_osd_config.h), counts every request it gets,
// and draws a realistic OSD as MSP DisplayPort messages with each element
// where its position says; can add line noise, go quiet and be armed, for
// tests of whatever sits on the other end of the line.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/byte_order.h"
#include "common/monotonic.h"
#include "common/msp.h"
#include "common/msp_v2.h"
#include "sim/fc_layouts.h"
#include "sim/fc_osd_config.h"

namespace {

// Goes to standard output for --help, which exits with 0, and to standard error for an unknown
// option, after which main returns 2.
constexpr const char *USAGE =
    "usage: fc_sim [options]\n"
    "Plays a flight controller: answers MSP 1 (API version), 2 (variant), 3 (firmware version),\n"
    "188 (OSD canvas), 101, 105, 110, 130 (telemetry), the OSD layout messages (Betaflight: 84,\n"
    "85, 150, 189, 250; INAV inside 255: 0x2000, 0x2012, 0x2013, and 250) and echoes the payload\n"
    "of any other request; draws an OSD with DisplayPort messages, 30 x 16 until the canvas is\n"
    "switched, 60 x 22 after, each element where its position says. A reply longer than an\n"
    "MSP v1 frame holds is not sent (the firmware sends a jumbo frame, which the relay drops).\n"
    "Without --device, its first line on standard output is the pseudo-terminal's path,\n"
    "printed once the line can be opened (-o FILE gets it too, written whole then).\n"
    "  -d, --device PATH        use this serial device instead of a new pseudo-terminal\n"
    "  -o, --pty-file FILE      write the pseudo-terminal's slave path into FILE\n"
    "  -v, --variant NAME       four-letter variant (BTFL, INAV, ARDU, ULTR, ...), default BTFL\n"
    "  -a, --api-minor N        MSP API minor version, default 45\n"
    "  -r, --rate HZ            OSD screens per second, default 10 (0: no OSD)\n"
    "  -y, --layout STYLE       betaflight, inav, ardupilot or betaflight-fakehd (Betaflight\n"
    "                           arranged for FakeHD), default after the variant\n"
    "  -n, --frames N           stop drawing after N screens (default: never)\n"
    "      --no-draw            never send the draw-screen message\n"
    "      --baud N             deliver no faster than an 8N1 line at N baud (N / 10 bytes a\n"
    "                           second), each write when the wire has carried the last;\n"
    "                           with a high --rate the OSD fills the line\n"
    "      --polled             draw only while polled, as INAV does: nothing before the\n"
    "                           first request, and nothing from 1 s after the last one\n"
    "  -g, --garbage N          every N screens, send random bytes, a broken header, a cut\n"
    "                           frame and a frame with a bad checksum before the screen\n"
    "      --silent-after MS    go silent (no OSD, no replies) MS milliseconds after start\n"
    "      --silent-for MS      ... for MS milliseconds (default 1000)\n"
    "  -l, --frame-log FILE     append every DisplayPort frame sent to FILE\n"
    "  -s, --stats FILE         per-command request counts, rewritten after every request\n"
    "  -F, --firmware X.Y.Z     firmware version for MSP 3 (default 4.5.1); it sets the element\n"
    "                           count (Betaflight 4.3 62, 4.4 77, 4.5 80, 2025.12 86; INAV 7.1\n"
    "                           150, 8.0 167, 9.0 169)\n"
    "      --layout-file FILE   saved OSD positions: read at start, written by MSP_EEPROM_WRITE\n"
    "                           (without it nothing survives a restart; unsaved writes never do)\n"
    "      --armed              start armed (writes and saves are then refused by the pilot's tools,\n"
    "                           MSP_EEPROM_WRITE by the simulator)\n"
    "      --drop-layout-writes acknowledge OSD position writes and keep none (as ArduPilot does),\n"
    "                           for tests of a write that does not read back\n"
    "      --input PATH         read commands from PATH (a FIFO, or - for standard input), one a\n"
    "                           line: arm, disarm, cli on|off, menu on|off\n"
    "      --seed N             seed of the noise, default 1\n"
    "  -h, --help               this text\n"
    "SIGUSR1 prints the request counts; SIGINT or SIGTERM ends the program.\n";

// Filled once by parse_options and only read afterwards. The text pointers refer to the program's
// own arguments, so nothing here is to be freed.
struct sim_options {
    const char *device;
    const char *pty_file;
    // Four bytes without a terminator, padded with zero bytes for shorter names: compare it with
    // memcmp, not strcmp.
    char variant[4];
    int api_minor;
    int rate_hz;
    fc_layout_style style;
    bool style_given;
    // -1 draws without end and 0 draws nothing.
    long frames;
    bool no_draw;
    bool polled;
    long baud;
    int garbage_every;
    // -1 means the simulator never goes silent.
    long silent_after_ms;
    long silent_for_ms;
    const char *frame_log;
    const char *stats_file;
    unsigned seed;
    // The year may be given as 2025 or as 25; year_versions and the MSP_FC_VERSION answer take
    // both.
    int firmware[3];
    const char *layout_file;
    bool armed;
    bool drop_layout_writes;
    const char *input;
};

// The running state, used by the main loop and everything it calls on one thread. Signal handlers
// do not touch it; they set only the two flags below.
struct sim_state {
    int fd;
    int slave_fd;  // our own pseudo-terminal: held so the line stays up between users
    int columns;
    int rows;
    // Indexed by the MSP v1 command, so every INAV request wrapped in v1 counts under 255 whatever
    // its inner command is.
    unsigned long counts[256];
    // Counts v1 frames the parser rejects as well as wrapped v2 messages that cannot be unwrapped.
    unsigned long checksum_errors;
    // Screens sent so far, with or without the draw-screen message. It also decides when
    // heartbeats and garbage are due and when --frames is reached.
    long screens;
    FILE *frame_log;
    timespec started;
    // Until this is true last_request holds no real time and must not be compared.
    bool polled_once;
    timespec last_request;
    timespec wire_free_at;  // with --baud: when the wire has carried what was written
    bool armed, cli_open, menu_open;
    fc_osd_config osd;
    // 0 means no other layout is being shown.
    int shown_layout;        // INAV: a layout written that is not the active one shows for a while
    timespec shown_until;
    unsigned long oversized_replies;
    // -1 when there is no command input; the main loop then polls the serial line alone.
    int input_fd;
    char input_line[128];
    size_t input_length;
};

constexpr int64_t OTHER_LAYOUT_SHOWN_NS = 10000000000LL;  // INAV shows a written other layout for 10 s

constexpr int64_t POLLED_DRAWING_NS = 1000000000LL;  // INAV stops drawing a second after the last request

sim_options options{};
sim_state sim{};
// The handlers may only set flags of this type; the main loop does the real work, since printing
// or closing files inside a handler is not allowed.
volatile sig_atomic_t quit = 0;
volatile sig_atomic_t print_counts = 0;

void on_quit(int) { quit = 1; }
void on_usr1(int) { print_counts = 1; }

double seconds_since_start() {
    return static_cast<double>(timespec_diff_ns(monotonic_now(), sim.started)) / 1e9;
}

bool silent_now() {
    if (options.silent_after_ms < 0) return false;
    long elapsed_ms = static_cast<long>(seconds_since_start() * 1000.0);
    // The window includes its start and excludes its end: with 2000 and 1000 the line is silent
    // from 2000 ms up to 2999 ms.
    return elapsed_ms >= options.silent_after_ms && elapsed_ms < options.silent_after_ms + options.silent_for_ms;
}

// With --baud, a write waits until the wire has carried what was written
// before it: the far end then gets the bytes no faster than a UART would
// deliver them, frame by frame.
void wait_for_the_wire(size_t length) {
    if (options.baud <= 0) return;
    timespec now = monotonic_now();
    // When the earlier bytes are still on the wire, sleep until the absolute time they end.
    // Otherwise the clock restarts at now, so that idle time is not saved up and spent as a burst
    // later.
    if (timespec_diff_ns(sim.wire_free_at, now) > 0) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &sim.wire_free_at, nullptr);
    } else {
        sim.wire_free_at = now;
    }
    // 10 bits a byte on an 8N1 line.
    int64_t busy_ns = static_cast<int64_t>(length) * 10 * 1000000000LL / options.baud;
    // Nanoseconds are carried into seconds, as a slow line can be busy for longer than one: 60
    // bytes at 300 baud take 2 s.
    int64_t nsec = sim.wire_free_at.tv_nsec + busy_ns;
    sim.wire_free_at.tv_sec += static_cast<time_t>(nsec / 1000000000LL);
    sim.wire_free_at.tv_nsec = static_cast<long>(nsec % 1000000000LL);
}

// Writes everything, waiting while the line's buffer is full.
void write_fully(const uint8_t *data, size_t length) {
    wait_for_the_wire(length);
    // Checking quit here lets the program end even when nobody reads the other end and the buffer
    // stays full.
    while (length > 0 && !quit) {
        ssize_t done = write(sim.fd, data, length);
        if (done > 0) {
            data += done;
            length -= static_cast<size_t>(done);
            continue;
        }
        // Any other error gives up the rest of this data without ending the program; the main loop
        // carries on and later frames are tried again.
        if (done < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd out{sim.fd, POLLOUT, 0};
        // The 50 ms limit bounds how long a raised quit flag can go unnoticed while the line is
        // blocked.
        poll(&out, 1, 50);
    }
}

void send_frame(uint8_t cmd, const uint8_t *payload, uint8_t size) {
    uint8_t frame[MSP_MAX_FRAME];
    // Screen messages go out with the reply direction too, although no request asked for them.
    construct_msp_command(frame, cmd, payload, size, MSP_DIRECTION_REPLY);
    // Logged before it goes out, so a reader of the log never lags the line.
    if (cmd == MSP_DISPLAYPORT && sim.frame_log != nullptr) {
        fwrite(frame, 1, static_cast<size_t>(size) + MSP_FRAME_OVERHEAD, sim.frame_log);
        fflush(sim.frame_log);
    }
    write_fully(frame, static_cast<size_t>(size) + MSP_FRAME_OVERHEAD);
}

// A reply longer than an MSP v1 frame holds: the firmware would send a jumbo
// frame, which the relay's parser does not take. Nothing goes out.
void send_reply(uint8_t cmd, const uint8_t *payload, int size) {
    // The v1 size field is one byte, so 255 is the largest payload. The counter, visible in the
    // stats file, is the only trace a dropped reply leaves.
    if (size > 255) {
        sim.oversized_replies++;
        return;
    }
    send_frame(cmd, payload, static_cast<uint8_t>(size));
}

// An error reply ("$M!"), as the firmware gives for a refused request.
void send_error(uint8_t cmd) {
    uint8_t frame[MSP_FRAME_OVERHEAD];
    construct_msp_command(frame, cmd, nullptr, 0, MSP_DIRECTION_REPLY);
    // Changing the direction after the frame is built keeps it valid, because the MSP v1 checksum
    // covers size, command and payload but not this byte.
    frame[2] = '!';
    write_fully(frame, sizeof frame);
}

// An MSP v2 reply inside a v1 frame of command 255.
void send_v2_reply(uint16_t cmd, const uint8_t *payload, int size) {
    uint8_t wrapped[256];
    // This test must come before wrapping, which writes header, payload and checksum into the
    // 256-byte buffer.
    if (size > MSP_V2_IN_V1_MAX_PAYLOAD) {
        sim.oversized_replies++;
        return;
    }
    int length = msp_v2_wrap(wrapped, cmd, payload, size);
    send_frame(MSP_V2_IN_V1, wrapped, static_cast<uint8_t>(length));
}

// True for 25.12 and 2025.12, false for 4.5. It looks at the number only, so the caller checks the
// variant as well.
bool year_versions() { return options.firmware[0] >= 25; }

// MSP payload fields are little-endian; a value takes its low 16 bits.
void put_u16(uint8_t *out, int value) { put_le16(out, static_cast<uint16_t>(value)); }

void write_stats() {
    if (options.stats_file == nullptr) return;
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", options.stats_file);
    FILE *out = fopen(temporary, "w");
    if (out == nullptr) return;
    for (int cmd = 0; cmd < 256; cmd++) {
        // Commands never received are left out, so a reader must take a missing number as zero
        // requests.
        if (sim.counts[cmd] != 0) fprintf(out, "%d %lu\n", cmd, sim.counts[cmd]);
    }
    fprintf(out, "canvas %dx%d\n", sim.columns, sim.rows);
    fprintf(out, "checksum_errors %lu\n", sim.checksum_errors);
    fprintf(out, "oversized_replies %lu\n", sim.oversized_replies);
    fprintf(out, "armed %d\n", sim.armed ? 1 : 0);
    fclose(out);
    rename(temporary, options.stats_file);  // readers never see a half-written file
}

// Betaflight's MSP_OSD_CONFIG, laid out as 2025.12 sends it: settings,
// element count, positions, then stats, timers, warnings and the OSD
// profiles. INAV answers the same on layout 0; ArduPilot with no elements.
void answer_osd_config() {
    // The message takes 63 bytes plus two per element. 86 elements give 235 bytes, which fit a v1
    // frame; 150 give 363, which send_reply drops. The buffer must hold even those: 169 elements
    // need 401 of the 512 bytes.
    uint8_t payload[512] = {};
    const int count = sim.osd.element_count;
    payload[0] = 0x61;  // OSD present
    payload[1] = sim.columns == 60 ? 3 : 1;  // video system: HD or PAL
    payload[2] = 1;     // metric
    payload[3] = 20;    // RSSI alarm
    put_u16(payload + 4, 2200);
    payload[7] = static_cast<uint8_t>(count);
    put_u16(payload + 8, 100);
    int at = 10;
    // Positions start at byte 10 and take two bytes each, in element order. Elements never written
    // report their built-in place for the current canvas, so the answer can change when the canvas
    // does.
    for (int i = 0; i < count; i++, at += 2) put_u16(payload + at, fc_osd_position(&sim.osd, 0, i, sim.columns, sim.rows));
    put_u16(payload + at, 0x0155);  // the word Betaflight sends after the positions
    at += 2;
    // The count is followed by 31 bytes, one per statistic, which stay zero from the initialiser;
    // at only steps over them.
    payload[at++] = 31;  // stats
    at += 31;
    payload[at++] = 2;   // timers
    put_u16(payload + at, 0x0A00);
    put_u16(payload + at + 2, 0x0A01);
    at += 4;
    put_u16(payload + at, 0x0FFF);
    payload[at + 2] = 19;
    put_le32(payload + at + 3, 0x60FFF);
    at += 7;
    payload[at++] = 3;  // OSD profiles
    payload[at++] = 1;  // selected
    const uint8_t tail[] = {2, 24, 11, 80, 0};
    memcpy(payload + at, tail, sizeof tail);
    at += sizeof tail;
    send_reply(MSP_OSD_CONFIG, payload, at);
}

void answer_set_osd_config(const msp_message *request) {
    // A request needs one index byte and a two-byte position word.
    if (request->size < 3) {
        send_error(request->cmd);
        return;
    }
    const uint8_t index = request->payload[0];
    // Low byte first: payload bytes 41 08 after the index give the word 0x0841.
    const uint16_t value = get_le16(request->payload + 1);
    // This has to come before the range check: both values lie above every element count and would
    // otherwise be refused as unknown elements.
    if (index == 0xFF || index == 0xFE) {  // other settings, which this simulator does not keep
        send_frame(request->cmd, nullptr, 0);
        return;
    }
    // Also ahead of the range check, because ArduPilot's element count is 0 and every index would
    // get an error instead of an acknowledgement.
    if (sim.osd.style == fc_layout_style::ardupilot || options.drop_layout_writes) {  // acknowledged, changes nothing
        send_frame(request->cmd, nullptr, 0);
        return;
    }
    // Indexes start at 0, so with 80 elements 79 is the last one accepted. With a count of 0, for
    // a version before the tables, every position write is refused.
    if (index >= sim.osd.element_count) {
        send_error(request->cmd);
        return;
    }
    // Changes RAM only. The next screen already draws the element there, but the file keeps the
    // old position until MSP_EEPROM_WRITE.
    fc_osd_write(&sim.osd, 0, index, value);
    send_frame(request->cmd, nullptr, 0);
}

void answer_status_ex() {
    uint8_t payload[32] = {};
    put_u16(payload, 125);
    put_u16(payload + 4, 0x23);
    // Here bit 0 carries the armed state; INAV's status below uses other bits for armed, CLI and
    // menu.
    put_le32(payload + 6, sim.armed ? 1u : 0u);
    payload[13] = 4;   // PID profiles
    payload[15] = 0;   // no more flight-mode bytes
    payload[16] = 29;  // arming-disable flags known
    // The base value is reported at all times; an open CLI adds bit 13 and an open menu bit 14, as
    // set by the --input commands.
    uint32_t disabled = 0x0104;
    if (sim.cli_open) disabled |= 1u << 13;
    if (sim.menu_open) disabled |= 1u << 14;
    put_le32(payload + 17, disabled);
    send_frame(MSP_STATUS_EX, payload, 25);
}

// INAV's messages, MSP v2 inside MSP v1.
void answer_v2(const msp_message *request) {
    uint16_t cmd = 0;
    const uint8_t *in = nullptr;
    int size = 0;
    // A message that fails to unwrap gets no reply at all, only a count. on_message writes the
    // stats file after this returns, so the new count appears there.
    if (!msp_v2_unwrap(request->payload, request->size, &cmd, &in, &size)) {
        sim.checksum_errors++;
        return;
    }
    // Must hold more than can be sent: a whole layout of 169 elements is written here as 338 bytes
    // before send_v2_reply finds it too long.
    uint8_t payload[512] = {};
    switch (cmd) {
    case MSP2_INAV_STATUS: {
        put_u16(payload, 517);
        put_u16(payload + 4, 0x8F);
        uint32_t flags = 0x00042200;
        if (sim.armed) flags |= 1u << 2;
        if (sim.cli_open) flags |= 1u << 20;
        if (sim.menu_open) flags |= 1u << 22;
        put_le32(payload + 9, flags);
        send_v2_reply(cmd, payload, 22);
        break;
    }
    // The request's length selects the answer: none asks for the counts, one byte for a whole
    // layout, three or more for a single item.
    case MSP2_INAV_OSD_LAYOUTS:
        if (size == 0) {
            // As INAV 9.0 sends them: the layout count and the item count, a byte each.
            payload[0] = FC_OSD_LAYOUTS;
            payload[1] = static_cast<uint8_t>(sim.osd.element_count);
            send_v2_reply(cmd, payload, 2);
        } else if (size == 1) {
            // An unknown layout number is answered with layout 0.
            const int layout = in[0] < FC_OSD_LAYOUTS ? in[0] : 0;
            for (int i = 0; i < sim.osd.element_count; i++)
                put_u16(payload + 2 * i, fc_osd_position(&sim.osd, layout, i, sim.columns, sim.rows));
            send_v2_reply(cmd, payload, 2 * sim.osd.element_count);  // too long for v1 from 125 elements on
        } else if (size >= 3) {
            // The item number is two bytes here, low byte first. fc_osd_position checks both
            // numbers and gives 0 when either is out of range.
            put_u16(payload, fc_osd_position(&sim.osd, in[0], get_le16(in + 1), sim.columns, sim.rows));
            send_v2_reply(cmd, payload, 2);
        }
        break;
    case MSP2_INAV_OSD_SET_LAYOUT_ITEM:
        // The request holds a layout byte, an item byte and the position word, low byte first.
        if (size >= 4) {
            // INAV checks neither the layout nor the item: out of range
            // lands in other memory there, and nowhere here.
            if (!options.drop_layout_writes) fc_osd_write(&sim.osd, in[0], in[1], get_le16(in + 2));
            // Writing to layout 1, 2 or 3 puts that layout on screen, and each further write
            // starts the ten seconds again. This happens even when --drop-layout-writes discards
            // the position.
            if (in[0] != 0 && in[0] < FC_OSD_LAYOUTS) {
                sim.shown_layout = in[0];
                sim.shown_until = monotonic_now();
                sim.shown_until.tv_sec += OTHER_LAYOUT_SHOWN_NS / 1000000000LL;
            }
        }
        send_v2_reply(cmd, nullptr, 0);
        break;
    default:
        // Unknown inner commands are echoed under the same number, as answer does for plain v1
        // requests.
        send_v2_reply(cmd, in, size);
        break;
    }
}

void answer(const msp_message *request) {
    const double t = seconds_since_start();
    // Starts as zeros, so a case fills in only the fields that differ and then sends the length
    // its message needs.
    uint8_t payload[256] = {};
    switch (request->cmd) {
    case MSP_API_VERSION:
        payload[0] = 0;  // MSP protocol version
        payload[1] = 1;
        payload[2] = static_cast<uint8_t>(options.api_minor);
        send_frame(request->cmd, payload, 3);
        break;
    case MSP_FC_VARIANT:
        memcpy(payload, options.variant, 4);
        send_frame(request->cmd, payload, 4);
        break;
    case MSP_FC_VERSION:
        if (memcmp(options.variant, "BTFL", 4) == 0 && year_versions()) {
            // Betaflight 2025.12 on: year - 2000, month, patch, then the version as text.
            char text[32];
            // With 2025.12.5 the reply is the bytes 25, 12, 5 and 9, then the nine characters
            // "2025.12.5", 13 bytes in all. The modulo makes 25.12.5 give the same reply.
            int length = snprintf(text, sizeof text, "%d.%d.%d", 2000 + options.firmware[0] % 100, options.firmware[1],
                                  options.firmware[2]);
            payload[0] = static_cast<uint8_t>(options.firmware[0] % 100);
            payload[1] = static_cast<uint8_t>(options.firmware[1]);
            payload[2] = static_cast<uint8_t>(options.firmware[2]);
            payload[3] = static_cast<uint8_t>(length);
            memcpy(payload + 4, text, static_cast<size_t>(length));
            send_frame(request->cmd, payload, static_cast<uint8_t>(4 + length));
        } else {
            for (int i = 0; i < 3; i++) payload[i] = static_cast<uint8_t>(options.firmware[i]);
            send_frame(request->cmd, payload, 3);
        }
        break;
    case MSP_OSD_CONFIG: answer_osd_config(); break;
    case MSP_SET_OSD_CONFIG: answer_set_osd_config(request); break;
    case MSP_STATUS_EX: answer_status_ex(); break;
    case MSP_OSD_CANVAS:
        payload[0] = static_cast<uint8_t>(sim.columns);
        payload[1] = static_cast<uint8_t>(sim.rows);
        send_frame(request->cmd, payload, 2);
        break;
    case MSP_EEPROM_WRITE:
        // While armed the first test already fails, so the file is not touched. Otherwise the
        // error reply means the save itself failed.
        if (sim.armed || !fc_osd_config_save(&sim.osd, sim.columns, sim.rows)) send_error(request->cmd);
        else send_frame(request->cmd, nullptr, 0);
        break;
    case MSP_V2_IN_V1: answer_v2(request); break;
    case MSP_SET_OSD_CANVAS:
        // The canvas this simulator knows is the HD one; anything else keeps SD.
        if (request->size >= 2 && request->payload[0] == 60 && request->payload[1] == 22) {
            sim.columns = 60;
            sim.rows = 22;
        }
        send_frame(request->cmd, nullptr, 0);
        break;
    case MSP_STATUS:
        put_u16(payload, 125);       // cycle time, us
        put_u16(payload + 2, 0);     // I2C errors
        put_u16(payload + 4, 0x23);  // sensors: acc, baro, gps
        // Alternates between 0 and 1 every second and does not follow sim.armed, which
        // MSP_STATUS_EX and INAV's status report.
        payload[6] = static_cast<uint8_t>(static_cast<int>(t) % 2);  // flight modes: armed bit
        payload[10] = 0;             // profile
        send_frame(request->cmd, payload, 11);
        break;
    case MSP_RC:
        for (int channel = 0; channel < 8; channel++) {
            // Each channel swings between 1100 and 1900 around 1500, one radian apart from its
            // neighbour, so the channels differ at any moment.
            put_u16(payload + channel * 2, 1500 + static_cast<int>(400.0 * std::sin(t + channel)));
        }
        send_frame(request->cmd, payload, 16);
        break;
    case MSP_ANALOG:
        // Starts at 16.8 V and drops 0.1 V every 25 s down to 12.9 V; after 1000 s it jumps back
        // to 16.8 V.
        payload[0] = static_cast<uint8_t>(168 - static_cast<int>(t * 0.04) % 40);  // 0.1 V
        put_u16(payload + 1, static_cast<int>(t * 3.3));                            // mAh
        put_u16(payload + 3, 800 + static_cast<int>(200.0 * std::sin(t / 7.0)));    // RSSI 0..1023
        put_u16(payload + 5, 1200 + static_cast<int>(400.0 * std::sin(t / 3.0)));   // 0.01 A
        send_frame(request->cmd, payload, 7);
        break;
    case MSP_BATTERY_STATE:
        payload[0] = 4;  // cells
        put_u16(payload + 1, 1500);
        // The same formula as in MSP_ANALOG, so both messages report one voltage; keep them in
        // step when changing either. The finer value at byte 9 falls over the same 1000 s.
        payload[3] = static_cast<uint8_t>(168 - static_cast<int>(t * 0.04) % 40);
        put_u16(payload + 4, static_cast<int>(t * 3.3));
        put_u16(payload + 6, 1200);
        payload[8] = 0;  // battery OK
        put_u16(payload + 9, 1680 - static_cast<int>(t * 0.4) % 400);
        send_frame(request->cmd, payload, 11);
        break;
    default:
        send_frame(request->cmd, request->payload, request->size);
        break;
    }
}

void on_message(msp_message *message) {
    // Frames in any other direction are neither counted nor taken as polling.
    if (message->direction != MSP_DIRECTION_REQUEST) return;
    // Counting comes before the silence check, so requests that go unanswered during a silent
    // period still show in the stats and still keep --polled drawing alive.
    sim.counts[message->cmd]++;
    sim.polled_once = true;
    sim.last_request = monotonic_now();
    if (!silent_now()) answer(message);
    // Written after the answer, because answering may have switched the canvas or raised an error
    // count.
    write_stats();
}

// Line noise that never takes real frames with it: random bytes without "$",
// a header with a bad direction, a frame cut short and padded out, and a frame
// with a wrong checksum. Each ends where the next real frame can begin.
void send_garbage() {
    // The longest noise is 23 random bytes, 4 for the bad header, 18 for the cut frame with its
    // padding and checksum, and 7 for the last frame: 52 of the 64 bytes.
    uint8_t noise[64];
    int length = 0;
    int random_count = 8 + rand() % 16;
    for (int i = 0; i < random_count; i++) {
        uint8_t byte = static_cast<uint8_t>(rand() & 0xFF);
        noise[length++] = byte == '$' ? 0x55 : byte;
    }
    const uint8_t bad_direction[] = {'$', 'M', '!', 0x02};
    memcpy(noise + length, bad_direction, sizeof bad_direction);
    length += static_cast<int>(sizeof bad_direction);
    // Announces 12 bytes, sends 3: 9 padding bytes fill it, then a checksum that cannot match.
    const uint8_t cut[] = {'$', 'M', '>', 12, MSP_DISPLAYPORT, MSP_DP_WRITE_STRING, 1, 1};
    memcpy(noise + length, cut, sizeof cut);
    length += static_cast<int>(sizeof cut);
    // An MSP v1 checksum is the XOR of size, command and payload. The nine zero bytes added next
    // do not change it, and inverting every bit guarantees a mismatch.
    uint8_t checksum = 12 ^ MSP_DISPLAYPORT ^ MSP_DP_WRITE_STRING ^ 1 ^ 1;
    for (int i = 0; i < 9; i++) noise[length++] = 0;
    noise[length++] = static_cast<uint8_t>(checksum ^ 0xFF);
    const uint8_t bad_checksum[] = {'$', 'M', '>', 1, MSP_DISPLAYPORT, MSP_DP_DRAW_SCREEN, 0x00};
    memcpy(noise + length, bad_checksum, sizeof bad_checksum);
    length += static_cast<int>(sizeof bad_checksum);
    write_fully(noise, static_cast<size_t>(length));
}

void draw_screen() {
    // Due before screen 0 and then before every further multiple: with 5, before screens 0, 5 and
    // 10.
    if (options.garbage_every > 0 && sim.screens % options.garbage_every == 0) send_garbage();
    uint8_t payload[256];
    if (sim.screens % 5 == 0) {
        payload[0] = MSP_DP_HEARTBEAT;
        send_frame(MSP_DISPLAYPORT, payload, 1);
    }
    // Each screen is sent whole after a clear, so an element that moved or was hidden leaves
    // nothing behind.
    payload[0] = MSP_DP_CLEAR_SCREEN;
    send_frame(MSP_DISPLAYPORT, payload, 1);
    fc_osd_screen screen;
    int layout = 0;
    // Once the time has run out, shown_layout goes back to 0 and the active layout is drawn again.
    if (sim.shown_layout != 0 && timespec_diff_ns(sim.shown_until, monotonic_now()) > 0) layout = sim.shown_layout;
    else sim.shown_layout = 0;
    // Kept static to stay off the stack. fc_osd_places clears it on every call, so nothing carries
    // over from the previous screen.
    static fc_layout_places places;
    // Places are worked out anew for each screen, which is how a position write or a canvas switch
    // takes effect without any further signal.
    fc_osd_places(&sim.osd, layout, sim.columns, sim.rows, &places);
    fc_layout_build_placed(&screen, options.style, seconds_since_start(), sim.columns, sim.rows, &places);
    for (int i = 0; i < screen.count; i++) {
        const fc_osd_string *s = &screen.strings[i];
        payload[0] = MSP_DP_WRITE_STRING;
        payload[1] = s->row;
        payload[2] = s->column;
        payload[3] = s->attribute;
        // A string holds at most 32 bytes, so a message is at most 36 bytes long.
        memcpy(payload + 4, s->text, s->length);
        send_frame(MSP_DISPLAYPORT, payload, static_cast<uint8_t>(4 + s->length));
    }
    if (!options.no_draw) {
        payload[0] = MSP_DP_DRAW_SCREEN;
        send_frame(MSP_DISPLAYPORT, payload, 1);
    }
    // Counted even without the draw-screen message, so --frames still ends a --no-draw run.
    sim.screens++;
}

// One command line from --input.
void on_input_line(const char *line) {
    // The whole line must match exactly; "arm" with a trailing space is reported as unknown. Empty
    // lines are ignored.
    if (strcmp(line, "arm") == 0) sim.armed = true;
    else if (strcmp(line, "disarm") == 0) sim.armed = false;
    else if (strcmp(line, "cli on") == 0) sim.cli_open = true;
    else if (strcmp(line, "cli off") == 0) sim.cli_open = false;
    else if (strcmp(line, "menu on") == 0) sim.menu_open = true;
    else if (strcmp(line, "menu off") == 0) sim.menu_open = false;
    else if (line[0] != 0) fprintf(stderr, "fc_sim: unknown command: %s\n", line);
    // The armed state is part of the stats file, so a test can wait for it there to learn that its
    // command was taken.
    write_stats();
}

void read_input() {
    char buffer[128];
    ssize_t got = read(sim.input_fd, buffer, sizeof buffer);
    // Only standard input can end this way. Dropping the descriptor matters, since poll would
    // otherwise report it ready on every pass and the main loop would spin.
    if (got == 0 && options.input != nullptr && strcmp(options.input, "-") == 0) {
        sim.input_fd = -1;  // standard input ended
        return;
    }
    // A failed read gives -1 and skips the loop, keeping any partial line for later.
    for (ssize_t i = 0; i < got; i++) {
        if (buffer[i] == '\n') {
            // Commands act only on their newline, and one command may arrive over several reads
            // because input_line keeps the beginning.
            sim.input_line[sim.input_length] = 0;
            on_input_line(sim.input_line);
            sim.input_length = 0;
        } else if (sim.input_length + 1 < sizeof sim.input_line) {
            sim.input_line[sim.input_length++] = buffer[i];
        }
    }
}

void print_request_counts() {
    for (int cmd = 0; cmd < 256; cmd++) {
        if (sim.counts[cmd] != 0) printf("cmd %d: %lu\n", cmd, sim.counts[cmd]);
    }
    printf("canvas %dx%d, checksum errors %lu\n", sim.columns, sim.rows, sim.checksum_errors);
    fflush(stdout);
}

bool parse_long(const char *text, long minimum, long *out) {
    char *end = nullptr;
    // strtol reports overflow only through errno and does not clear it, so an old value would look
    // like a failure.
    errno = 0;
    long value = strtol(text, &end, 10);
    // The whole text must be a number: "12x" and an empty argument both fail, and the output keeps
    // its old value.
    if (errno != 0 || end == text || *end != '\0' || value < minimum) return false;
    *out = value;
    return true;
}

bool parse_options(int argc, char **argv) {
    // Options without a short letter start at 1000, above every character code getopt_long can
    // return for the short ones.
    enum { OPT_NO_DRAW = 1000, OPT_SILENT_AFTER, OPT_SILENT_FOR, OPT_SEED, OPT_POLLED, OPT_BAUD, OPT_LAYOUT_FILE, OPT_ARMED,
           OPT_INPUT, OPT_DROP_LAYOUT_WRITES };
    static const option long_options[] = {
        {"device", required_argument, nullptr, 'd'},     {"pty-file", required_argument, nullptr, 'o'},
        {"variant", required_argument, nullptr, 'v'},    {"api-minor", required_argument, nullptr, 'a'},
        {"rate", required_argument, nullptr, 'r'},       {"layout", required_argument, nullptr, 'y'},
        {"frames", required_argument, nullptr, 'n'},     {"no-draw", no_argument, nullptr, OPT_NO_DRAW},
        {"polled", no_argument, nullptr, OPT_POLLED},
        {"baud", required_argument, nullptr, OPT_BAUD},
        {"garbage", required_argument, nullptr, 'g'},    {"silent-after", required_argument, nullptr, OPT_SILENT_AFTER},
        {"silent-for", required_argument, nullptr, OPT_SILENT_FOR}, {"frame-log", required_argument, nullptr, 'l'},
        {"stats", required_argument, nullptr, 's'},      {"seed", required_argument, nullptr, OPT_SEED},
        {"firmware", required_argument, nullptr, 'F'},   {"layout-file", required_argument, nullptr, OPT_LAYOUT_FILE},
        {"armed", no_argument, nullptr, OPT_ARMED},      {"input", required_argument, nullptr, OPT_INPUT},
        {"drop-layout-writes", no_argument, nullptr, OPT_DROP_LAYOUT_WRITES},
        {"help", no_argument, nullptr, 'h'},             {nullptr, 0, nullptr, 0},
    };
    // Defaults are set before the loop so that arguments can replace them; fields not named here
    // keep the zeros of the global object.
    memcpy(options.variant, "BTFL", 4);
    options.api_minor = 45;
    options.rate_hz = 10;
    options.frames = -1;
    options.silent_after_ms = -1;
    options.silent_for_ms = 1000;
    options.seed = 1;
    options.firmware[0] = 4, options.firmware[1] = 5, options.firmware[2] = 1;
    int option;
    long value = 0;
    while ((option = getopt_long(argc, argv, "d:o:v:a:r:y:n:g:l:s:F:h", long_options, nullptr)) != -1) {
        switch (option) {
        case 'd': options.device = optarg; break;
        case 'o': options.pty_file = optarg; break;
        case 'v': {
            size_t length = strlen(optarg);
            // The length must be checked before the copy, as the field has room for four bytes
            // only.
            if (length == 0 || length > 4) {
                fprintf(stderr, "fc_sim: a variant has one to four letters: %s\n", optarg);
                return false;
            }
            // Clearing first removes the rest of the default: "AB" must become A, B and two zero
            // bytes, not "ABFL".
            memset(options.variant, 0, 4);
            memcpy(options.variant, optarg, length);
            break;
        }
        case 'a':
            if (!parse_long(optarg, 0, &value) || value > 255) {
                fprintf(stderr, "fc_sim: API minor version 0 to 255: %s\n", optarg);
                return false;
            }
            options.api_minor = static_cast<int>(value);
            break;
        case 'r':
            if (!parse_long(optarg, 0, &value) || value > 1000) {
                fprintf(stderr, "fc_sim: rate 0 to 1000 screens per second: %s\n", optarg);
                return false;
            }
            options.rate_hz = static_cast<int>(value);
            break;
        case 'y':
            if (!fc_layout_style_from_name(optarg, &options.style)) {
                fprintf(stderr, "fc_sim: layout is betaflight, inav, ardupilot or betaflight-fakehd: %s\n", optarg);
                return false;
            }
            options.style_given = true;
            break;
        case 'n':
            if (!parse_long(optarg, 0, &options.frames)) {
                fprintf(stderr, "fc_sim: bad screen count: %s\n", optarg);
                return false;
            }
            break;
        case OPT_NO_DRAW: options.no_draw = true; break;
        case OPT_POLLED: options.polled = true; break;
        case OPT_BAUD:
            if (!parse_long(optarg, 300, &options.baud) || options.baud > 4000000) {
                fprintf(stderr, "fc_sim: baud 300 to 4000000: %s\n", optarg);
                return false;
            }
            break;
        case 'g':
            if (!parse_long(optarg, 1, &value) || value > 1000000) {
                fprintf(stderr, "fc_sim: garbage every 1 or more screens: %s\n", optarg);
                return false;
            }
            options.garbage_every = static_cast<int>(value);
            break;
        case OPT_SILENT_AFTER:
        case OPT_SILENT_FOR:
            if (!parse_long(optarg, 0, &value)) {
                fprintf(stderr, "fc_sim: bad milliseconds: %s\n", optarg);
                return false;
            }
            (option == OPT_SILENT_AFTER ? options.silent_after_ms : options.silent_for_ms) = value;
            break;
        case 'l': options.frame_log = optarg; break;
        case 's': options.stats_file = optarg; break;
        case OPT_SEED:
            if (!parse_long(optarg, 0, &value)) {
                fprintf(stderr, "fc_sim: bad seed: %s\n", optarg);
                return false;
            }
            options.seed = static_cast<unsigned>(value);
            break;
        case 'F': {
            int a = 0, b = 0, c = 0;
            char rest = 0;
            // The extra character catches trailing text: "4.5.1x" yields four conversions and
            // "4.5" only two, and both are refused. Minor and patch must fit the single bytes they
            // are sent in.
            if (sscanf(optarg, "%d.%d.%d%c", &a, &b, &c, &rest) != 3 || a < 0 || a > 2099 || b < 0 || b > 255 || c < 0 ||
                c > 255) {
                fprintf(stderr, "fc_sim: firmware version is X.Y.Z (4.5.1, 2025.12.5, 9.0.1): %s\n", optarg);
                return false;
            }
            options.firmware[0] = a, options.firmware[1] = b, options.firmware[2] = c;
            break;
        }
        case OPT_LAYOUT_FILE: options.layout_file = optarg; break;
        case OPT_ARMED: options.armed = true; break;
        case OPT_DROP_LAYOUT_WRITES: options.drop_layout_writes = true; break;
        case OPT_INPUT: options.input = optarg; break;
        case 'h':
            fputs(USAGE, stdout);
            exit(0);
        default:
            fputs(USAGE, stderr);
            return false;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "fc_sim: unexpected argument: %s\n", argv[optind]);
        return false;
    }
    // Decided after all options are read, so -v and -y work in either order. A variant other than
    // INAV or ARDU, such as ULTR, gets the Betaflight layout.
    if (!options.style_given) {
        options.style = memcmp(options.variant, "INAV", 4) == 0   ? fc_layout_style::inav
                        : memcmp(options.variant, "ARDU", 4) == 0 ? fc_layout_style::ardupilot
                                                                  : fc_layout_style::betaflight;
    }
    return true;
}

void make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return;
    // Raw mode stops the terminal layer from echoing bytes or translating control characters,
    // which would corrupt binary frames.
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // Not a rate the relay picks, so a test can see that the relay set its own.
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    tcsetattr(fd, TCSANOW, &settings);
}

bool open_line() {
    if (options.device != nullptr) {
        // Non-blocking because the main loop reads on every pass, ready or not; a blocking read
        // would hold up drawing. O_NOCTTY keeps the line from becoming the controlling terminal.
        sim.fd = open(options.device, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (sim.fd < 0) {
            fprintf(stderr, "fc_sim: cannot open %s: %s\n", options.device, strerror(errno));
            return false;
        }
        make_raw(sim.fd);
        return true;
    }
    sim.fd = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    // The slave side can be opened only after grantpt and unlockpt, so the order of these calls
    // matters.
    if (sim.fd < 0 || grantpt(sim.fd) != 0 || unlockpt(sim.fd) != 0 || ptsname_r(sim.fd, name, sizeof name) != 0) {
        fprintf(stderr, "fc_sim: no pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    fcntl(sim.fd, F_SETFD, FD_CLOEXEC);
    fcntl(sim.fd, F_SETFL, O_NONBLOCK);
    // While no slave is open, Linux reports a hang-up on the master and its reads fail, so the
    // main loop would spin until a user connects.
    sim.slave_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (sim.slave_fd < 0) {
        fprintf(stderr, "fc_sim: cannot open %s: %s\n", name, strerror(errno));
        return false;
    }
    // Set before the path is announced, so that whoever opens the line finds it raw from the first
    // byte.
    make_raw(sim.slave_fd);
    make_raw(sim.fd);
    printf("%s\n", name);
    // Standard output is buffered when it is a pipe, and a program waiting there for the path
    // would not get it without this.
    fflush(stdout);
    if (options.pty_file != nullptr) {
        char temporary[4096];
        snprintf(temporary, sizeof temporary, "%s.tmp", options.pty_file);
        FILE *out = fopen(temporary, "w");
        if (out == nullptr || fprintf(out, "%s\n", name) < 0 || fclose(out) != 0 ||
            rename(temporary, options.pty_file) != 0) {
            fprintf(stderr, "fc_sim: cannot write %s\n", options.pty_file);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // 0 is a valid descriptor, so -1 marks that no slave is held; the clean-up at the end relies
    // on it.
    sim.slave_fd = -1;
    sim.columns = 30;
    sim.rows = 16;
    if (!parse_options(argc, argv)) return 2;
    // The same seed gives the same sequence of random bytes in send_garbage from run to run.
    srand(options.seed);
    if (options.frame_log != nullptr) {
        sim.frame_log = fopen(options.frame_log, "ab");
        if (sim.frame_log == nullptr) {
            fprintf(stderr, "fc_sim: cannot open %s: %s\n", options.frame_log, strerror(errno));
            return 1;
        }
    }
    // Betaflight starts in the canvas it saved and clamps every position into it.
    const int count = fc_osd_element_count(options.style, options.firmware[0], options.firmware[1]);
    std::string layout_error;
    if (!fc_osd_config_open(&sim.osd, options.style, count, options.api_minor >= 45,
                            options.layout_file != nullptr ? options.layout_file : "", &layout_error)) {
        fprintf(stderr, "fc_sim: %s\n", layout_error.c_str());
        return 1;
    }
    // The FakeHD arrangement is excluded by this exact comparison and keeps starting at 30 x 16. A
    // saved width of 0 means the file had no canvas line.
    if (options.style == fc_layout_style::betaflight && sim.osd.saved_columns > 0) {
        sim.columns = sim.osd.saved_columns;
        sim.rows = sim.osd.saved_rows;
    }
    // Must follow the choice of canvas above. It changes RAM only; the file keeps its words until
    // the next save.
    fc_osd_config_clamp(&sim.osd, sim.columns, sim.rows);
    sim.armed = options.armed;
    sim.input_fd = -1;
    if (options.input != nullptr) {
        // A FIFO opened for writing too never reads as ended when a writer goes.
        sim.input_fd = strcmp(options.input, "-") == 0 ? 0 : open(options.input, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (sim.input_fd < 0) {
            fprintf(stderr, "fc_sim: cannot open %s: %s\n", options.input, strerror(errno));
            return 1;
        }
    }
    // Opened after the settings, logs and inputs have been checked, so a failure there ends the
    // program before any path is printed.
    if (!open_line()) return 1;

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_quit;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_usr1;
    sigaction(SIGUSR1, &action, nullptr);
    // If the reader of standard output goes away, printing then returns an error instead of
    // killing the program.
    signal(SIGPIPE, SIG_IGN);

    sim.started = monotonic_now();
    // Makes the stats file exist before the first request arrives.
    write_stats();
    msp_parser parser{};
    parser.callback = on_message;
    timespec next_screen = sim.started;
    // 10 screens a second give 100,000,000 ns; the test avoids dividing by zero when drawing is
    // off.
    const int64_t screen_period_ns = options.rate_hz > 0 ? 1000000000LL / options.rate_hz : 0;

    uint8_t buffer[512];
    while (!quit) {
        // At most 100 ms, so a signal that lands just before poll is still acted on soon.
        int timeout_ms = 100;
        timespec now = monotonic_now();
        bool drawing = options.rate_hz > 0 && (options.frames < 0 || sim.screens < options.frames);
        if (drawing) {
            int64_t wait_ns = timespec_diff_ns(next_screen, now);
            // Rounds up: with 2.5 ms left poll waits 3 ms, where rounding down would wake too
            // early and loop without work.
            timeout_ms = wait_ns <= 0 ? 0 : static_cast<int>(wait_ns / 1000000 + 1);
            if (timeout_ms > 100) timeout_ms = 100;
        }
        pollfd in[2] = {{sim.fd, POLLIN, 0}, {sim.input_fd, POLLIN, 0}};
        poll(in, sim.input_fd >= 0 ? 2 : 1, timeout_ms);
        if (sim.input_fd >= 0 && (in[1].revents & (POLLIN | POLLHUP)) != 0) read_input();
        // Read without looking at the poll result: with nothing waiting the call returns -1 and
        // the loop below does not run.
        ssize_t got = read(sim.fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; i++) {
            // The parser keeps a partial frame between calls, so a request may be split over
            // several reads. on_message runs inside this call when a request is complete.
            if (msp_process_data(&parser, buffer[i]) == MSP_CHECKSUM_MISMATCH) {
                sim.checksum_errors++;
                write_stats();
            }
        }
        if (print_counts) {
            // Cleared before printing, so a signal that arrives during the printing is not lost.
            print_counts = 0;
            print_request_counts();
        }
        // The time is taken again because answering requests, with --baud above all, may have
        // taken a while.
        now = monotonic_now();
        if (drawing && timespec_diff_ns(now, next_screen) >= 0) {
            const bool polled_now =
                !options.polled || (sim.polled_once && timespec_diff_ns(now, sim.last_request) < POLLED_DRAWING_NS);
            // When silent or not polled the screen is skipped but its slot is still used up, so
            // drawing resumes at the normal pace.
            if (!silent_now() && polled_now) draw_screen();
            // Counts on from the planned time rather than from now, so small delays do not add up
            // and the average rate holds.
            next_screen.tv_nsec += screen_period_ns;
            while (next_screen.tv_nsec >= 1000000000L) {
                next_screen.tv_nsec -= 1000000000L;
                next_screen.tv_sec++;
            }
            // After a stall, carry on from now rather than bursting to catch up.
            if (timespec_diff_ns(now, next_screen) > 1000000000LL) next_screen = now;
        }
    }
    if (sim.frame_log != nullptr) fclose(sim.frame_log);
    if (sim.slave_fd >= 0) close(sim.slave_fd);
    close(sim.fd);
    return 0;
}
