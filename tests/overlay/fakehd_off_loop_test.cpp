// FakeHD switched off for good by the flight controller's resolution, through
// the running OSD loop: once a resolution of 1 to 3 has come, neither the
// options message nor a compressed frame brings it back.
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

// One case only: switching FakeHD off cannot be undone in this process.
TEST(FakehdOffLoopTest, ResolutionThreeSwitchesFakehdOffUntilRestart) {
    ASSERT_TRUE(loop_harness_start(setup));
    loop_frame frame;

    // On at start: an SD cell is spread.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_clear(), dp_write(15, 29, 0, "A"), dp_draw()})));
    wanted_cells spread = {&hd_mode, {{41, 21, 'A'}}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &spread, &frame));

    // Resolution 3: the HD grid as it is, no spreading.
    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_options(0, 3), dp_write(15, 29, 0, "B"), dp_draw()})));
    wanted_cells plain_hd = {&hd_mode, {{29, 15, 'B'}, {41, 21, 0}}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &plain_hd, &frame));

    // Resolution 0 afterwards, by compressed frame and by options: the SD grid.
    character_map map{};
    map.cells[character_map_index(29, 14)] = 'C';
    ASSERT_TRUE(loop_harness_send(PORT_COMPRESSED_OSD, frame_datagram(0, map)));
    wanted_cells sd = {&sd_mode, {{29, 14, 'C'}}};
    ASSERT_TRUE(loop_harness_wait_for(shows, &sd, &frame));

    ASSERT_TRUE(loop_harness_send(PORT_DISPLAYPORT, concat({dp_options(0, 0), dp_write(14, 0, 0, "D"), dp_draw()})));
    wanted_cells sd_again = {&sd_mode, {{0, 14, 'D'}, {29, 14, 0}}};
    EXPECT_TRUE(loop_harness_wait_for(shows, &sd_again, &frame));
}

}  // namespace
