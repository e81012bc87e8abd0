// SPDX-License-Identifier: GPL-3.0-or-later
// Compressed OSD frames: decoding against the dictionary loaded from a file,
// the display mode of the frame's resolution, FakeHD's amendment, and frames
// that must change nothing.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/dictionary.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"
#include "tests/common/scratch_root.h"

namespace {

// A screen as the relay would send it: a few texts on an empty map.
character_map screen(uint16_t seed) {
    character_map map{};
    const char *texts[] = {"ALT 123M", "BAT 16.4V", "RSSI 99", "00:42", "ARMED"};
    int row = 0;
    for (const char *text : texts) {
        // Texts land on rows 1, 4, 7, 10 and 13. The seed shifts them right by 0 to 6 columns, so
        // seed 1 starts at column 3 and the longest text ends at column 16 at most. Seeds 1 and 8
        // shift alike but still differ in the last cell.
        for (int k = 0; text[k] != '\0'; ++k)
            map.cells[character_map_index(2 + k + seed % 7, row * 3 + 1)] = static_cast<uint16_t>(text[k]);
        ++row;
    }
    map.cells[character_map_index(59, 21)] = static_cast<uint16_t>(256 + seed);  // a page-1 code in the last cell
    return map;
}

// One compressed frame against dictionary (which may be empty).
std::vector<uint8_t> frame(uint16_t format, uint16_t resolution, const void *source, int source_bytes,
                           const std::string &dictionary) {
    LZ4_stream_t *stream = LZ4_createStream();
    // The stream refers to the dictionary's bytes without copying them, so the string has to stay
    // alive until the block is compressed.
    LZ4_loadDict(stream, dictionary.data(), static_cast<int>(dictionary.size()));
    // Room for the worst case, as data that does not compress grows a little; the resize below
    // cuts it to the real length.
    std::vector<uint8_t> datagram(COMPRESSED_OSD_HEADER + LZ4_compressBound(source_bytes));
    int n = LZ4_compress_fast_continue(stream, static_cast<const char *>(source),
                                       reinterpret_cast<char *>(datagram.data() + COMPRESSED_OSD_HEADER), source_bytes,
                                       LZ4_compressBound(source_bytes), 1);
    LZ4_freeStream(stream);
    // LZ4 returns 0 when it fails, which would otherwise pass on a datagram holding just a header.
    EXPECT_GT(n, 0);
    datagram.resize(COMPRESSED_OSD_HEADER + n);
    // Both header fields are 16 bits, low byte first: resolution 259 goes out as 3, 1.
    datagram[0] = format & 0xFF;
    datagram[1] = format >> 8;
    datagram[2] = resolution & 0xFF;
    datagram[3] = resolution >> 8;
    return datagram;
}

// Compares every byte, so a single differing cell anywhere in the map is enough to fail.
bool maps_equal(const character_map &a, const character_map &b) { return memcmp(&a, &b, sizeof a) == 0; }

class CompressedOsdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scratch root has to exist before the dictionary is written into it, and the file has
        // to be there before open_dict looks for dictionary 1.
        scratch_root_create(&root);
        // A dictionary made of typical screens, as the shipped one is.
        for (uint16_t seed = 0; seed < 3; ++seed) {
            character_map sample = screen(seed);
            // The samples are stored as raw map bytes, the same layout the frames compress, so
            // that a frame's block can refer back to them.
            dictionary_bytes.append(reinterpret_cast<const char *>(&sample), sizeof sample);
        }
        scratch_root_write(&root, "/opt/mspdictionaries/dictionary_1.bin", dictionary_bytes);
        dictionary = open_dict(1, &dictionary_size);
        // A short or failed load stops the test here and is not mistaken later for a decoding
        // fault.
        ASSERT_EQ(dictionary_size, static_cast<int>(dictionary_bytes.size()));
        fakehd_forget_for_testing();
        // The maps are globals and would carry the previous test's cells over. Tests of dropped
        // frames also rely on the main map starting out empty.
        memset(&main_character_map, 0, sizeof main_character_map);
        memset(&fakehd_map, 0, sizeof fakehd_map);
        memset(&overlay_character_map, 0, sizeof overlay_character_map);
        osd_service.current_mode = &sd_mode;
    }
    void TearDown() override {
        // The buffer from open_dict belongs to the fixture. TearDown also runs after a failed
        // SetUp, when the pointer may still be null, which free accepts.
        free(dictionary);
        fakehd_forget_for_testing();
        scratch_root_remove(&root);
    }
    std::vector<uint8_t> map_frame(uint16_t resolution, const character_map &map) {
        // Frames are compressed against dictionary_bytes and decoded against the loaded copy, so a
        // difference between the file and what was read would show up as a wrong map.
        return frame(COMPRESSED_OSD_FORMAT, resolution, &map, sizeof map, dictionary_bytes);
    }
    void receive(const std::vector<uint8_t> &datagram) {
        compressed_osd_receive(datagram.data(), static_cast<int>(datagram.size()), dictionary, dictionary_size);
    }

    scratch_root root;
    std::string dictionary_bytes;
    void *dictionary = nullptr;
    int dictionary_size = 0;
};

