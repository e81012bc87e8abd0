// SPDX-License-Identifier: GPL-3.0-or-later
// One encoder thread between the frame file and the HTTP viewers.
#include "tools/preview/preview_frames.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "desk/png_writer.h"
#include "platform/hal_stub.h"
#include "sim/frame_share.h"
#include "tools/preview/preview_link.h"

namespace {

// Turns the pushes in a frame file into numbered PNG pictures that all viewers share. One encoder
// thread polls the file, notes push counts and times, and, while a viewer waits, reads the newest
// pixels, composites them over the test picture and publishes the result as the latest frame. What
// the thread and its callers share sits in one state object under one lock, which the thread lets
// go while it opens, reads and encodes. Attaching a path only bumps a generation number; the
// encoder notices it and drops what belonged to the former file. frames_start comes first and
// frames_stop ends both the thread and the waits.
constexpr int WIDTH = FRAME_SHARE_WIDTH;
constexpr int HEIGHT = FRAME_SHARE_HEIGHT;

struct frames_state {
    std::mutex lock;
    // Signals both ways: viewers and attaches wake the encoder, the encoder wakes viewers. With
    // both kinds of waiter on one variable, notify_all is needed.
    std::condition_variable changed;
    std::string path;              // frame file to read; "" when detached
    uint64_t path_generation = 0;  // bumped by every attach
    // Calls now waiting in frames_wait or frames_current; at zero the encoder skips the encoding
    // but goes on counting pushes.
    int watchers = 0;
    bool stopping = false;
    // Not reset by an attach, so a number that a viewer holds from an earlier chain still works as
    // its "after" value.
    uint64_t numbered = 0;
    uint64_t share_pushes = 0;  // latest count seen in the frame file
    std::shared_ptr<const encoded_frame> latest;
    std::deque<std::pair<int64_t, uint64_t>> samples;  // (ms, pushes) for the rate
    std::deque<int64_t> push_ns;  // publish times of the last LINK_LATENCY_WINDOW_NS
    uint64_t timed_pushes = 0;    // pushes whose time is in push_ns (or was lost)
};

frames_state state;
std::thread encoder;
std::vector<uint8_t> background;  // the test picture, RGB

// Fills the picture once. frames_start calls this before the encoder thread exists, so the thread
// finds it ready and does not write to it beside another caller.
void fill_background() {
    if (!background.empty()) return;
    background.resize(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) hal_stub_test_picture_pixel(x, y, &background[(static_cast<size_t>(y) * WIDTH + x) * 3]);
}

// lock held. Takes the publish times of the pushes not seen yet.
void note_push_times(const frame_share *share, uint64_t pushes, int64_t now_ms) {
    if (share == nullptr) return;
    for (uint64_t n = state.timed_pushes + 1; n <= pushes; ++n) {
        // Zero means that no time is known for this push; it is skipped, yet still counted as
        // handled below.
        int64_t at = frame_share_published_ns(share, n);
        if (at != 0) state.push_ns.push_back(at);
    }
    state.timed_pushes = pushes;
    // Push times are kept a second longer than link_osd_send_times keeps send times.
    // layout_latency leaves out datagrams older than the first push it is given, so the pushes
    // have to reach back further.
    while (!state.push_ns.empty() && now_ms * 1000000 - state.push_ns.front() > LINK_LATENCY_WINDOW_NS + 1000000000)
        state.push_ns.pop_front();
}

void encode_loop() {
    std::vector<uint8_t> pixels(FRAME_SHARE_PIXEL_BYTES), rgb(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    frame_share *share = nullptr;
    uint64_t generation = 0, encoded_pushes = 0;
    std::unique_lock<std::mutex> guard(state.lock);
    while (!state.stopping) {
        // An attach since the last turn, even of the same path, closes the old file and clears the
        // counts, times and picture taken from it.
        if (generation != state.path_generation) {
            frame_share_close(share);
            share = nullptr;
            generation = state.path_generation;
            encoded_pushes = 0;
            state.share_pushes = 0;
            state.samples.clear();
            state.push_ns.clear();
            state.timed_pushes = 0;
            state.latest = nullptr;  // the old chain's picture is no longer what the goggles show
        }
        if (share == nullptr && !state.path.empty()) {
            std::string path = state.path;
            guard.unlock();
            share = frame_share_open(path.c_str());  // appears when the simulator is up
            guard.lock();
            // The path may have changed while the lock was free; going round again closes this
            // share and opens the right one.
            if (generation != state.path_generation) continue;
        }
        uint64_t pushes = share != nullptr ? frame_share_count(share) : 0;
        int64_t now = monotonic_ms();
        state.share_pushes = pushes;
        // Samples are at least 250 ms apart and nine are kept, so they span about 8 x 250 = 2000
        // ms, the window of frames_rate.
        if (state.samples.empty() || now - state.samples.back().first >= 250) state.samples.emplace_back(now, pushes);
        while (state.samples.size() > 9) state.samples.pop_front();
        note_push_times(share, pushes, now);
        if (share == nullptr || pushes == encoded_pushes || state.watchers == 0) {
            // A push in the file does not signal the variable, so the encoder polls: every 3 ms
            // with an open file, every 50 ms while waiting for one to appear.
            state.changed.wait_for(guard, std::chrono::milliseconds(share == nullptr ? 50 : 3));
            continue;
        }
        // Encoding is slow, so it runs without the lock. The share and both buffers are local to
        // this thread.
        guard.unlock();
        uint64_t count = frame_share_read(share, pixels.data());
        auto frame = std::make_shared<encoded_frame>();
        bool ok = false;
        if (count != 0) {
            frames_composite(pixels.data(), rgb.data());
            ok = png_encode_rgb(rgb.data(), WIDTH, HEIGHT, &frame->png);
        }
        guard.lock();
        // A frame encoded while another path was attached shows the old chain and is dropped.
        if (!ok || generation != state.path_generation) continue;
        // The count from the read is kept, not the one polled before it: if 6 was polled and the
        // read gave 7, push 7 is not encoded twice.
        encoded_pushes = count;
        frame->pushes = count;
        frame->number = ++state.numbered;
        state.latest = frame;
        state.changed.notify_all();
    }
    guard.unlock();
    frame_share_close(share);
}

}  // namespace

void frames_composite(const uint8_t *pixels, uint8_t *rgb) {
    fill_background();
    const size_t count = static_cast<size_t>(WIDTH) * HEIGHT;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = pixels + i * 4;
        const uint8_t *b = &background[i * 3];
        uint8_t *out = rgb + i * 3;
        // The fourth byte holds 255 less the opacity. With 155 there, alpha is 100; a colour of
        // 200 over a background of 50 gives (20000 + 7750 + 127) / 255 = 109, the 127 rounding to
        // nearest.
        unsigned alpha = 255u - p[3];
        if (alpha == 0) {
            out[0] = b[0], out[1] = b[1], out[2] = b[2];
            continue;
        }
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>((p[2 - c] * alpha + b[c] * (255u - alpha) + 127u) / 255u);
    }
}

