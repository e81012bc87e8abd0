// SPDX-License-Identifier: GPL-3.0-or-later
// The compressed OSD after LZ4 fails: the stream is made anew and the frames
// go on, with one line on standard error in the whole run. LZ4's stream
// creation and compression are wrapped (--wrap) so that a test can make
// them fail.
#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay/air_osd.h"
#include "relay/relay_state.h"

namespace {

int create_failures = 0;    // LZ4_createStream calls still to fail
int compress_failures = 0;  // LZ4_compress_fast_continue calls still to fail

}  // namespace

extern "C" {
LZ4_stream_t *__real_LZ4_createStream(void);
int __real_LZ4_compress_fast_continue(LZ4_stream_t *stream, const char *source, char *destination, int size,
                                      int capacity, int acceleration);

LZ4_stream_t *__wrap_LZ4_createStream(void) {
    if (create_failures > 0) {
        create_failures--;
        return nullptr;
    }
    return __real_LZ4_createStream();
}

int __wrap_LZ4_compress_fast_continue(LZ4_stream_t *stream, const char *source, char *destination, int size,
                                      int capacity, int acceleration) {
    if (compress_failures > 0) {
        compress_failures--;
        return 0;
    }
    return __real_LZ4_compress_fast_continue(stream, source, destination, size, capacity, acceleration);
}
}

namespace {

const uint8_t DICTIONARY[] = "\x21\x00\x22\x00\x23\x00 a dictionary of a few bytes";

std::vector<uint8_t> frame_of_the_map() {
    std::vector<uint8_t> frame(COMPRESSED_OSD_MAX_DATAGRAM);
    const int length = air_osd_build_frame(frame.data(), 3);
    frame.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return frame;
}

TEST(AirOsdStreamError, AFailedStreamIsMadeAnewAndTheFramesGoOn) {
    relay_state_reset();
    air_osd_reset_maps();
    for (uint8_t column = 0; column < 30; column++) air_write_character(column, 4, static_cast<uint16_t>('A' + column));
    air_draw_complete();
    ASSERT_TRUE(air_osd_prepare_compressor(DICTIONARY, sizeof DICTIONARY));
    const std::vector<uint8_t> sound = frame_of_the_map();
    ASSERT_GT(sound.size(), static_cast<size_t>(COMPRESSED_OSD_HEADER));

    struct {
        const char *name;
        int create_failures_at_start;  // before the prepare
        int compress_failures;         // before the first frame
        size_t lost_frames;            // frames that carry nothing
    } cases[] = {
        {"one compression error: the frame at hand is sent from a new stream", 0, 1, 0},
        {"another, later", 0, 1, 0},
        {"the new stream fails too: that frame is lost, the next goes", 0, 2, 1},
        {"no stream at start-up: the first frame makes one", 1, 0, 0},
        {"nor for the first frame: the second makes one", 3, 0, 1},
    };
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        create_failures = c.create_failures_at_start;
        EXPECT_EQ(air_osd_prepare_compressor(DICTIONARY, sizeof DICTIONARY), c.create_failures_at_start == 0);
        compress_failures = c.compress_failures;
        for (size_t frame = 0; frame < c.lost_frames; frame++) EXPECT_EQ(frame_of_the_map(), std::vector<uint8_t>{});
        EXPECT_EQ(frame_of_the_map(), sound);
        EXPECT_EQ(frame_of_the_map(), sound);
        EXPECT_EQ(create_failures, 0);
        EXPECT_EQ(compress_failures, 0);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Compressed OSD: LZ4 stream error, starting a new stream\n") << "said once in the run";
    air_osd_release_compressor();
    uint8_t frame[COMPRESSED_OSD_MAX_DATAGRAM];
    EXPECT_EQ(air_osd_build_frame(frame, 3), 0) << "released: no frames";
}

}  // namespace
