// SPDX-License-Identifier: GPL-3.0-or-later
// The layout editor's line to the flight controller: the relay's
// pseudo-terminal, where the air unit's own software talks to it. One
// request at a time; a reply is the next frame with the request's command
// (and, for command 255, the same inner MSP v2 command); every other frame
// (replies to the relay's own requests, late replies) is skipped. A request
// that gets no reply in time is sent again, up to a number of attempts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct editor_link {
    int fd = -1;
    std::string path;
    // The frame parser's state: bytes read but not yet a whole frame.
    std::vector<uint8_t> pending;
    uint64_t skipped = 0;  // frames that were not the reply waited for
};

struct editor_reply {
    bool ok = false;       // a reply with direction '>' came
    bool refused = false;  // the flight controller answered '!' (an error)
    std::vector<uint8_t> payload;
    int attempts = 0;
    std::string error;  // why there is no reply
};

// Opens the pseudo-terminal's slave side (raw, non-blocking). False with a reason.
bool editor_link_open(editor_link *link, const std::string &path, std::string *error);
void editor_link_close(editor_link *link);
// An MSP v1 request and its reply: timeout_ms per attempt.
editor_reply editor_link_v1(editor_link *link, uint8_t cmd, const std::vector<uint8_t> &payload, int timeout_ms, int attempts);
// An MSP v2 request inside a v1 frame of command 255; the reply's payload is
// the inner payload.
editor_reply editor_link_v2(editor_link *link, uint16_t cmd, const std::vector<uint8_t> &payload, int timeout_ms, int attempts);
