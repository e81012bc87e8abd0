// SPDX-License-Identifier: GPL-3.0-or-later
// The air-side OSD: handlers on the working and committed maps, the
// compressed frames of the committed map, the frame rate, and the air status
// datagram.
#include <gtest/gtest.h>

#include <lz4.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dictionary.h"
#include "relay/air_osd.h"
#include "relay/air_status.h"
#include "relay/relay_state.h"
#include "sim/fc_layouts.h"
#include "tests/common/scratch_root.h"
#include "tests/relay/relay_test_util.h"

namespace {

// Drives the air-side OSD through its handler table, with parsed DisplayPort messages or whole
// simulated layouts, and reads back the maps, the compressed frames and the status packet. Text
// lands in the working map, draw_complete copies the state to the committed map, and
// air_osd_build_frame compresses the committed map only. The maps, the compressor and g_relay
// outlive a single test, so the fixture resets the state before each of its tests and releases the
// compressor afterwards. A test that wants a frame must call air_osd_prepare_compressor first.
struct AirOsdTest : ::testing::Test {
    const displayport_handlers *handlers = &AIR_OSD_HANDLERS;
    void SetUp() override {
        relay_state_reset();
        air_osd_reset_maps();
    }
    void TearDown() override { air_osd_release_compressor(); }
    // Sends the text the way the flight controller would: framed, parsed again and dispatched,
    // with no terminating zero in the payload. Row comes before column here, as in the message,
    // while committed and working take the column first, so write(3, 58, ...) is read back with
    // working(58, 3).
    void write(uint8_t row, uint8_t column, uint8_t attribute, const char *text) {
        bytes payload = {MSP_DP_WRITE_STRING, row, column, attribute};
        payload.insert(payload.end(), text, text + strlen(text));
        for (const msp_message &m : parse_messages(fc_reply(MSP_DISPLAYPORT, payload))) {
            displayport_process_message(handlers, &m);
        }
    }
    uint16_t committed(int column, int row) { return air_osd_committed_map()->cells[character_map_index(column, row)]; }
    uint16_t working(int column, int row) { return air_osd_working_map()->cells[character_map_index(column, row)]; }
};

TEST_F(AirOsdTest, WritesLandInTheWorkingMapAndCommitOnDraw) {
    // Columns end at 59, so A goes to 58, B to 59, and C would need column 60. Attribute 1 becomes
    // bit 8 of the cell: 'A' is stored as 0x141.
    write(3, 58, 0x01, "ABC");  // page 1; the C falls off the right edge
    EXPECT_EQ(working(58, 3), 0x100 | 'A');
    EXPECT_EQ(working(59, 3), 0x100 | 'B');
    EXPECT_EQ(committed(58, 3), 0) << "nothing is committed before draw-screen";
    handlers->draw_complete();
    EXPECT_EQ(committed(58, 3), 0x100 | 'A');

    // Cells outside 60 x 22 are ignored, never wrapped into another cell.
    character_map before = *air_osd_working_map();
    // Column 70 is past the last column, 59, and row 22 is past the last row, 21. Comparing the
    // whole map catches a stray write in any cell.
    write(5, 70, 0, "X");
    write(22, 0, 0, "Y");
    EXPECT_EQ(memcmp(&before, air_osd_working_map(), sizeof before), 0);

    // A clear between two draws leaves the committed map alone until the next draw.
    handlers->clear_screen();
    EXPECT_EQ(working(58, 3), 0);
    EXPECT_EQ(committed(58, 3), 0x100 | 'A');
    handlers->draw_complete();
    EXPECT_EQ(committed(58, 3), 0);
}

TEST_F(AirOsdTest, OptionsClearTheWorkingMapAndSetTheResolution) {
    write(0, 0, 0, "Z");
    handlers->set_options(0, 2);
    EXPECT_EQ(working(0, 0), 0);
    EXPECT_EQ(g_relay.osd_resolution, 2u);
    // The fixture leaves no compressor prepared, and without one the frame length would be 0. A
    // null dictionary of size 0 is a valid choice.
    ASSERT_TRUE(air_osd_prepare_compressor(nullptr, 0));
    uint8_t frame[COMPRESSED_OSD_MAX_DATAGRAM];
    ASSERT_GT(air_osd_build_frame(frame, g_relay.osd_resolution), COMPRESSED_OSD_HEADER);
    // The header starts with 1 and 0, and the resolution follows low byte first, so resolution 2
    // is sent as 2, 0.
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(frame[2], 2);
    EXPECT_EQ(frame[3], 0);
}

// A dictionary as a trained one would be: bytes of typical maps.
std::vector<uint8_t> layout_dictionary() {
    std::vector<uint8_t> dictionary;
    // Eight raw maps end to end: Betaflight for even i and INAV for odd i, at 0, 37, 74 and so on
    // up to 259 seconds.
    for (int i = 0; i < 8; i++) {
        character_map map;
        fc_layout_fill_map(&map, i % 2 ? fc_layout_style::inav : fc_layout_style::betaflight, i * 37.0, 60, 22);
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(map.cells);
        dictionary.insert(dictionary.end(), raw, raw + sizeof map);
    }
    return dictionary;
}

// Draws the layout for one moment of the flight and commits it. The clear has to come first: a
// layout writes only the cells it uses, so text of the previous screen would stay behind and the
// same second would not give the same map twice.
void commit_layout(const displayport_handlers *handlers, double seconds) {
    fc_osd_screen screen;
    fc_layout_build(&screen, fc_layout_style::betaflight, seconds, 60, 22);
    handlers->clear_screen();
    fc_layout_write(handlers, &screen);
    handlers->draw_complete();
}

TEST_F(AirOsdTest, FramesDecodeAgainstTheSameDictionaryToTheCommittedMap) {
    const std::vector<uint8_t> dictionary = layout_dictionary();
    struct {
        const char *name;
        const uint8_t *dictionary;
        int size;
    } cases[] = {
        {"trained dictionary", dictionary.data(), static_cast<int>(dictionary.size())},
        {"no dictionary on either end", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(air_osd_prepare_compressor(c.dictionary, c.size));
        // The size of the dictionary shifts the flight time, so the two cases draw different
        // moments; without a dictionary it is second 100.
        commit_layout(handlers, 100.0 + c.size);
        uint8_t first[COMPRESSED_OSD_MAX_DATAGRAM];
        int first_length = air_osd_build_frame(first, 3);
        ASSERT_GT(first_length, COMPRESSED_OSD_HEADER);
        ASSERT_LE(first_length, COMPRESSED_OSD_MAX_DATAGRAM);
        EXPECT_EQ(first[2], 3);

        character_map decoded{};
        // The header is not part of the LZ4 block and is skipped on both the pointer and the
        // length. The receiving end must pass the very dictionary the sender used; null with size
        // 0 decodes a plain block.
        int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(first + COMPRESSED_OSD_HEADER),
                                                reinterpret_cast<char *>(decoded.cells),
                                                first_length - COMPRESSED_OSD_HEADER, CHARACTER_MAP_BYTES,
                                                reinterpret_cast<const char *>(c.dictionary), c.size);
        ASSERT_EQ(got, CHARACTER_MAP_BYTES);
        EXPECT_EQ(memcmp(&decoded, air_osd_committed_map(), sizeof decoded), 0);

        // Frames never depend on earlier ones: the same map gives the same bytes,
        // also after a different map went out in between.
        uint8_t second[COMPRESSED_OSD_MAX_DATAGRAM];
        ASSERT_EQ(air_osd_build_frame(second, 3), first_length);
        EXPECT_EQ(memcmp(first, second, static_cast<size_t>(first_length)), 0);
        // The copy proves that redrawing the first second restores the same map, before the frames
        // are compared. A difference in the layout is thus not mistaken for a compressor that
        // remembers earlier frames.
        character_map kept = *air_osd_committed_map();
        commit_layout(handlers, 7.0);
        air_osd_build_frame(second, 3);
        commit_layout(handlers, 100.0 + c.size);
        ASSERT_EQ(memcmp(&kept, air_osd_committed_map(), sizeof kept), 0);
        ASSERT_EQ(air_osd_build_frame(second, 3), first_length);
        EXPECT_EQ(memcmp(first, second, static_cast<size_t>(first_length)), 0);
    }
}

TEST_F(AirOsdTest, TheDictionaryIsWhatTheBlockRefersTo) {
    commit_layout(handlers, 0.0);
    // The dictionary holds this very screen: the block is little more than one match into it.
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(air_osd_committed_map()->cells);
    // A copy of the cells, so the dictionary does not share memory with the map being compressed.
    const std::vector<uint8_t> dictionary(raw, raw + CHARACTER_MAP_BYTES);
    ASSERT_TRUE(air_osd_prepare_compressor(dictionary.data(), static_cast<int>(dictionary.size())));
    uint8_t frame[COMPRESSED_OSD_MAX_DATAGRAM];
    int length = air_osd_build_frame(frame, 0);
    ASSERT_GT(length, COMPRESSED_OSD_HEADER);
    character_map decoded{};
    int got = LZ4_decompress_safe(reinterpret_cast<const char *>(frame + COMPRESSED_OSD_HEADER),
                                  reinterpret_cast<char *>(decoded.cells), length - COMPRESSED_OSD_HEADER,
                                  CHARACTER_MAP_BYTES);
    // Without its dictionary LZ4 may report an error, stop short or produce other bytes. Each of
    // these passes; only a full-length, identical map fails.
    EXPECT_TRUE(got != CHARACTER_MAP_BYTES || memcmp(&decoded, air_osd_committed_map(), sizeof decoded) != 0)
        << "a block made against the dictionary must not decode without it";
    ASSERT_TRUE(air_osd_prepare_compressor(nullptr, 0));
    // The same committed map without a dictionary is the baseline. A frame of 100 bytes would pass
    // only against a plain one of at least 201.
    int plain_length = air_osd_build_frame(frame, 0);
    // How much better depends on the word size LZ4 hashes with (32-bit builds
    // index fewer dictionary positions), so only demand a clear gain.
    EXPECT_LT(length * 2, plain_length) << "the screen in the dictionary compresses far better with it";
}

// A dictionary file larger than LZ4 uses: the air end loads its last 64 KB,
// and an end that holds the whole file decodes the frames all the same.
TEST_F(AirOsdTest, ALargeDictionaryFileAgreesWithAnEndThatLoadsItWhole) {
    scratch_root root;
    scratch_root_create(&root);
    commit_layout(handlers, 0.0);
    const char *raw = reinterpret_cast<const char *>(air_osd_committed_map()->cells);
    // 20000 bytes, of which LZ4 never reaches the first 14464, then this very
    // screen (which the block then refers to), then filler.
    std::string file(20000, 'x');
    // The file ends at 80000 bytes and the last 65536 begin at offset 14464, so the screen at
    // offset 20000 lies 5536 bytes into the part LZ4 uses.
    file += std::string(raw, CHARACTER_MAP_BYTES);
    while (file.size() < 80000) file += static_cast<char>(file.size() * 7);
    scratch_root_write(&root, "/opt/mspdictionaries/dictionary_1.bin", file);
    int size = 0;
    // The buffer belongs to the caller and is freed at the end of the test. The size reports what
    // was loaded, 64 KB here, and not the 80000 bytes of the file.
    void *loaded = open_dict(1, &size);
    ASSERT_EQ(size, DICTIONARY_MAX_BYTES);
    ASSERT_TRUE(air_osd_prepare_compressor(loaded, size));
    uint8_t frame[COMPRESSED_OSD_MAX_DATAGRAM];
    const int length = air_osd_build_frame(frame, 0);
    ASSERT_GT(length, COMPRESSED_OSD_HEADER);
    struct {
        const char *name;
        const char *dictionary;
        int size;
    } ends[] = {{"the same 64 KB", static_cast<const char *>(loaded), size},
                {"the whole file", file.data(), static_cast<int>(file.size())}};
    for (const auto &end : ends) {
        character_map decoded{};
        // LZ4 matches count backwards from the end of the dictionary, so both ends agree as long
        // as the last 64 KB are the same bytes, whatever comes before them.
        int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(frame + COMPRESSED_OSD_HEADER),
                                                reinterpret_cast<char *>(decoded.cells), length - COMPRESSED_OSD_HEADER,
                                                CHARACTER_MAP_BYTES, end.dictionary, end.size);
        EXPECT_EQ(got, CHARACTER_MAP_BYTES) << end.name;
        EXPECT_EQ(memcmp(&decoded, air_osd_committed_map(), sizeof decoded), 0) << end.name;
    }
    // An air end that loads the whole file sends the very same block.
    ASSERT_TRUE(air_osd_prepare_compressor(file.data(), static_cast<int>(file.size())));
    uint8_t whole[COMPRESSED_OSD_MAX_DATAGRAM];
    ASSERT_EQ(air_osd_build_frame(whole, 0), length);
    EXPECT_EQ(memcmp(whole, frame, static_cast<size_t>(length)), 0);
    ASSERT_TRUE(air_osd_prepare_compressor(nullptr, 0));
    EXPECT_LT(length * 2, air_osd_build_frame(whole, 0)) << "the block refers to the screen in the dictionary";
    free(loaded);
    scratch_root_remove(&root);
}