void frames_start() {
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Must be cleared before the thread starts, or a start after a stop would end the loop at
        // once.
        state.stopping = false;
    }
    fill_background();
    encoder = std::thread(encode_loop);
}

void frames_stop() {
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.stopping = true;
        state.changed.notify_all();
    }
    // Joined after the block above has released the lock, which the encoder needs to leave its
    // wait and see the flag.
    if (encoder.joinable()) encoder.join();
}

void frames_attach(const std::string &path) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.path = path;
    state.path_generation++;
    state.changed.notify_all();
}

// Registers as a watcher for the length of the wait, which is what makes the encoder produce
// frames. The checks are repeated after the wait because it may have ended by timeout.
std::shared_ptr<const encoded_frame> frames_wait(uint64_t after, int timeout_ms) {
    std::unique_lock<std::mutex> guard(state.lock);
    state.watchers++;
    state.changed.notify_all();
    state.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                           [&] { return state.stopping || (state.latest && state.latest->number > after); });
    state.watchers--;
    if (state.stopping || !state.latest || state.latest->number <= after) return nullptr;
    return state.latest;
}

std::shared_ptr<const encoded_frame> frames_current(int timeout_ms) {
    std::unique_lock<std::mutex> guard(state.lock);
    state.watchers++;
    state.changed.notify_all();
    // The encoder reads the count before it encodes, so the one seen now is
    // reached by the next encoded frame at the latest.
    uint64_t generation = state.path_generation;
    // An attach also ends the wait, since the count being waited for belongs to the old chain. On
    // timeout the latest frame is returned even if newer pushes exist, or null if there is none.
    state.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
        return state.stopping || generation != state.path_generation ||
               (state.latest && state.share_pushes > 0 && state.latest->pushes >= state.share_pushes);
    });
    state.watchers--;
    if (state.stopping) return nullptr;
    return state.latest;
}

double frames_rate() {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.samples.size() < 2) return 0.0;
    const auto &first = state.samples.front();
    const auto &last = state.samples.back();
    if (last.first <= first.first) return 0.0;
    // Samples (1000 ms, 40 pushes) and (3000 ms, 160 pushes) give 120 x 1000 / 2000 = 60 per
    // second.
    return static_cast<double>(last.second - first.second) * 1000.0 / static_cast<double>(last.first - first.first);
}

uint64_t frames_pushed() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.share_pushes;
}

std::vector<int64_t> frames_push_times() {
    std::lock_guard<std::mutex> guard(state.lock);
    return std::vector<int64_t>(state.push_ns.begin(), state.push_ns.end());
}
