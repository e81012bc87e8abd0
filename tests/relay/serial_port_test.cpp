// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line settings and the pseudo-terminal, on real pseudo-terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "relay/relay_main.h"
#include "relay/relay_state.h"
#include "relay/serial_port.h"
#include "relay_test_util.h"

namespace {

// A pair standing in for the flight controller's UART: the relay opens the slave.
struct fake_uart {
    // -1 means not opened. The struct has no destructor, so the test that fills it also closes
    // both ends.
    int master = -1;
    int slave = -1;
    char name[PTY_NAME_SIZE] = {};
};

TEST(SerialPortTest, RawEightNOneAtTheChosenSpeed) {
    for (speed_t speed : {B115200, B230400}) {
        fake_uart uart;
        ASSERT_EQ(openpty(&uart.master, &uart.slave, uart.name, nullptr, nullptr), 0);
        // uart.slave stays open as a second descriptor on the same terminal, so closing fd later
        // does not hang up the line.
        int fd = open_serial_port(uart.name, speed);
        ASSERT_GT(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed);
        EXPECT_EQ(cfgetispeed(&t), speed);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
        EXPECT_EQ(t.c_iflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_FALSE(t.c_oflag & OPOST);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        // Non-blocking whatever VMIN says: an empty line reads at once.
        uint8_t byte;
        // errno is cleared first because a successful call leaves it alone, and an old EAGAIN
        // could otherwise pass for this read's result.
        errno = 0;
        EXPECT_EQ(read(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EAGAIN);
        close(fd);
        close(uart.slave);
        close(uart.master);
    }
}

TEST(SerialPortTest, AMissingDeviceGivesANegativeDescriptor) {
    EXPECT_LT(open_serial_port("/nonexistent/ttyS9", B115200), 0);
}

TEST(OpenptyTest, GivesAnOpenPairAndTheSlaveName) {
    int master = -1;
    int slave = -1;
    char name[PTY_NAME_SIZE];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    EXPECT_STREQ(name, ttyname(slave));
    // The caller passes no flags, so non-blocking mode has to come from openpty itself.
    EXPECT_TRUE(fcntl(master, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(write(master, "x", 1), 1);
    close(master);
    close(slave);
}

struct PseudoTerminalTest : ::testing::Test {
    int master = -1;
    char slave_path[PTY_NAME_SIZE] = {};
    void SetUp() override {
        relay_state_reset();
        master = open_pseudo_terminal(slave_path, sizeof slave_path);
        ASSERT_GE(master, 0);
    }
    // The slave descriptor is kept in the global g_links, so it is closed before the reset, while
    // its number can still be read there. A negative value means there is none to close.
    void TearDown() override {
        close(master);
        if (g_links.pty_slave_fd >= 0) close(g_links.pty_slave_fd);
        relay_state_reset();
    }
    // Collects from a non-blocking descriptor until wanted bytes are there. It sleeps 1 ms only
    // after an empty drain, so 2000 tries give up after about two seconds. The result can be
    // shorter on a timeout or longer if more arrived, and the callers' comparison with the exact
    // bytes catches both.
    bytes read_for(int fd, size_t wanted) {
        bytes got;
        for (int tries = 0; tries < 2000 && got.size() < wanted; tries++) {
            bytes more = drain(fd);
            got.insert(got.end(), more.begin(), more.end());
            if (more.empty()) usleep(1000);
        }
        return got;
    }
};

TEST_F(PseudoTerminalTest, PassesEveryByteValueUnchangedBothWays) {
    EXPECT_EQ(fcntl(master, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(fcntl(master, F_GETFL) & O_NONBLOCK);
    int vendor = open(slave_path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(vendor, 0);
    bytes all(256);
    // The 256 values include those a terminal in its usual mode would act on or change, such as
    // 0x03 (interrupt), 0x0d (carriage return) and 0x11/0x13 (flow control).
    for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);

    ASSERT_EQ(write(vendor, all.data(), all.size()), 256);
    EXPECT_EQ(read_for(master, 256), all) << "vendor to relay";
    ASSERT_EQ(write(master, all.data(), all.size()), 256);
    EXPECT_EQ(read_for(vendor, 256), all) << "relay to vendor";
    EXPECT_EQ(drain(master), bytes{}) << "no echo";
    close(vendor);
}

TEST_F(PseudoTerminalTest, TheMasterStaysQuietWhenTheVendorCloses) {
    int vendor = open(slave_path, O_RDWR | O_NOCTTY);
    ASSERT_GE(vendor, 0);
    close(vendor);
    uint8_t byte;
    errno = 0;
    // On Linux a master whose last slave descriptor is closed reads as EIO. EAGAIN shows that
    // another slave descriptor is still open.
    EXPECT_EQ(read(master, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN) << "no hang-up error while the relay holds the slave";
    vendor = open(slave_path, O_RDWR | O_NOCTTY);
    ASSERT_GE(vendor, 0);
    ASSERT_EQ(write(vendor, "$", 1), 1);
    EXPECT_EQ(read_for(master, 1), bytes{'$'});
    close(vendor);
}

// Without any pseudo-terminal the relay says so and ends with status 1
// through its one clean-up path: the serial port it had opened is closed
// again. The relay runs in a child whose descriptor limit leaves room for
// the serial port and nothing more.
TEST(PseudoTerminalUnavailableTest, EndsTheRelayThroughItsCleanUp) {
    char output_path[] = "/tmp/varnel-no-pty-XXXXXX";
    int output = mkstemp(output_path);
    ASSERT_GE(output, 0);
    // Unflushed output would be copied into the child by fork, written to the output file by the
    // child's own fflush, and break the exact comparison at the end.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output, STDOUT_FILENO);
        // dup returns the lowest free number, and closing it again leaves that number for the next
        // open.
        int lowest_free = dup(0);
        close(lowest_free);
        // The limit is one above the highest number allowed: if 5 is the lowest free descriptor, a
        // limit of 6 lets 5 be opened and nothing after it.
        rlimit limit{static_cast<rlim_t>(lowest_free + 1), static_cast<rlim_t>(lowest_free + 1)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(90);
        char program[] = "skyrelay", address[] = "127.0.0.1", serial[] = "/dev/null";
        char *argv[] = {program, address, serial, nullptr};
        int status = relay_main(3, argv);
        fflush(stdout);
        // The serial port took the last free descriptor; it must be closed now.
        bool serial_closed = fcntl(lowest_free, F_GETFD) == -1;
        // The exit status carries the result to the parent: status 1 with the port left open gives
        // 10 + 1 + 20 = 31, and status 0 with it closed gives 10.
        _exit(status == 1 && serial_closed ? 0 : 10 + status + (serial_closed ? 0 : 20));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char said[256] = {};
    // The child shares this descriptor's file offset and has moved it by writing, so the read
    // names offset 0. Reading one byte less than the zeroed buffer keeps the text terminated.
    ASSERT_GE(pread(output, said, sizeof said - 1, 0), 0);
    close(output);
    unlink(output_path);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: exited inside the serial port code; 1x: relay_main gave x; 3x: serial port left open";
    EXPECT_STREQ(said, "Could not get PTY!");
}

}  // namespace
