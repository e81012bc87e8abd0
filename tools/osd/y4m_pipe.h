// SPDX-License-Identifier: GPL-3.0-or-later
// YUV4MPEG2 on a pipe, as ffmpeg writes and reads it: one header line
// ("YUV4MPEG2 W1920 H1080 F60:1 Ip A1:1 C420jpeg ..."), then per frame a
// "FRAME" line and the planes. Only 8-bit 4:2:0 is taken, which is what the
// burn asks its decoder for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct y4m_header {
    int width = 0, height = 0;
    int rate_num = 0, rate_den = 0;
    std::string line;  // the header as read, with its line end
    size_t frame_bytes() const {
        const size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
        return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
    }
};

// Parses a header line (line end included or not); false with a reason.
bool y4m_parse_header(const std::string &line, y4m_header *header, std::string *error);

// Reads a YUV4MPEG2 stream from a descriptor, through a buffer of its own.
struct y4m_reader {
    int fd = -1;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    size_t at = 0, end = 0;
};
enum class y4m_read { frame, end, fault };
// The header; false with a reason (an empty stream says so).
bool y4m_read_header(y4m_reader *reader, y4m_header *header, std::string *error);
// The next frame's planes into frame (header.frame_bytes() bytes): end at
// the end of the stream between frames, fault (and *error) for a cut or
// garbled frame or a read error.
y4m_read y4m_read_frame(y4m_reader *reader, const y4m_header &header, uint8_t *frame, std::string *error);