TEST_F(CompressedOsdTest, FrameDecodesAndSelectsModeOfItsResolution) {
    struct case_t {
        uint16_t resolution;
        const display_mode *mode;
        // Rows that name no variant get four zero bytes, the state before a flight controller is
        // known.
        const char *variant = "\0\0\0\0";
    } cases[] = {
        {0, &sd_mode},   {1, &mode_50x18}, {2, &mode_50x18}, {3, &hd_mode}, {4, &sd_mode}, {255, &sd_mode},
        {257, &sd_mode},  // not 1 after dropping the high byte
        {259, &sd_mode},  // not 3 either
        {0xFFFF, &sd_mode},
        {2, &hd_mode, "INAV"},  // the relay passes on INAV's 60 x 22 canvas as 2
        {258, &sd_mode, "INAV"},
    };
    uint16_t seed = 0;
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " " << c.variant);
        memcpy(osd_service.fc_variant, c.variant, 4);
        // With no mode set beforehand, each row passes only if the frame itself selected one.
        osd_service.current_mode = nullptr;
        // A new seed for every row keeps the map left by the row before from passing as this
        // one's.
        character_map sent = screen(++seed);
        receive(map_frame(c.resolution, sent));
        EXPECT_TRUE(maps_equal(main_character_map, sent));
        EXPECT_EQ(osd_service.current_mode, c.mode);
    }
    // SetUp does not reset the variant, so INAV left here would change what resolution 2 selects
    // in later tests.
    memset(osd_service.fc_variant, 0, 4);
}

TEST_F(CompressedOsdTest, ResolutionOneThenZero) {
    receive(map_frame(1, screen(1)));
    EXPECT_EQ(osd_service.current_mode, &mode_50x18);
    // The 50 x 18 grid must not stick: 0 is a choice of its own and brings back the SD grid.
    receive(map_frame(0, screen(2)));
    EXPECT_EQ(osd_service.current_mode, &sd_mode);
    EXPECT_TRUE(maps_equal(main_character_map, screen(2)));
}

TEST_F(CompressedOsdTest, FrameAfterLostOnesShowsTheWholeCurrentScreen) {
    receive(map_frame(3, screen(1)));
    // Frames 2 to 4 are lost on the link; frame 5 alone must carry its screen.
    character_map current = screen(5);
    // screen() never fills this cell. The texts also move from column 3 to column 7 between the
    // two frames, so leftovers of the first would show in columns 3 to 6.
    current.cells[character_map_index(0, 0)] = 'Z';
    receive(map_frame(3, current));
    EXPECT_TRUE(maps_equal(main_character_map, current));
}

TEST_F(CompressedOsdTest, EmptyDictionaryOnBothEnds) {
    character_map sent = screen(4);
    std::vector<uint8_t> datagram = frame(COMPRESSED_OSD_FORMAT, 3, &sent, sizeof sent, "");
    // A null dictionary of length 0 has to work as long as the sender used none either.
    compressed_osd_receive(datagram.data(), static_cast<int>(datagram.size()), nullptr, 0);
    EXPECT_TRUE(maps_equal(main_character_map, sent));
}

