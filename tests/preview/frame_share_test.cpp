// SPDX-License-Identifier: GPL-3.0-or-later
// The frame file between the goggles simulator and the preview: a reader
// never gets a frame that the writer was half way through, and refuses files
// that are not frame files; it tells when each recent frame was published.
#include "sim/frame_share.h"
#include "tests/common/scratch_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Passes frames through a writer handle and a reader handle opened on the same path within one
// process. The fixture gives each test its own directory and only the name of frames.bin, so the
// file is missing until frame_share_create or the test itself makes it. Frames are numbered from 1
// in the order they are published, and 0 means none, both as the count from a read and as a
// publish time.
class FrameShare : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_root_create(&scratch);
        dir = scratch.path;
        path = dir + "/frames.bin";
    }
    void TearDown() override { scratch_root_remove(&scratch); }
    scratch_root scratch;
    std::string dir, path;
};

TEST_F(FrameShare, ReaderSeesEachPublishedFrameWholeWhileTheWriterRuns) {
    frame_share *writer = frame_share_create(path.c_str());
    ASSERT_NE(writer, nullptr);
    frame_share *reader = frame_share_open(path.c_str());
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> out(FRAME_SHARE_PIXEL_BYTES);
    EXPECT_EQ(frame_share_count(reader), 0u);
    EXPECT_EQ(frame_share_read(reader, out.data()), 0u) << "nothing published yet";

    // Frame k is filled with byte k, so any mix of two frames shows.
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        std::vector<uint8_t> frame(FRAME_SHARE_PIXEL_BYTES);
        // Stopping at 60 keeps k within one byte, so no two frames share a fill value and the
        // count alone predicts the pixels.
        for (int k = 1; k <= 60; ++k) {
            std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(k));
            frame_share_publish(writer, frame.data());
        }
        done.store(true);
    });
    int reads = 0;
    uint64_t last = 0;
    // The publisher may finish before the first successful read; the second condition keeps the
    // loop going until at least one frame has been checked.
    while (!done.load() || reads == 0) {
        uint64_t count = frame_share_read(reader, out.data());
        if (count == 0) continue;
        ++reads;
        // Equal counts are allowed because the reader can fetch the same frame twice between two
        // publishes.
        ASSERT_GE(count, last) << "counts go forward";
        last = count;
        uint8_t value = out[0];
        ASSERT_EQ(value, static_cast<uint8_t>(count)) << "frame " << count << " carries its own pixels";
        // Only every 4093rd byte is compared, which can step past the end of the frame, so the
        // last byte gets its own check.
        for (size_t i = 0; i < out.size(); i += 4093) ASSERT_EQ(out[i], value) << "torn frame at byte " << i;
        ASSERT_EQ(out.back(), value);
    }
    publisher.join();
    EXPECT_EQ(frame_share_count(reader), 60u);
    EXPECT_EQ(frame_share_read(reader, out.data()), 60u);
    EXPECT_EQ(out[12345], 60);
    frame_share_close(reader);
    frame_share_close(writer);
}

TEST_F(FrameShare, OpenRefusesWhatIsNotAFrameFile) {
    EXPECT_EQ(frame_share_open(path.c_str()), nullptr) << "missing file";
    {
        // The inner block closes the stream, so the bytes are in the file before it is opened as a
        // frame file.
        std::ofstream short_file(path, std::ios::binary);
        short_file << "VFRM";
    }
    EXPECT_EQ(frame_share_open(path.c_str()), nullptr) << "too short";
    {
        std::ofstream zeros(path, std::ios::binary);
        // Unlike the four-byte file, this one has room for all the pixels, so its zeroed content
        // is what must be refused.
        std::vector<char> bytes(FRAME_SHARE_PIXEL_BYTES + 64, 0);
        zeros.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(frame_share_open(path.c_str()), nullptr) << "no magic";
}

TEST_F(FrameShare, PublishTimesOfRecentFramesOnTheMonotonicClock) {
    auto now_ns = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    frame_share *writer = frame_share_create(path.c_str());
    ASSERT_NE(writer, nullptr);
    frame_share *reader = frame_share_open(path.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(frame_share_published_ns(reader, 1), 0) << "not published yet";
    std::vector<uint8_t> frame(FRAME_SHARE_PIXEL_BYTES, 7);
    std::vector<int64_t> before, after;
    // Three frames more than the times kept: frames 1 to 3 have dropped out, and frame 4 is the
    // oldest that still has a time.
    const int published = FRAME_SHARE_TIMES + 3;
    for (int k = 1; k <= published; ++k) {
        // The two clock readings bracket the publish, so the stored time must lie between them;
        // frame k uses index k - 1.
        before.push_back(now_ns());
        frame_share_publish(writer, frame.data());
        after.push_back(now_ns());
    }
    for (int k = 1; k <= published; ++k) {
        int64_t at = frame_share_published_ns(reader, static_cast<uint64_t>(k));
        if (k <= published - FRAME_SHARE_TIMES) {
            EXPECT_EQ(at, 0) << "frame " << k << " is too old to be kept";
        } else {
            EXPECT_GE(at, before[k - 1]) << "frame " << k;
            EXPECT_LE(at, after[k - 1]) << "frame " << k;
        }
    }
    EXPECT_EQ(frame_share_published_ns(reader, 0), 0);
    EXPECT_EQ(frame_share_published_ns(reader, published + 1), 0) << "a frame not published yet";
    frame_share_close(reader);
    frame_share_close(writer);
}

}  // namespace
