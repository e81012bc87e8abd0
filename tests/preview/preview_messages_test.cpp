// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's two failure messages, as the page gets them from
// /api/status: a serial device that cannot be opened, and a flight
// controller that sends no OSD. Also that stopping the preview stops what it
// started, and that its server serves its routes and no file beside them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/preview/preview_run.h"

namespace {

using PreviewMessages = preview_fixture;

TEST_F(PreviewMessages, SerialDeviceThatCannotBeOpenedIsNamedWithItsReason) {
    std::string missing = dir + "/ttyACM9";
    ASSERT_TRUE(start_preview(missing));
    nlohmann::json status = wait_status(port, 20000, [](const nlohmann::json &s) { return s["state"] == "no-device"; });
    ASSERT_FALSE(status.is_null()) << "the preview never answered";
    EXPECT_EQ(status["state"], "no-device");
    EXPECT_TRUE(status["problem"].get<bool>());
    std::string message = status["message"];
    EXPECT_NE(message.find("Cannot open the serial device " + missing), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    EXPECT_NE(message.find("dialout"), std::string::npos) << message;

    // The device appears (here: fc_sim's line under that name): the chain starts.
    std::string pty;
    ASSERT_TRUE(start_fc_sim(&fc, dir, {"--variant", "BTFL", "--api-minor", "44"}, &pty));
    ASSERT_EQ(symlink(pty.c_str(), missing.c_str()), 0);
    status = wait_status(port, 30000, [](const nlohmann::json &s) { return s["state"] == "running"; });
    EXPECT_EQ(status["state"], "running") << status.dump();
    EXPECT_EQ(status["message"], "") << "the message goes once the OSD shows";
}

TEST_F(PreviewMessages, SilentFlightControllerGetsTheUsualCausesAndCtrlCStopsTheChain) {
    std::string pty;
    ASSERT_TRUE(start_fc_sim(&fc, dir, {"--variant", "INAV", "--rate", "0"}, &pty));  // answers, draws nothing
    ASSERT_TRUE(start_preview(pty));
    nlohmann::json status = wait_status(port, 30000, [](const nlohmann::json &s) { return s["state"] == "silent"; });
    ASSERT_EQ(status["state"], "silent") << status.dump();
    std::string message = status["message"];
    for (const char *cause : {"No OSD has arrived from", "3 s", "port's function", "baud rate", "INAV", "fc_keepalive"})
        EXPECT_NE(message.find(cause), std::string::npos) << cause << " missing in: " << message;
    // Silence is not a dead link: the air status still comes.
    status = wait_status(port, 5000, [](const nlohmann::json &s) { return s["air"]["datagrams"].get<int>() > 0; });
    EXPECT_GT(status["air"]["datagrams"].get<int>(), 0);

    std::vector<pid_t> started = children_of(preview.pid);
    ASSERT_EQ(started.size(), 2u) << "skyrelay and the goggles simulator";
    EXPECT_EQ(process_stop(&preview), 0) << "Ctrl-C ends the preview cleanly";
    for (pid_t pid : started) EXPECT_FALSE(process_exists(pid)) << "process " << pid << " outlived the preview";
}

// An MSP v1 reply of command 182 (DisplayPort) with the payload given.
std::string displayport(const std::string &payload) {
    std::string frame = "$M>";
    frame += static_cast<char>(payload.size());
    frame += static_cast<char>(182);
    frame += payload;
    uint8_t sum = static_cast<uint8_t>(payload.size()) ^ 182;
    for (char c : payload) sum ^= static_cast<uint8_t>(c);
    return frame + static_cast<char>(sum);
}

// A flight controller that draws a screen only every 4 s (many elements, a
// slow OSD task) is slow, not silent; one that stops drawing is silent.
TEST_F(PreviewMessages, ScreensEveryFewSecondsAreNoSilence) {
    int line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    ASSERT_EQ(grantpt(line), 0);
    ASSERT_EQ(unlockpt(line), 0);
    ASSERT_TRUE(start_preview(ptsname(line)));
    const std::string screen = displayport(std::string("\x02", 1)) + displayport(std::string("\x03\x05\x02\x00", 4) + "SLOW") +
                               displayport("\x04");
    std::atomic<bool> drawing{true}, done{false};
    std::thread controller([&] {
        char discard[512];
        for (int tick = 0; !done.load(); ++tick) {
            if (drawing.load() && tick % 40 == 0) (void)!write(line, screen.data(), screen.size());
            while (read(line, discard, sizeof discard) > 0) {
            }
            sleep_ms(100);
        }
    });
    fcntl(line, F_SETFL, O_NONBLOCK);
    nlohmann::json status = wait_status(port, 30000, [](const nlohmann::json &s) { return s["state"] == "running"; });
    EXPECT_EQ(status["state"], "running") << status.dump() << log();
    std::string called_silent;
    for (int waited = 0; waited < 14000; waited += 250) {
        status = status_of(port);
        if (!status.is_null() && status["state"] == "silent") called_silent = status.dump();
        sleep_ms(250);
    }
    EXPECT_EQ(called_silent, "") << "a screen every 4 s is no silent line";

    drawing.store(false);
    status = wait_status(port, 30000, [](const nlohmann::json &s) { return s["state"] == "silent"; });
    EXPECT_EQ(status["state"], "silent") << status.dump();
    const std::string said = status["message"];
    EXPECT_EQ(said.rfind("No OSD has arrived from " + std::string(ptsname(line)) + " for 10 s, after ", 0), 0u) << said;
    EXPECT_NE(said.find("screens: the flight controller stopped drawing"), std::string::npos) << said;
    done.store(true);
    controller.join();
    process_stop(&preview);
    close(line);
}

TEST_F(PreviewMessages, ServesItsRoutesAndNoFileBesideThem) {
    ASSERT_TRUE(start_preview(dir + "/ttyACM9"));
    ASSERT_FALSE(wait_status(port, 20000, [](const nlohmann::json &) { return true; }).is_null());
    EXPECT_NE(http_raw_get(port, "/").find("<title>varnel-preview</title>"), std::string::npos);
    // Its own files, its output folder and the machine's files are not served.
    std::string own = std::string("/") + VARNEL_PREVIEW;
    for (const std::string &target : {std::string("/../../../../etc/passwd"), std::string("/%2e%2e/%2e%2e/%2e%2e/etc/passwd"),
                                      std::string("/stream/../../../../etc/passwd"), std::string("/etc/passwd"),
                                      own, std::string("/preview.log"), std::string("/api/../preview.log")}) {
        std::string response = http_raw_get(port, target);
        EXPECT_EQ(response.compare(0, 12, "HTTP/1.1 404"), 0) << target << ": " << response.substr(0, 80);
        EXPECT_EQ(response.find("root:"), std::string::npos) << target;
    }
    EXPECT_EQ(log().find("warning"), std::string::npos) << "no warning on 127.0.0.1";
    process_stop(&preview);

    // Another address is served when asked for, with a warning on stderr.
    port = free_port();
    ASSERT_TRUE(start_preview(dir + "/ttyACM9", {"--listen", "0.0.0.0"}));
    ASSERT_FALSE(wait_status(port, 20000, [](const nlohmann::json &) { return true; }).is_null());
    EXPECT_NE(log().find("warning: listening on 0.0.0.0"), std::string::npos) << log();
}

}  // namespace
