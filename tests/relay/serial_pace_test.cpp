// SPDX-License-Identifier: GPL-3.0-or-later
// When the relay reads the flight controller's line: a streaming line is left
// alone until its next draw-screen can be in, then read in short steps; a
// quiet line, a full buffer and a reply that is due are not made to wait.
#include <gtest/gtest.h>

#include <vector>

#include "relay/serial_pace.h"

namespace {

constexpr int64_t BYTE_230400 = 43402;  // ns per 8N1 byte
constexpr int64_t BYTE_115200 = 86805;

timespec at_us(int64_t us) { return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000}; }

// A pace that has seen one draw-screen and then one screen of each size, a
// read at a time, each read ending with the screen's draw-screen.
// The reads come as fast as the line carries the bytes.
void learn_screens(serial_pace *pace, int64_t byte_ns, const std::vector<uint32_t> &sizes) {
    serial_pace_start(pace, byte_ns);
    serial_pace_screen_drawn(pace, 7);
    serial_pace_read(pace, 7, false, false, at_us(0));
    int64_t us = 0;
    for (uint32_t size : sizes) {
        us += static_cast<int64_t>(size) * byte_ns / 1000 + 1;
        serial_pace_screen_drawn(pace, size);
        serial_pace_read(pace, size, false, false, at_us(us));
    }
}

TEST(SerialPaceTest, RestsUntilTheNextDrawScreenCanBeIn) {
    struct {
        const char *name;
        int64_t byte_ns;
        std::vector<uint32_t> screens;
        long since_draw;  // bytes of this screen in the read at 1 s
        int64_t rest_ns;
    } cases[] = {
        {"no screen known yet: the longest rest", BYTE_230400, {}, 100, 30000000},
        {"a whole screen ahead at 230400 baud", BYTE_230400, {344, 344}, 1, 14883072},
        {"the same at 115200 baud", BYTE_115200, {344, 344}, 1, 29466480},
        {"the smallest recent screen counts", BYTE_230400, {400, 300, 500}, 100, 8676586},
        {"only the last eight screens count", BYTE_230400, {100, 300, 300, 300, 300, 300, 300, 300, 300}, 1,
         12973384},
        {"a long screen on a slow line: capped", BYTE_115200, {1000, 1000}, 1, 30000000},
        {"one byte before the earliest moment", BYTE_230400, {300, 400}, 292, 343402},
        {"at the earliest moment: a short step", BYTE_230400, {300, 400}, 293, 500000},
        {"still within the largest recent screen: a short step", BYTE_230400, {300, 400}, 400, 500000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_pace pace;
        learn_screens(&pace, c.byte_ns, c.screens);
        serial_pace_read(&pace, c.since_draw, false, false, at_us(1000000));
        EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(1000000)), c.rest_ns);
        // The rest runs from the read.
        EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(1000200)), c.rest_ns - 200000);
        EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(1000000 + c.rest_ns / 1000 + 1)), 0);
    }
}

// A draw-screen inside a read: the bytes after it belong to the next screen.
TEST(SerialPaceTest, ADrawScreenInsideAReadStartsTheNextScreenThere) {
    serial_pace pace;
    learn_screens(&pace, BYTE_230400, {300, 300});
    serial_pace_read(&pace, 250, false, false, at_us(1000000));
    serial_pace_screen_drawn(&pace, 50);  // 250 + 50 = 300: the screen ends 50 bytes in
    serial_pace_read(&pace, 80, false, false, at_us(1010000));
    // 30 bytes of the next screen are in: (300 - 7 - 30) byte times and the margin.
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(1010000)), 263 * BYTE_230400 + SERIAL_DRAW_MARGIN_NS);
}

enum event { READ, READ_FULL, READ_NOTHING, READ_REPLY, REQUEST, CHECK };

struct step {
    event what;
    int64_t us;
    int64_t rest_us;  // CHECK: how long the line is left alone from then
};

