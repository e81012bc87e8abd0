// SPDX-License-Identifier: GPL-3.0-or-later
// The shared file and socket helpers: sysfs integers, the dictionary loader
// and the UDP sockets of the link.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/dictionary.h"
#include "common/platform_path.h"
#include "common/sysfs.h"
#include "common/udp.h"
#include "fifo_guard.h"
#include "scratch_root.h"

namespace {

// Checks the helpers that turn device paths into files, read integers and dictionaries from them,
// and open the UDP sockets of the link. The file tests inherit a scratch tree, created before each
// test and removed after it; they usually write a file at a device path beneath it and then call
// the helper with that path or a dictionary index. The held-file test carries one descriptor
// through an ordered list of steps, while the other tables hold independent cases. The path and
// UDP tests need no tree: they set the root variable themselves or take a port from the kernel.
struct ScratchTest : ::testing::Test {
    scratch_root root;
    void SetUp() override { scratch_root_create(&root); }
    void TearDown() override { scratch_root_remove(&root); }
};

// The variable belongs to the whole process and counts at the time of each call: the same path
// comes back bare while it is unset and prefixed once it is set. It is unset at the end so that
// later tests do not inherit /tmp/root.
TEST(PlatformPathTest, RootsDevicePathsInVarnelRoot) {
    char out[64];
    unsetenv("VARNEL_ROOT");
    ASSERT_TRUE(platform_path("/opt/fonts/x.bin", out, sizeof out));
    EXPECT_STREQ(out, "/opt/fonts/x.bin");
    setenv("VARNEL_ROOT", "/tmp/root", 1);
    ASSERT_TRUE(platform_path("/opt/fonts/x.bin", out, sizeof out));
    EXPECT_STREQ(out, "/tmp/root/opt/fonts/x.bin");
    // Exactly filling the buffer fits; one byte more does not, and leaves "".
    char exact[26];
    // The prefix has 9 characters and the path 16, so the result takes 25 plus the terminating
    // zero: 26 bytes are enough and 25 are not.
    EXPECT_TRUE(platform_path("/opt/fonts/x.bin", exact, sizeof exact));
    char short_buffer[25];
    EXPECT_FALSE(platform_path("/opt/fonts/x.bin", short_buffer, sizeof short_buffer));
    EXPECT_STREQ(short_buffer, "");
    // out still holds the prefixed path from above, so the empty string proves that a failure
    // overwrites the buffer.
    EXPECT_FALSE(platform_path(nullptr, out, sizeof out));
    EXPECT_STREQ(out, "");
    unsetenv("VARNEL_ROOT");
}

using SysfsTest = ScratchTest;

// Blanks and one sign may come before the digits, and parsing ends at the first other character.
// In the 32-byte case, 31 blanks put the 1 at byte 32 and the 2 at byte 33, so the result is 1.
// Numbers too large for an int stop at its limits instead of wrapping.
TEST_F(SysfsTest, ReadsTheLeadingDecimalInteger) {
    constexpr const char *TEMP = "/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc/temp1";
    struct {
        const char *name;
        std::string content;
        int expected;
    } cases[] = {
        {"plain with newline", "47\n", 47},
        {"leading blanks and sign", "  \t-12abc", -12},
        {"plus sign", "+305", 305},
        {"no digits", "hot", 0},
        {"opens but yields no bytes", "", 0},
        {"only the first 32 bytes count", std::string(31, ' ') + "12", 1},
        {"beyond the int range", "99999999999999999999", 2147483647},
        {"below the int range", "-99999999999999999999", -2147483647 - 1},
    };
    for (const auto &c : cases) {
        scratch_root_write(&root, TEMP, c.content);
        EXPECT_EQ(get_int_from_fs(TEMP), c.expected) << c.name;
    }
}

// A held file is read through one descriptor for as long as the path names
// it: each reading is the content at that path now, however it changed in
// place, and a file replaced or removed shows as the new file or as missing.
TEST_F(SysfsTest, AHeldFileFollowsTheFileAtItsPath) {
    constexpr const char *VOLTAGE = "/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc/voltage4";
    const std::string file_path = scratch_root_path(&root, VOLTAGE);
    enum action { NOTHING, WRITE, FAIL_READS, REPLACE, REMOVE };
    // Each step starts from the file and descriptor that the one before it left, so the order
    // matters: FAIL_READS, for one, needs a descriptor that is already open. A negative expected
    // value also tells the loop that the file should be missing.
    struct {
        const char *name;
        action act;
        const char *content;
        int expected;
        bool same_descriptor;  // read through the descriptor held before
    } steps[] = {
        {"missing at first", NOTHING, "", -1, false},
        {"appears later", WRITE, "1056\n", 1056, false},
        {"changes in place", WRITE, "1070\n", 1070, true},
        {"shorter than before: no old tail", WRITE, "9\n", 9, true},
        {"empty", WRITE, "", 0, true},
        {"a descriptor whose reads fail is replaced at once", FAIL_READS, "1102\n", 1102, false},
        {"and the new one is kept", WRITE, "1103\n", 1103, true},
        {"another file renamed over it", REPLACE, "1200\n", 1200, false},
        {"removed", REMOVE, "", -1, false},
        {"back again", WRITE, "1300\n", 1300, false},
    };
    held_fs_file file{VOLTAGE, -1};
    int held = -1;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.act == WRITE || step.act == FAIL_READS) scratch_root_write(&root, VOLTAGE, step.content);
        if (step.act == REPLACE) {
            // Writing aside and renaming gives the path a new inode while the held descriptor
            // still refers to the old one. A reader that just kept reading would return 1103 here,
            // not 1200.
            scratch_root_write(&root, std::string(VOLTAGE) + ".new", step.content);
            ASSERT_EQ(rename((file_path + ".new").c_str(), file_path.c_str()), 0);
        }
        if (step.act == REMOVE) {
            ASSERT_EQ(unlink(file_path.c_str()), 0);
        }
        if (step.act == FAIL_READS) {
            // As a device that went away leaves it: the descriptor is there,
            // its reads fail (a directory's give EISDIR).
            int directory = open(root.path.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(directory, 0);
            // dup2 puts the directory under the number the reader already holds, so file.fd still
            // looks open but no longer leads to the file. The 1102 is already written, so one call
            // has to notice the failed read, open the path again and return it.
            ASSERT_EQ(dup2(directory, file.fd), file.fd);
            close(directory);
        }
        struct stat before {};
        // Taken before the reading, which may close this descriptor. In the FAIL_READS step it
        // records the directory's inode.
        const bool had = held >= 0 && fstat(held, &before) == 0;
        EXPECT_EQ(get_int_from_held_fs(&file), step.expected);
        if (step.expected < 0) {
            EXPECT_EQ(file.fd, -1);
            // A file.fd of -1 alone could hide a descriptor left open on the removed file, so the
            // old number is checked too: fcntl fails once it is closed.
            if (held >= 0) {
                EXPECT_EQ(fcntl(held, F_GETFD), -1) << "the old file is let go";
            }
            held = -1;
            continue;
        }
        ASSERT_GE(file.fd, 0) << "kept open";
        struct stat after {};
        ASSERT_EQ(fstat(file.fd, &after), 0);
        // The number alone proves little, because the kernel gives the lowest free one to the next
        // open. After a rename the new file can come back under the old number, and then only the
        // inode tells them apart.
        const bool same = had && before.st_ino == after.st_ino && file.fd == held;
        EXPECT_EQ(same, step.same_descriptor);
        held = file.fd;
    }
    // The last step leaves the file open, so held is a live descriptor up to this call.
    held_fs_close(&file);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(fcntl(held, F_GETFD), -1) << "closed";
}