// Nothing is prepared here, and TearDown has released the compressor of whichever test ran before.
TEST_F(AirOsdTest, NoFrameWithoutACompressor) {
    uint8_t frame[COMPRESSED_OSD_MAX_DATAGRAM];
    EXPECT_EQ(air_osd_build_frame(frame, 3), 0);
}

// Only the low eight bits of the setting count: 300 is 256 + 44 and gives 44, and -1 gives 255.
// Where they are zero, as for 0 and 256, the built-in 2 Hz applies and a message says so.
TEST(AirOsdRateTest, TheLowEightBitsOrTheBuiltInRate) {
    struct {
        int configured;
        uint8_t rate;
        bool says_so;
    } cases[] = {{10, 10, false}, {300, 44, false}, {1, 1, false}, {0, 2, true}, {256, 2, true}, {-1, 255, false}};
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(air_osd_update_rate(c.configured), c.rate) << c.configured;
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said.find("using 2 Hz") != std::string::npos, c.says_so) << said;
    }
}

// Ten bytes: three 16-bit fields, low byte first, then the four variant bytes. A voltage of 1070
// is 0x042E and goes out as 2E 04; 0x12345 keeps only 0x2345; -1 for a missing reading becomes FF
// FF.
TEST(AirStatusTest, PacketLayout) {
    struct {
        const char *name;
        int temperature;
        int voltage;
        // Four bytes are taken whatever they hold, so an unknown variant is spelled as four
        // explicit zeros.
        const char *variant;
        bytes expected;
    } cases[] = {
        {"readings and variant", 47, 1070, "BTFL", {47, 0, 0xFF, 0xFF, 0x2E, 0x04, 'B', 'T', 'F', 'L'}},
        {"files missing, variant unknown", -1, -1, "\0\0\0\0", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"low 16 bits only", 0x12345, 0x10002, "INAV", {0x45, 0x23, 0xFF, 0xFF, 0x02, 0x00, 'I', 'N', 'A', 'V'}},
    };
    for (const auto &c : cases) {
        uint8_t packet[AIR_STATUS_PACKET_SIZE];
        build_air_status_packet(packet, c.temperature, c.voltage, reinterpret_cast<const uint8_t *>(c.variant));
        EXPECT_EQ(bytes(packet, packet + sizeof packet), c.expected) << c.name;
    }
}

TEST(AirStatusTest, SendsTheSysfsReadingsAsOneDatagram) {
    scratch_root root;
    scratch_root_create(&root);
    // Only the temperature file exists, so the voltage field must come out as FF FF.
    scratch_root_write(&root, AIR_TEMPERATURE_FILE, "52\n");
    relay_state_reset();
    memcpy(g_relay.fc_variant, "ARDU", 4);
    int pair[2];
    // A datagram socket pair keeps message boundaries, so the comparison below also proves that
    // exactly one datagram was sent. Being non-blocking, it lets the drain end once nothing is
    // left.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair), 0);
    g_links.air_status_socket = pair[1];
    send_air_status();
    std::vector<bytes> sent = drain_datagrams(pair[0]);
    EXPECT_EQ(sent, (std::vector<bytes>{{52, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'R', 'D', 'U'}}));
    air_status_close();  // held open between periods: not past this root
    close(pair[0]);
    close(pair[1]);
    relay_state_reset();
    scratch_root_remove(&root);
}

}  // namespace