TEST(SerialPaceTest, ReadsAtOnceWhenNothingShouldWait) {
    // 300-byte screens at 230400 baud; every read gives one byte of the next
    // screen: after 1, 2 and 3 of them the draw-screen is this far off.
    constexpr int64_t AFTER_1_US = (292 * BYTE_230400 + SERIAL_DRAW_MARGIN_NS) / 1000;  // 12973
    constexpr int64_t AFTER_3_US = (290 * BYTE_230400 + SERIAL_DRAW_MARGIN_NS) / 1000;  // 12886
    constexpr int64_t REPLY_US = REPLY_STEP_NS / 1000;
    constexpr int64_t WAIT_US = REPLY_WAIT_NS / 1000;
    struct {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"a quiet line is watched", {{CHECK, 0, 0}, {CHECK, 500, 0}}},
        {"a read that gave bytes rests", {{READ, 1000, 0}, {CHECK, 1000, AFTER_1_US}, {CHECK, 2000, AFTER_1_US - 1000}}},
        {"a read that finds nothing: the line is watched again",
         {{READ, 1000, 0}, {READ_NOTHING, 2000, 0}, {CHECK, 2000, 0}, {CHECK, 9000, 0}}},
        {"a full read leaves more waiting: read again at once", {{READ, 1000, 0}, {READ_FULL, 1002, 0}, {CHECK, 1002, 0}}},
        {"a request shortens rests to a reply step until a reply is read",
         {{READ, 1000, 0},
          {REQUEST, 1100, 0},
          {CHECK, 1100, REPLY_US - 100},
          {READ, 2500, 0},
          {CHECK, 2500, REPLY_US},
          {READ_REPLY, 4000, 0},
          {CHECK, 4000, AFTER_3_US}}},
        {"a request long after the last read: read at once", {{READ, 1000, 0}, {REQUEST, 9000, 0}, {CHECK, 9000, 0}}},
        {"a request on a quiet line: watched, the reply read as it comes",
         {{REQUEST, 1000, 0}, {CHECK, 1000, 0}, {READ_REPLY, 1300, 0}, {CHECK, 1300, AFTER_1_US}}},
        {"a request never answered gives the long rests back",
         {{REQUEST, 1000, 0},
          {READ, 999 + WAIT_US, 0},
          {CHECK, 999 + WAIT_US, REPLY_US},
          {CHECK, 1000 + WAIT_US, AFTER_1_US - 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_pace pace;
        learn_screens(&pace, BYTE_230400, {300, 300});
        serial_pace_read(&pace, -1, false, false, at_us(0));  // quiet since the last draw-screen
        for (const step &s : c.steps) {
            const timespec now = at_us(s.us);
            switch (s.what) {
            case READ: serial_pace_read(&pace, 1, false, false, now); break;
            case READ_FULL: serial_pace_read(&pace, 1024, true, false, now); break;
            case READ_NOTHING: serial_pace_read(&pace, -1, false, false, now); break;
            case READ_REPLY: serial_pace_read(&pace, 1, false, true, now); break;
            case REQUEST: serial_pace_request_sent(&pace, now); break;
            case CHECK: EXPECT_EQ(serial_pace_rest_ns(&pace, now) / 1000, s.rest_us) << "at " << s.us << " us"; break;
            }
        }
    }
}

// A flight controller that answers each request a screen later: the line is
// read in reply steps only from a step before the quickest recent reply.
TEST(SerialPaceTest, ReplyStepsBeginWhereRepliesHaveBeenComing) {
    serial_pace pace;
    learn_screens(&pace, BYTE_115200, {300, 300});
    serial_pace_read(&pace, -1, false, false, at_us(0));
    int64_t t_us = 0;
    for (int64_t took_us : {16000, 15000, 17000, 15500, 16000, 15200, 18000, 15100}) {
        t_us += 20000;
        serial_pace_request_sent(&pace, at_us(t_us));
        serial_pace_read(&pace, 6, false, true, at_us(t_us + took_us));
        serial_pace_read(&pace, -1, false, false, at_us(t_us + took_us));
    }
    t_us += 20000;
    serial_pace_read(&pace, 1, false, false, at_us(t_us));  // 292 bytes to go: 25.6 ms
    serial_pace_request_sent(&pace, at_us(t_us));
    const int64_t expected_us = (15000 - REPLY_STEP_NS / 1000);
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(t_us)), expected_us * 1000);
    serial_pace_read(&pace, 1, false, false, at_us(t_us + expected_us));
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(t_us + expected_us)), REPLY_STEP_NS) << "then in steps";
    // Until the quickest recent reply has been outdone: eight at once.
    for (int i = 0; i < REPLY_HISTORY; i++) {
        serial_pace_request_sent(&pace, at_us(t_us + 100000 + i * 1000));
        serial_pace_read(&pace, 6, false, true, at_us(t_us + 100000 + i * 1000));
    }
    serial_pace_request_sent(&pace, at_us(t_us + 200000));
    serial_pace_read(&pace, 1, false, false, at_us(t_us + 200000));
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(t_us + 200000)), REPLY_STEP_NS);
}