// Only a regular file (what a sysfs attribute is) is read: a FIFO never
// holds the relay up, and a directory or a device reads as a file that
// cannot be opened, 0xFFFF in the status datagram.
TEST_F(SysfsTest, AnythingButARegularFileGivesMinusOne) {
    constexpr const char *TEMP = "/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc/temp1";
    const std::string path = scratch_root_path(&root, TEMP);
    struct {
        const char *name;
        void (*make)(const std::string &path);
    } cases[] = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"a character device", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
    };
    scratch_root_write(&root, TEMP, "47\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make(path);
        int once = 0, held_reading = 0;
        held_fs_file held{TEMP, -1};
        EXPECT_TRUE(runs_without_blocking_on(path, [&] { once = get_int_from_fs(TEMP); }));
        EXPECT_TRUE(runs_without_blocking_on(path, [&] { held_reading = get_int_from_held_fs(&held); }));
        EXPECT_EQ(once, -1);
        EXPECT_EQ(held_reading, -1);
        EXPECT_EQ(held.fd, -1) << "nothing is held";
        held_fs_close(&held);
    }
    // And a file back in its place reads again.
    std::filesystem::remove_all(path);
    scratch_root_write(&root, TEMP, "47\n");
    EXPECT_EQ(get_int_from_fs(TEMP), 47);
}

// -1 stands apart from the 0 of a file that opens but has no digits, so a caller can tell the two
// cases apart.
TEST_F(SysfsTest, AFileThatCannotBeOpenedGivesMinusOne) {
    EXPECT_EQ(get_int_from_fs("/sys/missing/voltage4"), -1);
    EXPECT_EQ(get_int_from_fs(nullptr), -1);
}

