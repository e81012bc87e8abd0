// SPDX-License-Identifier: GPL-3.0-or-later
// The loop started while another process holds ports 7654 and 7655: it says
// so and does not claim to listen, then binds each port within about a
// second of its release and handles what arrives on it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/udp.h"
#include "overlay/character_maps.h"
#include "tests/common/test_files.h"
#include "tests/overlay/loop_harness.h"

namespace {

int holder[2] = {-1, -1};  // the other process's sockets on 7654 and 7655

int hold(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void setup(const std::string &root) {
    holder[0] = hold(PORT_DISPLAYPORT);
    holder[1] = hold(PORT_AIR_STATUS);
    ASSERT_TRUE(write_root_config(root, R"({"show_au_data": true})"));
}

// Sends batch until a pushed frame satisfies check; false after 20 tries.
bool send_until(int port, const std::vector<uint8_t> &batch, loop_frame_check check, void *want) {
    loop_frame frame;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!loop_harness_send(port, batch)) return false;
        if (loop_harness_wait_for(check, want, &frame, 1000)) return true;
    }
    return false;
}

TEST(BindRetry, PortsHeldAtStartUpAreBoundOnceReleased) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(loop_harness_start(setup));
    ASSERT_GE(holder[0], 0);
    ASSERT_GE(holder[1], 0);
    std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Failed to get bound!"), std::string::npos) << said;
    EXPECT_EQ(said.find("listening on port 7654"), std::string::npos) << said;

    ::testing::internal::CaptureStdout();
    close(holder[0]);
    wanted_cells drawn{&sd_mode, {{2, 1, 'R'}}};
    EXPECT_TRUE(send_until(PORT_DISPLAYPORT, concat({dp_write(1, 2, 0, "R"), dp_draw()}), frame_shows_cells, &drawn));
    said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("*** VARNEL: VARNEL started up, listening on port 7654\n"), std::string::npos) << said;

    close(holder[1]);
    // Temperature 45 on the overlay: "4" at (55, 14) in the HD font.
    wanted_cells status{&overlay_mode, {{55, 14, '4'}, {56, 14, '5'}}};
    const std::vector<uint8_t> datagram = {45, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(send_until(PORT_AIR_STATUS, datagram, frame_shows_cells, &status));
}

}  // namespace
