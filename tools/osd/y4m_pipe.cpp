// SPDX-License-Identifier: GPL-3.0-or-later
// YUV4MPEG2 header parsing and frame reading.
#include "tools/osd/y4m_pipe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Longest header or frame line taken: ffmpeg's are under 100 bytes.
constexpr size_t MOST_LINE = 1024;
// Also keeps sizes small enough to compute with: 16384 x 16384 gives 402653184 bytes for a whole
// 4:2:0 frame, and each side fits an int.
constexpr int MOST_SIDE = 16384;

// Reads one decimal number and leaves *end on the first character after it, so the caller decides
// what may follow. On failure neither *out nor *end is written, which is why callers look at *end
// only after a true result.
bool parse_number(const char *text, const char **end, long low, long high, long *out) {
    char *stop = nullptr;
    errno = 0;
    long v = strtol(text, &stop, 10);
    // strtol reports a number too long for a long through errno, not through its result; stop ==
    // text means there were no digits at all.
    if (stop == text || errno != 0 || v < low || v > high) return false;
    *out = v;
    *end = stop;
    return true;
}

// Fills the buffer when it is empty; false at the end of the stream or on an
// error (errno set, 0 at the end).
bool fill(y4m_reader *r) {
    if (r->at < r->end) return true;
    for (;;) {
        ssize_t n = read(r->fd, r->buffer.data(), r->buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read that succeeds need not reset errno, so an older value could pass for an
            // error; read_line and read_error tell the end of the stream from a failure by this 0.
            if (n == 0) errno = 0;
            return false;
        }
        r->at = 0;
        r->end = static_cast<size_t>(n);
        return true;
    }
}

// One line without its end; 1 read, 0 the stream ended before any byte, -1
// an error, a cut or an overlong line.
int read_line(y4m_reader *r, std::string *line) {
    line->clear();
    for (;;) {
        // Only an end before the first byte counts as a proper end. A stream that stops after
        // "FRA" gives -1 with errno 0, which read_error words as cut short.
        if (!fill(r)) return line->empty() && errno == 0 ? 0 : -1;
        const uint8_t *from = r->buffer.data() + r->at;
        const void *nl = memchr(from, '\n', r->end - r->at);
        const size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nl) - from) : r->end - r->at;
        line->append(reinterpret_cast<const char *>(from), take);
        r->at += take;
        // Tested after each append, so input without any line end stops here after at most one
        // more buffer instead of growing the string without limit.
        if (line->size() > MOST_LINE) return -1;
        if (nl != nullptr) {
            // Steps over the line end, so the next byte taken is the first of the planes or of the
            // next line.
            ++r->at;
            return 1;
        }
    }
}

std::string read_error(const char *what) {
    return std::string(what) + (errno != 0 ? std::string(": ") + strerror(errno) : std::string(" (cut short)"));
}

}  // namespace

bool y4m_parse_header(const std::string &text, y4m_header *h, std::string *error) {
    std::string line = text;
    // The line end is taken off so that it does not stick to the last field; it is put back when
    // the line is stored.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    *h = {};
    // The space is part of the match, so the fields start at offset 10. A shorter text compares as
    // unequal.
    if (line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        *error = "not a YUV4MPEG2 stream";
        return false;
    }
    // Stands when the header has no C field.
    std::string colour = "420jpeg";
    long w = 0, hgt = 0, num = 0, den = 0;
    for (size_t at = 10; at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(at, end - at);
        at = end + 1;
        // Two spaces in a row give an empty token, which has no letter to switch on.
        if (token.empty()) continue;
        const char *rest = token.c_str() + 1, *stop = nullptr;
        bool ok = true;
        switch (token[0]) {
        case 'W': ok = parse_number(rest, &stop, 1, MOST_SIDE, &w) && *stop == '\0'; break;
        case 'H': ok = parse_number(rest, &stop, 1, MOST_SIDE, &hgt) && *stop == '\0'; break;
        case 'F':
            // "F30000:1001" gives num 30000 and den 1001. The lower bound of 1 refuses "F0:0", so
            // a rate taken from here can be divided by.
            ok = parse_number(rest, &stop, 1, 1000000000, &num) && *stop == ':' &&
                 parse_number(stop + 1, &stop, 1, 1000000000, &den) && *stop == '\0';
            break;
        case 'C': colour = rest; break;
        default: break;  // interlacing, aspect and extensions change nothing here
        }
        if (!ok) {
            *error = "YUV4MPEG2 header field \"" + token + "\" is not valid";
            return false;
        }
    }
    // 0 can only mean that the field was absent, as parse_number refuses anything below 1. The
    // denominator needs no test: an F field sets both numbers or fails.
    if (w == 0 || hgt == 0 || num == 0) {
        *error = "YUV4MPEG2 header without its size or frame rate";
        return false;
    }
    if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420") {
        *error = "YUV4MPEG2 frames are C" + colour + ", not 8-bit 4:2:0";
        return false;
    }
    h->width = static_cast<int>(w);
    h->height = static_cast<int>(hgt);
    h->rate_num = static_cast<int>(num);
    h->rate_den = static_cast<int>(den);
    h->line = line + "\n";
    return true;
}

// Whatever follows the header in the same read stays in the reader's buffer, so the frames must be
// read through the same reader and not from the descriptor directly.
bool y4m_read_header(y4m_reader *r, y4m_header *h, std::string *error) {
    std::string line;
    int got = read_line(r, &line);
    if (got == 0) {
        *error = "no frames";
        return false;
    }
    if (got < 0) {
        *error = read_error("cannot read the YUV4MPEG2 header");
        return false;
    }
    return y4m_parse_header(line, h, error);
}

y4m_read y4m_read_frame(y4m_reader *r, const y4m_header &h, uint8_t *frame, std::string *error) {
    std::string line;
    int got = read_line(r, &line);
    if (got == 0) return y4m_read::end;
    // "FRAME" may stand alone or be followed by a space and parameters, which are ignored;
    // "FRAMES" is refused.
    if (got < 0 || line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = got < 0 ? read_error("cannot read a frame") : "YUV4MPEG2 frame without its FRAME line";
        return y4m_read::fault;
    }
    // For 1920 x 1080 this is 2073600 + 2 x 518400 = 3110400 bytes, far more than the 65536 of the
    // buffer.
    size_t need = h.frame_bytes();
    // What the buffer holds first, then straight into the frame.
    const size_t buffered = std::min(need, r->end - r->at);
    memcpy(frame, r->buffer.data() + r->at, buffered);
    r->at += buffered;
    frame += buffered;
    need -= buffered;
    // A pipe hands over a frame in pieces, so this repeats until need is 0. It never asks for more
    // than need, which leaves the next FRAME line in the descriptor for read_line.
    while (need > 0) {
        ssize_t n = read(r->fd, frame, need);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The stream ending inside the planes is a fault, not an end; errno 0 makes the
            // message say so.
            if (n == 0) errno = 0;
            *error = read_error("cannot read a frame");
            return y4m_read::fault;
        }
        frame += n;
        need -= static_cast<size_t>(n);
    }
    return y4m_read::frame;
}