using DictionaryTest = ScratchTest;

// Byte i is i * 31 + seed cut to 8 bits, so seed 3 gives 3, 34, 65. Neighbouring bytes differ and
// the pattern repeats only after 256 bytes, so data taken one byte too early or too late does not
// compare equal.
std::string patterned(size_t length, int seed) {
    std::string content(length, '\0');
    for (size_t i = 0; i < length; i++) content[i] = static_cast<char>(i * 31 + seed);
    return content;
}

// LZ4 uses only the last 64 KB of a dictionary: that much is loaded, read
// from the file's end, however large the file.
TEST_F(DictionaryTest, LoadsAtMostTheLast64KBIntoAnOwnedBuffer) {
    constexpr const char *PATH = "/opt/mspdictionaries/dictionary_1.bin";
    const std::string tail = patterned(DICTIONARY_MAX_BYTES, 7);
    struct {
        const char *name;
        off_t file_size;  // the file is sparse up to its last tail_bytes
        size_t tail_bytes;
        size_t expected;
    } cases[] = {
        {"small", 5, 5, 5},
        {"exactly 64 KB", DICTIONARY_MAX_BYTES, DICTIONARY_MAX_BYTES, DICTIONARY_MAX_BYTES},
        {"one byte more", DICTIONARY_MAX_BYTES + 1, DICTIONARY_MAX_BYTES + 1, DICTIONARY_MAX_BYTES},
        {"2000 MB, sparse", 2000LL * 1024 * 1024, DICTIONARY_MAX_BYTES, DICTIONARY_MAX_BYTES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = patterned(c.tail_bytes, 3);
        // Creates the file, since the open below passes no O_CREAT, and empties what the previous
        // case left.
        scratch_root_write(&root, PATH, "");
        const std::string file = root.path + PATH;
        int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data. The 2000 MB case is therefore a hole up
        // to offset 2097086464, followed by 64 KB of pattern, and a loader that read from the
        // start would return zeros.
        ASSERT_EQ(ftruncate(fd, c.file_size), 0);
        ASSERT_EQ(pwrite(fd, written.data(), written.size(), c.file_size - static_cast<off_t>(written.size())),
                  static_cast<ssize_t>(written.size()));
        close(fd);
        // No real size is negative, so a call that leaves size unset fails the comparison below.
        int size = -5;
        void *dictionary = open_dict(1, &size);
        ASSERT_NE(dictionary, nullptr);
        ASSERT_EQ(size, static_cast<int>(c.expected));
        // With one byte more than the limit, this expects written.substr(1): the first byte is
        // dropped, not the last.
        EXPECT_EQ(std::string(static_cast<char *>(dictionary), size), written.substr(written.size() - c.expected));
        // The buffer is a copy: changing the file afterwards leaves it alone.
        scratch_root_write(&root, PATH, std::string(100, 'z'));
        EXPECT_EQ(std::string(static_cast<char *>(dictionary), size), written.substr(written.size() - c.expected));
        free(dictionary);
    }
}

// A dictionary cut short and written again while it is loaded (an update
// being installed in place) gives what the file held when it was read: a
// part of it, or none when it shrank under the reader; never a fault.
TEST_F(DictionaryTest, AFileTruncatedWhileReadNeverFaultsTheReader) {
    const std::string file = root.path + "/opt/mspdictionaries/dictionary_1.bin";
    // The content is just as long as the limit, so a load starts at offset 0 whether the file is
    // whole or cut short, and its result has to be a prefix of content.
    const std::string content = patterned(DICTIONARY_MAX_BYTES, 11);
    scratch_root_write(&root, "/opt/mspdictionaries/dictionary_1.bin", content);
    std::atomic<bool> stop{false};
    std::thread installer([&] {
        // Truncating and writing through one descriptor keeps the inode, so a reader that already
        // has the file open sees it shrink and grow.
        int fd = open(file.c_str(), O_WRONLY);
        while (fd >= 0 && !stop.load()) {
            (void)!ftruncate(fd, 0);
            (void)!pwrite(fd, content.data(), content.size(), 0);
        }
        if (fd >= 0) close(fd);
    });
    for (int i = 0; i < 3000; i++) {
        int size = -5;
        void *dictionary = open_dict(1, &size);
        // At size 0 the memcmp is skipped, so the pointer may be null then.
        const bool as_held = size >= 0 && size <= DICTIONARY_MAX_BYTES &&
                             (size == 0 || memcmp(dictionary, content.data(), static_cast<size_t>(size)) == 0);
        free(dictionary);
        // An ASSERT would return while the thread is still joinable, and destroying it in that
        // state calls std::terminate.
        EXPECT_TRUE(as_held) << "size " << size;
        if (!as_held) break;  // the installer is joined below
    }
    stop = true;
    installer.join();
}

TEST_F(DictionaryTest, WhatCannotBeLoadedGivesAnEmptyDictionary) {
    std::filesystem::create_directories(root.path + "/opt/mspdictionaries/dictionary_3.bin");
    scratch_root_write(&root, "/opt/mspdictionaries/dictionary_4.bin", "");
    scratch_root_write(&root, "/opt/mspdictionaries/dictionary_5.bin", "secret");
    chmod((root.path + "/opt/mspdictionaries/dictionary_5.bin").c_str(), 0);
    // Nothing writes to this FIFO, so a plain blocking open for reading would never return and the
    // test would hang.
    ASSERT_EQ(mkfifo((root.path + "/opt/mspdictionaries/dictionary_6.bin").c_str(), 0600), 0);
    struct {
        const char *name;
        int index;
    } cases[] = {{"missing", 1}, {"directory", 3}, {"empty file", 4}, {"FIFO", 6}, {"negative index", -1}};
    for (const auto &c : cases) {
        int size = -5;
        void *dictionary = open_dict(c.index, &size);
        EXPECT_EQ(size, 0) << c.name;
        free(dictionary);
    }
    if (geteuid() != 0) {  // root reads files regardless of their mode
        int size = -5;
        free(open_dict(5, &size));
        EXPECT_EQ(size, 0) << "unreadable";
    }
}

// The count includes ".", ".." and the descriptor of the listing itself: with only 0, 1 and 2 open
// it gives 6. It is meant for comparing two calls, not as an exact total.
int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) count++;
    closedir(dir);
    return count;
}

