// SPDX-License-Identifier: GPL-3.0-or-later
// The read pace of the flight controller's line.
#include "serial_pace.h"

#include <algorithm>

#include "common/monotonic.h"

// Predicts when the screen being received can end and turns that into a time to leave the line
// unread. While a read is parsed, the draw-screen and reply callbacks mark positions in it;
// serial_pace_read then adds its bytes and sets the rest, which serial_pace_rest_ns may cut short
// for an expected reply. The callbacks must therefore run before serial_pace_read. Starting
// restores the default longest rest and margin, so callers set their own afterwards.
void serial_pace_start(serial_pace *pace, int64_t byte_ns) {
    *pace = serial_pace{};
    pace->byte_ns = byte_ns;
    pace->known_rest_max_ns = SERIAL_REST_MAX_NS;
    pace->draw_margin_ns = SERIAL_DRAW_MARGIN_NS;
}

void serial_pace_set_draw_margin(serial_pace *pace, int64_t margin_ns) { pace->draw_margin_ns = margin_ns; }

void serial_pace_allow_rest(serial_pace *pace, int64_t max_ns) {
    // Raises the limit only: a smaller max_ns leaves SERIAL_REST_MAX_NS in force.
    pace->known_rest_max_ns = std::max(max_ns, SERIAL_REST_MAX_NS);
}

void serial_pace_reset(serial_pace *pace) {
    // Saved because serial_pace_start puts the defaults back; byte_ns survives as it is passed by
    // value.
    const int64_t known_rest_max_ns = pace->known_rest_max_ns;
    const int64_t draw_margin_ns = pace->draw_margin_ns;
    serial_pace_start(pace, pace->byte_ns);
    pace->known_rest_max_ns = known_rest_max_ns;
    pace->draw_margin_ns = draw_margin_ns;
}

void serial_pace_screen_drawn(serial_pace *pace, uint32_t offset) {
    // A frame begun before the line was reopened is not all in bytes_read.
    if (pace->reply_bytes > pace->bytes_read + offset) pace->reply_bytes = pace->bytes_read + offset;
    // bytes_read does not yet hold the read in progress, hence offset. With 1000 bytes read,
    // offset 60 and 20 reply bytes, the screen ends at 1040; after a last end of 640 its size is
    // 400.
    const uint64_t end = pace->bytes_read + offset - pace->reply_bytes;
    // The first draw-screen only sets the mark, since where its screen began is unknown.
    if (pace->draw_seen && end > pace->last_draw_end) {
        const uint64_t size = end - pace->last_draw_end;
        pace->screens[pace->next_screen] = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        pace->next_screen = (pace->next_screen + 1) % SCREEN_HISTORY;
        if (pace->screen_count < SCREEN_HISTORY) pace->screen_count++;
    }
    if (pace->awaiting_reply) pace->drawn_since_request = true;
    pace->draw_seen = true;
    pace->last_draw_end = end;
    if (pace->faster_line_screens > 0) pace->faster_line_screens--;
}

void serial_pace_reply_parsed(serial_pace *pace, uint32_t frame_bytes) {
    // Counted before the early return, as every reply's bytes must be kept out of the screen
    // sizes.
    pace->reply_bytes += frame_bytes;
    if (!pace->awaiting_reply || pace->reply_parsed) return;
    pace->reply_parsed = true;
    // Fixed at the first reply, so a draw-screen later in the same read does not count as
    // preceding it.
    pace->reply_followed_draw = pace->drawn_since_request;
}