// A screen larger than every recent one: the estimate no longer holds, so the
// steps double up to the longest rest, and the next draw-screen ends that.
TEST(SerialPaceTest, AScreenOutgrowingTheRecentOnesIsWaitedForInDoublingSteps) {
    serial_pace pace;
    learn_screens(&pace, BYTE_230400, {300, 300});
    int64_t t_us = 1000000;
    serial_pace_read(&pace, 301, false, false, at_us(t_us));
    std::vector<int64_t> rests;
    for (int i = 0; i < 9; i++) {
        rests.push_back(serial_pace_rest_ns(&pace, at_us(t_us)));
        t_us += 1000;
        serial_pace_read(&pace, 10, false, false, at_us(t_us));
    }
    EXPECT_EQ(rests, (std::vector<int64_t>{500000, 1000000, 2000000, 4000000, 8000000, 16000000, 30000000, 30000000,
                                           30000000}));
    serial_pace_screen_drawn(&pace, 5);
    serial_pace_read(&pace, 10, false, false, at_us(t_us));
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(t_us)), (300 - 7 - 5) * BYTE_230400 + SERIAL_DRAW_MARGIN_NS);
}

TEST(SerialPaceTest, AReopenedLineStartsWithNoScreensKnown) {
    serial_pace pace;
    learn_screens(&pace, BYTE_115200, {300, 300});
    serial_pace_reset(&pace);
    EXPECT_EQ(pace.byte_ns, BYTE_115200);
    serial_pace_screen_drawn(&pace, 7);
    serial_pace_read(&pace, 20, false, false, at_us(0));
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(0)), SERIAL_REST_MAX_NS);
}

}  // namespace

// A pseudo-terminal or a flight controller on USB hands over a whole screen
// at once, faster than its nominal baud: the rest the byte time gives would
// hold each screen back by up to the longest rest.
TEST(SerialPaceTest, ALineFasterThanItsByteTimeIsReadAsBytesCome) {
    serial_pace pace;
    learn_screens(&pace, BYTE_115200, {400, 400});
    const int64_t start = 10000000;
    serial_pace_read(&pace, 50, false, false, at_us(start));
    const int64_t rest = serial_pace_rest_ns(&pace, at_us(start));
    ASSERT_GT(rest, 20000000) << "a UART-like start rests for the screen's bytes";
    // As a UART carries them, the next read brings no more than the rest allowed: the rests go on.
    serial_pace_read(&pace, static_cast<long>(rest / BYTE_115200), false, false, at_us(start + rest / 1000));
    EXPECT_GT(serial_pace_rest_ns(&pace, at_us(start + rest / 1000)), 0);
    // 300 bytes 1 ms after the last read: no UART at 115200 carries that.
    const int64_t later = start + rest / 1000 + 1000;
    serial_pace_read(&pace, 300, false, false, at_us(later));
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(later)), 0);
    serial_pace_read(&pace, 20, false, false, at_us(later + 100));
    EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(later + 100)), 0) << "the line stays read as bytes come";
    // Screens that come as a UART carries them give the rests back.
    int64_t us = later + 100;
    for (int screen = 0; screen < FASTER_LINE_SCREENS; ++screen) {
        us += 400 * BYTE_115200 / 1000 + 1;
        serial_pace_screen_drawn(&pace, 400);
        serial_pace_read(&pace, 400, false, false, at_us(us));
    }
    serial_pace_read(&pace, 50, false, false, at_us(us + 5000));
    EXPECT_GT(serial_pace_rest_ns(&pace, at_us(us + 5000)), 20000000);
}

namespace {

// One 495-byte screen in two reads at 230400 baud, with a request sent
// during the first and its 17-byte reply parsed in the second: behind the
// draw-screen, or ahead of it (mid-screen). *us is the draw-screen read's time.
void screen_with_request(serial_pace *pace, int64_t *us, bool reply_mid_screen) {
    *us += 10000;
    serial_pace_read(pace, 200, false, false, at_us(*us));
    serial_pace_request_sent(pace, at_us(*us));
    *us += 295 * BYTE_230400 / 1000 + 400;
    if (reply_mid_screen) serial_pace_reply_parsed(pace, 17);
    serial_pace_screen_drawn(pace, reply_mid_screen ? 312 : 295);
    if (!reply_mid_screen) serial_pace_reply_parsed(pace, 17);
    serial_pace_read(pace, 312, false, true, at_us(*us));
}

}  // namespace

