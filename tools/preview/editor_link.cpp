// SPDX-License-Identifier: GPL-3.0-or-later
// Requests and replies on the relay's pseudo-terminal.
#include "tools/preview/editor_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/msp.h"
#include "common/msp_v2.h"

namespace {

// Carries one MSP request at a time over a non-blocking terminal descriptor and finds its reply
// among whatever else arrives. The v1 and v2 entry points both end in one exchange routine, which
// builds the frame, discards what had arrived earlier, writes, then polls and parses until a
// matching reply, a closed line or the deadline. Bytes that are read wait in the link's pending
// buffer, so a frame split over several reads is still put together. The link must be open first,
// and nothing here takes a lock, so callers must not use one link from two threads at once.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One parsed v1 frame. direction is the byte after "$M": '<' for a request, '>' for a reply, '!'
// for an error. payload leaves out the header and the checksum.
struct frame {
    char direction;
    uint8_t cmd;
    std::vector<uint8_t> payload;
};

// Takes the next whole frame out of pending; false when none is complete.
// Bytes that cannot start a frame, and frames with a wrong checksum, go.
bool next_frame(editor_link *link, frame *out) {
    std::vector<uint8_t> &p = link->pending;
    for (;;) {
        size_t start = 0;
        while (start < p.size() && p[start] != '$') start++;
        // With no '$' in the buffer this empties it, and the size check below then asks for more
        // bytes.
        p.erase(p.begin(), p.begin() + static_cast<long>(start));
        if (p.size() < 2) return false;
        // The third byte is judged only once it has arrived, so a lone "$M" waits for the next
        // read. Erasing just the '$' lets the scan find a real start further on.
        if (p[1] != 'M' || (p.size() >= 3 && p[2] != '>' && p[2] != '<' && p[2] != '!')) {
            p.erase(p.begin());
            continue;
        }
        if (p.size() < 5) return false;
        const size_t size = p[3];
        // Offsets 0 to 4 are the header and the checksum follows the payload: with size 3 the
        // payload is at 5 to 7 and the checksum at 8.
        if (p.size() < size + MSP_FRAME_OVERHEAD) return false;
        // The XOR covers the size, the command and the payload, not "$M" or the direction.
        uint8_t checksum = static_cast<uint8_t>(size) ^ p[4];
        for (size_t i = 0; i < size; i++) checksum ^= p[5 + i];
        if (checksum != p[5 + size]) {
            // Only the '$' goes, not the claimed length: a corrupt size byte would otherwise take
            // a good frame behind it along.
            p.erase(p.begin());
            continue;
        }
        out->direction = static_cast<char>(p[2]);
        out->cmd = p[4];
        out->payload.assign(p.begin() + 5, p.begin() + 5 + static_cast<long>(size));
        p.erase(p.begin(), p.begin() + static_cast<long>(size + MSP_FRAME_OVERHEAD));
        return true;
    }
}

// Reads what is waiting without blocking.
void drain(editor_link *link) {
    uint8_t buffer[1024];
    for (;;) {
        ssize_t got = read(link->fd, buffer, sizeof buffer);
        if (got <= 0) break;
        link->pending.insert(link->pending.end(), buffer, buffer + got);
    }
    // An incomplete frame at the end stays in pending and can be completed by a later read.
    frame skipped;
    while (next_frame(link, &skipped)) link->skipped++;
}

// Writes every byte although the descriptor is non-blocking: a short write advances the pointer
// and goes on, and a full buffer is given 200 ms to drain at each stall before the write counts as
// failed.
bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done > 0) {
            data += done;
            size -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd out{fd, POLLOUT, 0};
        if (poll(&out, 1, 200) == 0) return false;
    }
    return true;
}