namespace {

// The rest after a read that gave bytes, from what the screens say.
int64_t rest_after_read(serial_pace *pace) {
    if (pace->screen_count == 0) return SERIAL_REST_MAX_NS;
    const uint32_t *first = pace->screens;
    const uint32_t *last = pace->screens + pace->screen_count;
    const int64_t smallest = *std::min_element(first, last);
    const int64_t largest = *std::max_element(first, last);
    const int64_t since_draw = static_cast<int64_t>(pace->bytes_read - pace->reply_bytes - pace->last_draw_end);
    // With a smallest screen of 400 and 93 bytes in, 300 are ahead: about 13 ms at 43402 ns a
    // byte, plus the margin.
    const int64_t ahead = smallest - DRAW_SCREEN_FRAME_BYTES - since_draw;
    int64_t rest;
    if (since_draw <= largest) pace->overdue_reads = 0;
    if (ahead > 0) {
        // Known, not guessed: no draw-screen can be in before.
        return std::min(ahead * pace->byte_ns + pace->draw_margin_ns, pace->known_rest_max_ns);
    } else if (since_draw <= largest) {
        rest = SERIAL_STEP_NS;
    } else {
        // Larger than any recent screen: the estimate no longer holds.
        const int doublings = std::min(pace->overdue_reads, 16);
        // Successive reads rest 0.5, 1, 2, 4, 8 and 16 ms, then the 30 ms cap; the count stops at
        // 16 to bound the shift.
        rest = SERIAL_STEP_NS << doublings;
        if (pace->overdue_reads < 16) pace->overdue_reads++;
    }
    return std::min(rest, SERIAL_REST_MAX_NS);
}

}  // namespace

void serial_pace_read(serial_pace *pace, long got, bool full, bool replies, timespec now) {
    if (replies && pace->awaiting_reply) {
        pace->replies_ns[pace->next_reply] = timespec_diff_ns(now, pace->request_sent);
        pace->next_reply = (pace->next_reply + 1) % REPLY_HISTORY;
        if (pace->reply_count < REPLY_HISTORY) pace->reply_count++;
        // Only a reply whose place among the draw-screens is known counts as one behind a draw-screen.
        if (pace->reply_parsed && pace->reply_followed_draw)
            pace->replies_after_draw = std::min(pace->replies_after_draw + 1, REPLY_HISTORY);
        else
            pace->replies_after_draw = 0;
    }
    if (replies) pace->awaiting_reply = false;
    pace->reply_parsed = false;
    // Requires that the previous read emptied the line, so these bytes arrived after last_read.
    // One millisecond at 43402 ns a byte carries 23 bytes, 87 with the slack; an 88th marks a
    // faster line.
    if (got > 0 && pace->streaming && pace->byte_ns > 0) {
        const int64_t carried = timespec_diff_ns(now, pace->last_read) / pace->byte_ns + FASTER_LINE_SLACK_BYTES;
        if (got > carried) pace->faster_line_screens = FASTER_LINE_SCREENS;
    }
    if (got > 0) pace->bytes_read += static_cast<uint64_t>(got);
    // Keeps the unsigned difference of the two from wrapping.
    if (pace->reply_bytes > pace->bytes_read) pace->reply_bytes = pace->bytes_read;
    pace->streaming = got > 0 && !full;
    if (!pace->streaming) {
        pace->rest_ns = 0;
        return;
    }
    pace->rest_ns = pace->faster_line_screens > 0 ? 0 : rest_after_read(pace);
    pace->last_read = now;
}

void serial_pace_request_sent(serial_pace *pace, timespec now) {
    pace->awaiting_reply = true;
    // A further request restarts the clock, so a reply is timed from the latest one.
    pace->request_sent = now;
    pace->drawn_since_request = false;
    pace->reply_parsed = false;
}

int64_t serial_pace_rest_ns(const serial_pace *pace, timespec now) {
    if (!pace->streaming) return 0;
    const int64_t since_read = timespec_diff_ns(now, pace->last_read);
    int64_t left = pace->rest_ns - since_read;
    const int64_t since_request = timespec_diff_ns(now, pace->request_sent);
    // A flight controller that answers between screens answers behind the next draw-screen.
    const bool behind_draw = pace->replies_after_draw >= REPLY_HISTORY && !pace->drawn_since_request;
    if (pace->awaiting_reply && since_request < REPLY_WAIT_NS && !behind_draw) {
        // The replies were read up to a step after they came: a step less.
        int64_t expected = REPLY_WAIT_NS;
        for (int i = 0; i < pace->reply_count; i++) expected = std::min(expected, pace->replies_ns[i]);
        expected = pace->reply_count == 0 ? 0 : std::max<int64_t>(0, expected - REPLY_STEP_NS);
        // With a quickest reply of 5 ms, expected is 4 ms; 1 ms after the request that leaves 3
        // ms, unless the screen's rest ends sooner.
        left = std::min(left, std::max(REPLY_STEP_NS - since_read, expected - since_request));
    }
    return left > 0 ? left : 0;
}
