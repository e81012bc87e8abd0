// SPDX-License-Identifier: GPL-3.0-or-later
// When the relay reads the flight controller's line: a streaming line is left
// to gather between reads, and nothing that waits on a reply, or comes after
// a quiet spell, waits for the gathering.
#include <gtest/gtest.h>

#include <vector>

#include "relay/serial_pace.h"

namespace {

timespec at_ms(int ms) { return timespec{ms / 1000, (ms % 1000) * 1000000L}; }

constexpr int64_t GATHER_MS = SERIAL_GATHER_NS / 1000000;
constexpr int64_t FIRST_MS = SERIAL_GATHER_FIRST_NS / 1000000;
constexpr int64_t REPLY_WAIT_MS = REPLY_WAIT_NS / 1000000;
static_assert(16 * FIRST_MS > GATHER_MS && 8 * FIRST_MS < GATHER_MS, "the stream case below reaches the cap");

enum event { READ, READ_FULL, READ_NOTHING, READ_REPLY, REQUEST, CHECK };

struct step {
    event what;
    int ms;
    int64_t rest_ms;  // CHECK: how long the line is left alone from then
};

TEST(SerialPaceTest, RestsOnlyWhileAStreamGathers) {
    struct {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"a quiet line is watched", {{CHECK, 0, 0}, {CHECK, 500, 0}}},
        {"bytes after a quiet spell: a short rest, then a read",
         {{READ, 1000, 0}, {CHECK, 1000, FIRST_MS}, {CHECK, 1001, FIRST_MS - 1}, {CHECK, 1000 + FIRST_MS, 0}}},
        {"bytes that keep coming: each rest doubles, up to the gathering",
         {{READ, 1000, 0},
          {READ, 1002, 0},
          {CHECK, 1002, 2 * FIRST_MS},
          {READ, 1006, 0},
          {CHECK, 1006, 4 * FIRST_MS},
          {READ, 1014, 0},
          {CHECK, 1014, 8 * FIRST_MS},
          {READ, 1030, 0},
          {CHECK, 1030, GATHER_MS},
          {READ, 1060, 0},
          {CHECK, 1060, GATHER_MS},
          {CHECK, 1060 + GATHER_MS, 0}}},
        {"a read that finds nothing starts over",
         {{READ, 1000, 0},
          {READ, 1002, 0},
          {READ_NOTHING, 1006, 0},
          {CHECK, 1006, 0},
          {CHECK, 1100, 0},
          {READ, 1100, 0},
          {CHECK, 1100, FIRST_MS}}},
        {"a full read leaves more waiting: read again at once", {{READ, 1000, 0}, {READ_FULL, 1002, 0}, {CHECK, 1002, 0}}},
        {"a request: its reply is read at once, then the stream gathers again",
         {{READ, 1000, 0},
          {REQUEST, 1001, 0},
          {CHECK, 1001, 0},
          {READ, 1002, 0},
          {CHECK, 1002, 0},
          {READ_REPLY, 1003, 0},
          {CHECK, 1003, 4 * FIRST_MS}}},
        {"a request made on a quiet line is answered at once too",
         {{REQUEST, 1000, 0}, {READ_REPLY, 1002, 0}, {REQUEST, 1003, 0}, {CHECK, 1003, 0}}},
        {"a request never answered gives the gathering back",
         {{REQUEST, 1000, 0},
          {READ, 999 + REPLY_WAIT_MS, 0},
          {CHECK, 999 + REPLY_WAIT_MS, 0},
          {CHECK, 1000 + REPLY_WAIT_MS, FIRST_MS - 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_pace pace;
        serial_pace_reset(&pace);
        for (const step &s : c.steps) {
            const timespec now = at_ms(s.ms);
            switch (s.what) {
            case READ: serial_pace_read(&pace, 120, false, false, now); break;
            case READ_FULL: serial_pace_read(&pace, 1024, true, false, now); break;
            case READ_NOTHING: serial_pace_read(&pace, -1, false, false, now); break;
            case READ_REPLY: serial_pace_read(&pace, 18, false, true, now); break;
            case REQUEST: serial_pace_request_sent(&pace, now); break;
            case CHECK: EXPECT_EQ(serial_pace_rest_ns(&pace, now), s.rest_ms * 1000000) << "at " << s.ms << " ms"; break;
            }
        }
    }
}

}  // namespace