// Sends the frame and waits for the reply that matches.
editor_reply exchange(editor_link *link, uint8_t cmd, const std::vector<uint8_t> &payload, int inner_cmd, int timeout_ms,
                      int attempts) {
    editor_reply reply;
    if (link->fd < 0) {
        reply.error = "the relay's pseudo-terminal is not open";
        return reply;
    }
    uint8_t request[MSP_MAX_FRAME];
    // The size field is one byte, so a payload may have at most 255 bytes. The frame is built once
    // and each attempt sends the same bytes.
    construct_msp_command(request, cmd, payload.data(), static_cast<uint8_t>(payload.size()), MSP_DIRECTION_REQUEST);
    for (int attempt = 1; attempt <= attempts; attempt++) {
        reply.attempts = attempt;
        drain(link);  // what came before the request cannot be its reply
        if (!write_all(link->fd, request, payload.size() + MSP_FRAME_OVERHEAD)) {
            reply.error = std::string("cannot write to the relay's pseudo-terminal: ") + strerror(errno);
            return reply;
        }
        const int64_t deadline = now_ms() + timeout_ms;
        for (;;) {
            frame got;
            while (next_frame(link, &got)) {
                bool match = got.cmd == cmd && got.direction != '<';
                // inner_cmd is -1 for a v1 request, which skips this step. All v2 replies share
                // one outer command, so only the inner one tells them apart.
                if (match && inner_cmd >= 0) {
                    // An error reply to a v2 request may come without the inner frame.
                    uint16_t inner = 0;
                    const uint8_t *inner_payload = nullptr;
                    int inner_size = 0;
                    if (msp_v2_unwrap(got.payload.data(), static_cast<int>(got.payload.size()), &inner, &inner_payload,
                                      &inner_size)) {
                        match = inner == inner_cmd;
                        if (match) got.payload.assign(inner_payload, inner_payload + inner_size);
                    } else {
                        match = got.direction == '!';
                    }
                }
                if (!match) {
                    link->skipped++;
                    continue;
                }
                // An error reply ends the exchange as well: ok stays false and no further attempt
                // is made.
                reply.ok = got.direction == '>';
                reply.refused = got.direction == '!';
                reply.payload = got.payload;
                if (reply.refused) reply.error = "the flight controller refused the request";
                return reply;
            }
            // Worked out again on each pass, so unrelated frames that keep arriving do not restart
            // the wait.
            const int64_t left = deadline - now_ms();
            if (left <= 0) break;
            pollfd in{link->fd, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(left)) > 0) {
                uint8_t buffer[1024];
                ssize_t got_bytes = read(link->fd, buffer, sizeof buffer);
                if (got_bytes > 0) link->pending.insert(link->pending.end(), buffer, buffer + got_bytes);
                else if (got_bytes == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The relay is gone (EIO): no reply can come.
                    reply.error = "the relay's pseudo-terminal was closed";
                    return reply;
                }
            }
        }
    }
    reply.error = "no reply in " + std::to_string(timeout_ms) + " ms, " + std::to_string(attempts) +
                  (attempts == 1 ? " attempt" : " attempts");
    return reply;
}

}  // namespace

bool editor_link_open(editor_link *link, const std::string &path, std::string *error) {
    // Opening an open link is allowed: the old descriptor is closed and its leftover bytes are
    // dropped first.
    editor_link_close(link);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the relay's pseudo-terminal " + path + ": " + strerror(errno);
        return false;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        // Raw mode turns off echo, line buffering and newline translation, which would alter
        // binary frames.
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    link->fd = fd;
    link->path = path;
    link->pending.clear();
    return true;
}

void editor_link_close(editor_link *link) {
    if (link->fd >= 0) close(link->fd);
    // The -1 makes a second close do nothing and makes exchange return an error instead of using a
    // stale descriptor.
    link->fd = -1;
    link->pending.clear();
}

editor_reply editor_link_v1(editor_link *link, uint8_t cmd, const std::vector<uint8_t> &payload, int timeout_ms, int attempts) {
    return exchange(link, cmd, payload, -1, timeout_ms, attempts);
}

editor_reply editor_link_v2(editor_link *link, uint16_t cmd, const std::vector<uint8_t> &payload, int timeout_ms, int attempts) {
    std::vector<uint8_t> wrapped(payload.size() + MSP_V2_IN_V1_OVERHEAD);
    // A result of 0 means that the payload does not fit; nothing is sent then and attempts stays
    // 0.
    if (msp_v2_wrap(wrapped.data(), cmd, payload.data(), static_cast<int>(payload.size())) == 0) {
        editor_reply reply;
        reply.error = "request too long for an MSP v1 frame";
        return reply;
    }
    return exchange(link, MSP_V2_IN_V1, wrapped, cmd, timeout_ms, attempts);
}