// A flight controller that answers behind its draw-screens is not read in
// reply steps before the next draw-screen; one mid-screen reply brings the
// steps back. The rest compared against is that of a twin pace that sent no
// request.
TEST(SerialPaceTest, RepliesBehindTheDrawScreenAreReadWithTheScreen) {
    const struct {
        const char *name;
        bool last_reply_mid_screen;
        bool screen_rest;  // the request leaves the screen's rest as it is
    } cases[] = {
        {"every recent reply behind a draw-screen", false, true},
        {"the last reply came mid-screen", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_pace pace;
        learn_screens(&pace, BYTE_230400, {495, 495});
        int64_t us = 1000000;
        for (int i = 0; i < REPLY_HISTORY; i++) screen_with_request(&pace, &us, false);
        screen_with_request(&pace, &us, c.last_reply_mid_screen);

        us += 5000;
        serial_pace_read(&pace, 100, false, false, at_us(us));
        serial_pace twin = pace;
        serial_pace_request_sent(&pace, at_us(us));
        const int64_t screen_rest = serial_pace_rest_ns(&twin, at_us(us));
        ASSERT_GT(screen_rest, 5 * REPLY_STEP_NS);
        if (c.screen_rest)
            EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(us)), screen_rest);
        else
            EXPECT_LT(serial_pace_rest_ns(&pace, at_us(us)), screen_rest);

        // The draw-screen is in and the reply is not: a step, whichever the case.
        us += screen_rest / 1000;
        serial_pace_screen_drawn(&pace, 190);
        serial_pace_read(&pace, 200, false, false, at_us(us));
        EXPECT_LE(serial_pace_rest_ns(&pace, at_us(us)), REPLY_STEP_NS);
    }
}

// A reply inside a screen is no part of it: the screen's size and the rest
// towards its draw-screen are those of the screen alone.
TEST(SerialPaceTest, AReplyInsideAScreenDoesNotMoveItsEnd) {
    serial_pace plain, with_reply;
    learn_screens(&plain, BYTE_230400, {495, 495});
    learn_screens(&with_reply, BYTE_230400, {495, 495});
    const int64_t us = 1000000;
    serial_pace_read(&plain, 300, false, false, at_us(us));
    serial_pace_reply_parsed(&with_reply, 17);
    serial_pace_read(&with_reply, 317, false, true, at_us(us));
    EXPECT_GT(serial_pace_rest_ns(&plain, at_us(us)), 0);
    EXPECT_EQ(serial_pace_rest_ns(&with_reply, at_us(us)), serial_pace_rest_ns(&plain, at_us(us)));
    // The next screen of each measures 495 bytes, not 512: the rests after it agree too.
    for (serial_pace *p : {&plain, &with_reply}) {
        serial_pace_screen_drawn(p, 195);
        serial_pace_read(p, 195, false, false, at_us(us + 9000));
        serial_pace_read(p, 10, false, false, at_us(us + 9500));
    }
    EXPECT_EQ(serial_pace_rest_ns(&with_reply, at_us(us + 9500)), serial_pace_rest_ns(&plain, at_us(us + 9500)));
}

// The reader may let a rest that the screen's bytes call for outlast
// SERIAL_REST_MAX_NS and end it when the draw-screen's own bytes are in;
// rests that are guesses keep SERIAL_REST_MAX_NS, and a reopened line keeps
// what the reader set.
TEST(SerialPaceTest, AKnownRestMayOutlastTheLongestGuess) {
    const int64_t allowed = 768 * BYTE_115200;  // 66.7 ms
    const int64_t margin = DRAW_SCREEN_FRAME_BYTES * BYTE_115200;
    const struct {
        const char *name;
        std::vector<uint32_t> screens;
        long since_draw;
        bool reopened;
        int64_t rest_ns;
    } cases[] = {
        {"a 495-byte screen at 115200 baud: read once", {495, 495}, 1, false, (495 - 7 - 1) * BYTE_115200 + margin},
        {"longer than the reader allows: capped there", {1000, 1000}, 1, false, allowed},
        {"no screen known: the longest guess", {}, 100, false, SERIAL_REST_MAX_NS},
        {"reopened, two screens again", {495, 495}, 1, true, (495 - 7 - 1) * BYTE_115200 + margin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serial_pace pace;
        serial_pace_start(&pace, BYTE_115200);
        serial_pace_allow_rest(&pace, allowed);
        serial_pace_set_draw_margin(&pace, margin);
        if (c.reopened) serial_pace_reset(&pace);
        // As learn_screens, on the pace the reader set.
        serial_pace_screen_drawn(&pace, 7);
        serial_pace_read(&pace, 7, false, false, at_us(0));
        int64_t us = 0;
        for (uint32_t size : c.screens) {
            us += static_cast<int64_t>(size) * BYTE_115200 / 1000 + 1;
            serial_pace_screen_drawn(&pace, size);
            serial_pace_read(&pace, size, false, false, at_us(us));
        }
        serial_pace_read(&pace, c.since_draw, false, false, at_us(1000000));
        EXPECT_EQ(serial_pace_rest_ns(&pace, at_us(1000000)), c.rest_ns);
    }
}
