// FakeHD through the running OSD loop, switched on by config.json: an SD
// layout from DisplayPort or from compressed frames drawn spread over the HD
// grid while the flight controller keeps to the default resolution.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/udp.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "tests/overlay/loop_harness.h"

namespace {

void setup(const std::string &root) {
    std::string config = root + "/opt/etc/package-config/varnel";
    ASSERT_EQ(system(("mkdir -p " + config).c_str()), 0);
    std::ofstream out(config + "/config.json", std::ios::binary | std::ios::trunc);
    out << R"({"fakehd_enable": true})";
}

// A compressed frame without dictionary (neither end has one here).
std::vector<uint8_t> frame_datagram(uint16_t resolution, const character_map &map) {
    std::vector<uint8_t> datagram(COMPRESSED_OSD_HEADER + LZ4_compressBound(CHARACTER_MAP_BYTES));
    int n = LZ4_compress_default(reinterpret_cast<const char *>(map.cells),
                                 reinterpret_cast<char *>(datagram.data() + COMPRESSED_OSD_HEADER),
                                 CHARACTER_MAP_BYTES, LZ4_compressBound(CHARACTER_MAP_BYTES));
    datagram.resize(COMPRESSED_OSD_HEADER + (n > 0 ? n : 0));
    datagram[0] = 1;
    datagram[1] = 0;
    datagram[2] = static_cast<uint8_t>(resolution);
    datagram[3] = static_cast<uint8_t>(resolution >> 8);
    return datagram;
}

struct cell_code {
    int x, y;
    uint16_t code;
};

struct wanted_cells {
    const display_mode *mode;
    std::vector<cell_code> cells;
};

bool shows(const loop_frame &frame, void *user) {
    auto *want = static_cast<wanted_cells *>(user);
    std::vector<uint16_t> cells = loop_harness_read_cells(frame, want->mode);
    for (const cell_code &c : want->cells)
        if (cells[character_map_index(c.x, c.y)] != c.code) return false;
    return true;
}

class FakehdLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop_harness_start(setup)); }
    loop_frame frame;
};

TEST_F(FakehdLoopTest, DisplayPortSdLayoutSpreadOverHdGrid) {
    // Options with resolution 0 keep FakeHD and the HD grid.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT,
                                  concat({dp_options(0, 0), dp_write(15, 29, 0, "A"), dp_write(0, 0, 0, "B"),
                                          dp_write(6, 15, 0, "C"), dp_write(3, 12, 0, "D"), dp_draw()})));
    wanted_cells spread = {&hd_mode, {{41, 21, 'A'}, {0, 0, 'B'}, {30, 9, 'C'}, {27, 3, 'D'}, {29, 15, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(shows, &spread, &frame));
}

TEST_F(FakehdLoopTest, CompressedFramesAtResolutionZeroStartFromAnEmptyHdMap) {
    character_map first{};
    first.cells[character_map_index(0, 0)] = 'B';
    first.cells[character_map_index(29, 15)] = 'A';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(0, first)));
    wanted_cells spread = {&hd_mode, {{0, 0, 'B'}, {41, 21, 'A'}}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &spread, &frame));

    // 'B' is gone from the SD map: its HD cell must not keep the old code.
    character_map second{};
    second.cells[character_map_index(29, 15)] = 'E';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(0, second)));
    wanted_cells next = {&hd_mode, {{0, 0, 0}, {41, 21, 'E'}}};
    EXPECT_TRUE(loop_harness_wait_for(shows, &next, &frame));
}

}  // namespace