// Ports away from the link's fixed ones, so these tests run in parallel with
// anything that binds 7654-7656.
int free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, which asks the kernel to pick a free port; getsockname then tells which
    // one it picked.
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    // Closing gives the port back, so it is not reserved and the caller has to bind it itself.
    close(fd);
    return ntohs(address.sin_port);
}

TEST(UdpTest, ADatagramTravelsFromTheConnectedToTheBoundSocket) {
    int port = free_udp_port();
    int receiver = bind_socket(port);
    ASSERT_GE(receiver, 0);
    int sender = connect_to_server("127.0.0.1", port);
    ASSERT_GE(sender, 0);
    // F_GETFL also reports the access mode; with that masked off, O_NONBLOCK has to be the one
    // flag left.
    EXPECT_EQ(fcntl(sender, F_GETFL) & ~O_ACCMODE, O_NONBLOCK);
    EXPECT_EQ(fcntl(receiver, F_GETFL) & O_NONBLOCK, 0);  // the receiver blocks

    // The fourth byte is zero, so the length 6 is always given: a string function would stop after
    // 3 bytes, and sizeof counts 7 with the terminator.
    const char datagram[] = "\x24\x4D\x3E\x00\x02\x02";
    ASSERT_EQ(write(sender, datagram, 6), 6);
    char received[8192];
    EXPECT_EQ(recv(receiver, received, sizeof received, 0), 6);
    EXPECT_EQ(std::string(received, 6), std::string(datagram, 6));
    close(sender);
    close(receiver);
}

// holder keeps its port for the whole table, so the first case cannot bind. 70000 does not fit in
// 16 bits and would turn into 4464 if simply cut down, so the helper has to refuse it.
TEST(UdpTest, FailuresPrintTheirMessageAndLeakNoDescriptor) {
    int port = free_udp_port();
    int holder = bind_socket(port);
    ASSERT_GE(holder, 0);
    struct {
        const char *name;
        int (*call)(int port);
        const char *message;
    } cases[] = {
        {"port already bound", [](int p) { return bind_socket(p); }, "Failed to get bound!\n"},
        {"port out of range", [](int) { return bind_socket(70000); }, "Failed to get bound!\n"},
        {"not an address", [](int p) { return connect_to_server("goggles.local", p); }, "connection failed!\n"},
        {"no address", [](int p) { return connect_to_server(nullptr, p); }, "connection failed!\n"},
        {"broadcast without permission", [](int p) { return connect_to_server("255.255.255.255", p); },
         "connection failed!\n"},
    };
    for (const auto &c : cases) {
        // Counted before the capture starts and again after it ends, because the capture opens
        // descriptors of its own. Equal counts show that the failed call closed its socket.
        int before = open_descriptors();
        ::testing::internal::CaptureStdout();
        int fd = c.call(port);
        fflush(stdout);
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(fd, -1) << c.name;
        EXPECT_EQ(printed, c.message) << c.name;
        EXPECT_EQ(open_descriptors(), before) << c.name;
    }
    close(holder);
}

}  // namespace