// Frames that must leave the maps and the mode exactly as they were.
TEST_F(CompressedOsdTest, BadFramesChangeNothing) {
    character_map sent = screen(1);
    character_map too_big[2] = {screen(2), screen(3)};
    // Resolution 3 would select HD and switch FakeHD off, so a bad copy of this frame that is
    // accepted by mistake gives itself away in the mode as well as in the maps.
    std::vector<uint8_t> good = map_frame(3, sent);
    std::vector<uint8_t> wrong_format = good;
    wrong_format[0] = 2;
    // The low byte is still the valid one, so this frame gets through if only that byte is
    // compared.
    std::vector<uint8_t> high_format = good;
    high_format[1] = 1;  // 257
    // The header stays valid, but the block loses its end and cannot give a whole map.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
    std::vector<uint8_t> garbage = good;
    // The header is kept so that the block itself is what gets refused. The bytes count up from
    // 0xF0 and wrap: k = 16 gives 0x00.
    for (size_t k = COMPRESSED_OSD_HEADER; k < garbage.size(); ++k) garbage[k] = static_cast<uint8_t>(0xF0 + k);
    // A well-formed block of only 100 bytes, or 50 cells. Decoding succeeds, so the length of the
    // result has to be checked too.
    std::vector<uint8_t> short_map = frame(COMPRESSED_OSD_FORMAT, 3, &sent, 100, dictionary_bytes);
    // Two whole maps in one block: the decoder must stop at the size of one and refuse it, not
    // write beyond the map.
    std::vector<uint8_t> long_map = frame(COMPRESSED_OSD_FORMAT, 3, too_big, sizeof too_big, dictionary_bytes);
    std::vector<uint8_t> header_only(good.begin(), good.begin() + COMPRESSED_OSD_HEADER);
    struct case_t {
        const char *name;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"format 2", wrong_format},       {"format 257", high_format},  {"truncated block", truncated},
        {"garbage block", garbage},       {"decodes short", short_map}, {"decodes past one map", long_map},
        {"header only", header_only},     {"1 byte", {1}},              {"3 bytes", {1, 0, 3}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        fakehd_enable();
        // Every map has its own range and every cell its own value: cell 5 holds 0x1005, 0x2005
        // and 0x3005. A partial write, a clear or a copy between maps therefore shows.
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) {
            main_character_map.cells[i] = static_cast<uint16_t>(0x1000 + i);
            fakehd_map.cells[i] = static_cast<uint16_t>(0x2000 + i);
            overlay_character_map.cells[i] = static_cast<uint16_t>(0x3000 + i);
        }
        character_map main_before = main_character_map, fakehd_before = fakehd_map,
                      overlay_before = overlay_character_map;
        // Set after fakehd_enable, so that the expected mode does not depend on what enabling does
        // to it.
        osd_service.current_mode = &sd_mode;
        // Exactly as long as the datagram, so that a read past it is caught.
        uint8_t *exact = static_cast<uint8_t *>(malloc(c.datagram.size()));
        memcpy(exact, c.datagram.data(), c.datagram.size());
        compressed_osd_receive(exact, static_cast<int>(c.datagram.size()), dictionary, dictionary_size);
        free(exact);
        EXPECT_TRUE(maps_equal(main_character_map, main_before));
        EXPECT_TRUE(maps_equal(fakehd_map, fakehd_before));
        EXPECT_TRUE(maps_equal(overlay_character_map, overlay_before));
        EXPECT_EQ(osd_service.current_mode, &sd_mode);
        EXPECT_EQ(fakehd_is_enabled(), 1);
    }
}

TEST_F(CompressedOsdTest, BlockNeedingTheMissingDictionaryIsDropped) {
    character_map sent = screen(6);
    std::vector<uint8_t> datagram = map_frame(3, sent);
    // The block refers back into the dictionary, which this end lacks.
    compressed_osd_receive(datagram.data(), static_cast<int>(datagram.size()), nullptr, 0);
    // SetUp zeroed the map, so a partly decoded block would leave codes here.
    EXPECT_TRUE(maps_equal(main_character_map, character_map{}));
    // Resolution 3 would have selected HD, so the mode must not change before the block has
    // decoded.
    EXPECT_EQ(osd_service.current_mode, &sd_mode);
}

TEST_F(CompressedOsdTest, FakehdStaysOnForDefaultResolutionsAndStartsFromAnEmptyMap) {
    fakehd_enable();
    // Filled with a visible code so that the clearing done by the frame can be seen.
    for (uint16_t &code : fakehd_map.cells) code = 'J';
    receive(map_frame(0, screen(1)));
    EXPECT_EQ(fakehd_is_enabled(), 1);
    // While FakeHD is on, resolution 0 selects HD where it would otherwise select the SD grid.
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
    for (uint16_t code : fakehd_map.cells) ASSERT_EQ(code, 0);
    receive(map_frame(700, screen(2)));  // any other value, above 8 bits
    EXPECT_EQ(fakehd_is_enabled(), 1);
    EXPECT_EQ(osd_service.current_mode, &hd_mode);
}

TEST_F(CompressedOsdTest, ResolutionsOneToThreeSwitchFakehdOffForGood) {
    struct case_t {
        uint16_t first;
        const display_mode *first_mode;
    } cases[] = {{1, &mode_50x18}, {2, &mode_50x18}, {3, &hd_mode}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.first);
        // Every row ends with FakeHD off, so it has to be enabled again for the next.
        fakehd_enable();
        for (uint16_t &code : fakehd_map.cells) code = 'J';
        receive(map_frame(c.first, screen(1)));
        EXPECT_EQ(fakehd_is_enabled(), 0);
        EXPECT_EQ(osd_service.current_mode, c.first_mode);
        EXPECT_EQ(fakehd_map.cells[0], 'J');  // not zeroed for these
        // The same 0 that kept HD while FakeHD was on now gives the SD grid, which shows that a
        // later default value does not bring FakeHD back.
        receive(map_frame(0, screen(2)));
        EXPECT_EQ(fakehd_is_enabled(), 0);
        EXPECT_EQ(osd_service.current_mode, &sd_mode);
    }
}

}  // namespace
