// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's output on a real pseudo-terminal whose reader stalls: frames
// arrive whole, in order, or not at all (and are counted); pass-through bytes
// taken by the queue all arrive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "relay/output_queue.h"
#include "relay/serial_port.h"
#include "tests/relay/relay_test_util.h"

namespace {

struct OutputQueueTest : ::testing::Test {
    int writer = -1;  // the relay's end (non-blocking master)
    int reader = -1;  // the peer, which stalls and resumes
    output_queue queue{};

    void SetUp() override {
        ASSERT_EQ(openpty(&writer, &reader, nullptr, nullptr, nullptr), 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(reader, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(reader, TCSANOW, &raw), 0);
        ASSERT_EQ(fcntl(reader, F_SETFL, O_NONBLOCK), 0);
        output_queue_reset(&queue);
    }
    void TearDown() override {
        close(writer);
        close(reader);
    }
    // The peer reads again: the loop serves POLLOUT until nothing waits.
    bytes resume_reading() {
        bytes got;
        for (int idle = 0; idle < 50;) {
            if (output_queue_waiting(&queue)) {
                pollfd out{writer, POLLOUT, 0};
                if (poll(&out, 1, 10) > 0) output_queue_flush(&queue, writer);
            }
            bytes more = drain(reader);
            got.insert(got.end(), more.begin(), more.end());
            idle = more.empty() && !output_queue_waiting(&queue) ? idle + 1 : 0;
            if (more.empty()) usleep(1000);
        }
        return got;
    }
};

// Frames of every size a reply can have, numbered in their first two bytes.
bytes numbered_frame(uint32_t number) {
    bytes payload(2 + number * 37 % 254, static_cast<uint8_t>('$'));
    payload[0] = static_cast<uint8_t>(number & 0xFF);
    payload[1] = static_cast<uint8_t>(number >> 8);
    return fc_reply(200, payload);
}

TEST_F(OutputQueueTest, FramesArriveWholeAndInOrderOrAreDroppedAndCounted) {
    uint32_t sent = 0;
    uint32_t accepted = 0;
    // Far more than the pseudo-terminal and the queue hold together.
    for (; sent < 3000; sent++) {
        const bytes frame = numbered_frame(sent);
        if (output_send_frame(&queue, writer, frame.data(), frame.size())) accepted++;
    }
    EXPECT_LE(queue.length, OUTPUT_QUEUE_CAPACITY);
    const uint64_t dropped = output_queue_take_drops(&queue);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(accepted + dropped, sent);
    EXPECT_EQ(output_queue_take_drops(&queue), 0u) << "each drop is reported once";

    const bytes received = resume_reading();
    std::vector<bytes> frames;
    ASSERT_TRUE(split_frames(received, &frames)) << "a cut frame";
    ASSERT_EQ(frames.size(), accepted);
    long last = -1;
    for (const bytes &f : frames) {
        const long number = f[5] | f[6] << 8;
        ASSERT_GT(number, last);
        ASSERT_EQ(f, numbered_frame(static_cast<uint32_t>(number)));
        last = number;
    }
}

TEST_F(OutputQueueTest, PassThroughBytesThatWereTakenAllArrive) {
    bytes taken;
    for (int chunk = 0; chunk < 2000; chunk++) {
        bytes data(256);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(chunk * 7 + i);
        size_t n = output_send_bytes(&queue, writer, data.data(), data.size());
        ASSERT_LE(n, data.size());
        taken.insert(taken.end(), data.begin(), data.begin() + static_cast<long>(n));
    }
    EXPECT_EQ(output_queue_room(&queue), 0u) << "the stalled reader filled the queue";
    EXPECT_EQ(resume_reading(), taken);
}

TEST_F(OutputQueueTest, AnAbsentDescriptorDropsSilently) {
    const bytes frame = numbered_frame(1);
    EXPECT_FALSE(output_send_frame(&queue, -1, frame.data(), frame.size()));
    EXPECT_EQ(output_send_bytes(&queue, -1, frame.data(), frame.size()), frame.size());
    EXPECT_FALSE(output_queue_waiting(&queue));
    EXPECT_EQ(output_queue_take_drops(&queue), 0u);
}

}  // namespace
