// SPDX-License-Identifier: GPL-3.0-or-later
// The three tools on hostile file names: a FIFO given as any input is refused
// at once instead of blocking the tool, and an output that is one of the
// inputs (by name or by a hard link) is refused with the input left intact;
// names shown escaped; child processes started with their streams,
// environment and group, a failed start told with its reason.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/character_map.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/tool_run.h"
#include "tools/files/tool_child.h"
#include "tools/files/tool_files.h"
#include "tools/fonts/font_page.h"

namespace {

// A sound recording of one empty HD record.
std::string one_record_osd() {
    // The explicit length of 9 keeps the NUL bytes; built from the bare literal, the string would
    // end after the sixth letter.
    std::string out("VARNEL\0\1\0", 9);
    const char config[9] = {60, 22, 24, 36, 0, 0, 0, 0, 0};
    out.append(config, 9);
    out.append("\x05\0\0\0", 4);
    // The cell count goes out low byte first, whatever the byte order of the host.
    out.push_back(static_cast<char>(CHARACTER_MAP_CELLS & 0xFF));
    out.push_back(static_cast<char>(CHARACTER_MAP_CELLS >> 8));
    out.append(2, '\0');
    // The record's map is all zero bytes. The whole recording is 9 + 9 + 4 + 2 + 2 = 26 bytes
    // followed by CHARACTER_MAP_BYTES.
    out.append(CHARACTER_MAP_BYTES, '\0');
    return out;
}

// Binary mode keeps the bytes exact for a before and after comparison. A file that cannot be
// opened reads as an empty string.
std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own directory with one FIFO, one good recording and one blank HD font page,
// so that a bad input can be paired with good ones and a refusal traced to the bad one.
class tool_files : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_root_create(&root);
        fifo = root.path + "/fifo";
        // Nothing ever opens the other end, so a plain open of this FIFO for reading would wait
        // forever.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        osd = root.path + "/good.osd";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a tool reads it.
        std::ofstream(osd, std::ios::binary) << one_record_osd();
        std::string error;
        page = root.path + "/font_hd.bin";
        ASSERT_TRUE(font_page_write(page, font_page_blank(true), &error)) << error;
    }
    // Runs after a failed ASSERT as well, so the directory does not outlive its test.
    void TearDown() override { scratch_root_remove(&root); }
    scratch_root root;
    std::string fifo, osd, page;
};

TEST_F(tool_files, a_fifo_as_input_is_refused_without_blocking) {
    const std::string out = root.path + "/out";
    // Puts the FIFO in each input position in turn. Where a command takes a second input, as in
    // render with --video or eval with a page, the other one is valid, so the tool has to get as
    // far as checking the FIFO.
    struct {
        const char *tool;
        std::vector<std::string> args;
    } cases[] = {
        {"varnel-osd", {"info", fifo}},
        {"varnel-osd", {"check", fifo}},
        {"varnel-osd", {"render", fifo, "-o", out}},
        {"varnel-osd", {"render", osd, "--video", fifo, "-o", out + ".mp4"}},
        {"varnel-fontmaker", {"sheet", fifo, out + ".png"}},
        {"varnel-fontmaker", {"ttf", fifo, "-o", out}},
        {"varnel-fontmaker", {"mcm", fifo, "-o", out}},
        {"varnel-fontmaker", {"png", fifo, "-o", out}},
        {"varnel-dict", {"eval", fifo}},
        {"varnel-dict", {"eval", page, fifo}},
        {"varnel-dict", {"train", "-o", out + ".bin", fifo}},
    };
    for (const auto &c : cases) {
        std::string what = std::string(c.tool) + " " + c.args[0] + " " + c.args[1];
        // A blocked tool is killed by the timeout and shows as status -1.
        tool_result r = tool_run(tool_path(c.tool), c.args, 60);
        // A tool that could not be started ends with 127 and would pass this check too; the
        // message below is what proves the refusal.
        EXPECT_GT(r.status, 0) << what << "\n" << r.output;
        EXPECT_NE(r.output.find(fifo + ": not a regular file"), std::string::npos) << what << "\n" << r.output;
    }
}

TEST_F(tool_files, a_fifo_among_the_captures_is_refused_without_blocking) {
    const std::string captures = root.path + "/captures";
    ASSERT_EQ(mkdir(captures.c_str(), 0700), 0);
    // The ending matters: capture_files lists only names that end in .bin, and a FIFO with another
    // name would be skipped, not refused.
    const std::string capture = captures + "/line.bin";
    ASSERT_EQ(mkfifo(capture.c_str(), 0600), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"eval", "--captures", captures, page},
          std::vector<std::string>{"train", "--captures", captures, "--iterations", "0", "-o", root.path + "/d.bin"}}) {
        tool_result r = tool_run(tool_path("varnel-dict"), args, 60);
        EXPECT_GT(r.status, 0) << args[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(capture + ": not a regular file"), std::string::npos) << args[0] << "\n" << r.output;
    }
}

TEST_F(tool_files, an_output_that_is_an_input_is_refused_and_the_input_kept) {
    const std::string maps = root.path + "/maps.bin";
    std::ofstream(maps, std::ios::binary) << std::string(CHARACTER_MAP_BYTES * 2, 'A');
    const std::string linked_page = root.path + "/linked.png";
    // A hard link is a second name for the same inode, so comparing path strings would not show
    // that output and input are one file.
    ASSERT_EQ(link(page.c_str(), linked_page.c_str()), 0);
    const std::string linked_osd = root.path + "/linked.mov";
    ASSERT_EQ(link(osd.c_str(), linked_osd.c_str()), 0);
    // The cases marked needs_ffmpeg are skipped where this program is not installed.
    const bool have_ffmpeg = access("/usr/bin/ffmpeg", X_OK) == 0;
    struct {
        const char *tool;
        std::vector<std::string> args;
        std::string kept;  // the input that must come out unchanged
        bool needs_ffmpeg;
    } cases[] = {
        {"varnel-fontmaker", {"sheet", page, page}, page, false},
        {"varnel-fontmaker", {"sheet", page, linked_page}, page, false},
        {"varnel-dict", {"train", "-o", maps, maps}, maps, false},
        {"varnel-osd", {"render", osd, "-o", linked_osd, "-b", "000000"}, osd, true},
        {"varnel-osd", {"render", osd, "--video", osd, "-o", osd}, osd, true},
    };
    for (const auto &c : cases) {
        if (c.needs_ffmpeg && !have_ffmpeg) continue;
        std::string what = std::string(c.tool) + " " + c.args[0] + " " + c.args.back();
        // Opening a file for output can truncate it before anything is refused, so the contents
        // are compared, not just the file's presence.
        std::string before = read_all(c.kept);
        tool_result r = tool_run(tool_path(c.tool), c.args, 120);
        EXPECT_GT(r.status, 0) << what << "\n" << r.output;
        EXPECT_NE(r.output.find("is also an input"), std::string::npos) << what << "\n" << r.output;
        EXPECT_EQ(read_all(c.kept), before) << what;
    }
    // Nothing is left behind beside them.
    for (const auto &entry : std::filesystem::directory_iterator(root.path))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(tool_printable, names_reach_the_terminal_on_one_line_without_codes) {
    // A backslash in a name is doubled, which keeps a real newline, shown as \n, apart from a name
    // that holds a backslash and an n. The C1 case is split into two literals because a hex escape
    // takes every hex digit that follows, and the 2 would be read as part of \x9b.
    struct {
        std::string name, shown;
    } cases[] = {
        {"VIDEO0001.mp4", "VIDEO0001.mp4"},
        {"a\nb\tc\r", "a\\nb\\tc\\r"},
        {"\x1b[31mred\x07", "\\x1b[31mred\\x07"},
        {"back\\slash", "back\\\\slash"},
        {"Z\xc3\xbcrich \xe2\x9c\x88", "Z\xc3\xbcrich \xe2\x9c\x88"},  // UTF-8 kept
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                               // C1 CSI escaped
        {"cut \xe2\x9c", "cut \\xe2\\x9c"},                               // not UTF-8
        {"\xc0\xaf", "\\xc0\\xaf"},                                       // overlong
        {"del\x7f", "del\\x7f"},
    };
    for (const auto &c : cases) EXPECT_EQ(tool_printable(c.name), c.shown) << c.shown;
}

// For JSON: only what is not UTF-8 changes; JSON itself escapes the rest.
TEST(tool_valid_utf8, only_bytes_that_are_not_utf8_change) {
    // Unlike tool_printable, newlines, single backslashes and the C1 character c2 9b stay as they
    // are here. A lone e9 and the encoded surrogate are not valid UTF-8, so their bytes are
    // written out as escapes.
    struct {
        std::string text, valid;
    } cases[] = {
        {"line\nnext\tback\\slash", "line\nnext\tback\\slash"},
        {"caf\xe9.bin", "caf\\xe9.bin"},
        {"Z\xc3\xbcrich \xc2\x9b", "Z\xc3\xbcrich \xc2\x9b"},
        {"/dev/tty\xff", "/dev/tty\\xff"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
    };
    for (const auto &c : cases) EXPECT_EQ(tool_valid_utf8(c.text), c.valid) << c.valid;
}

// Reads a descriptor to its end.
std::string read_all(int fd) {
    // The end is reached only when every copy of the write end is closed, so a caller must close
    // its own copy first. A read error also ends the loop, and the text so far is returned.
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

TEST(tool_child, starts_with_its_streams_environment_and_group) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's own pipe ends out of the shell; the three ends meant for it
    // are handed over through the launch options.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    // HOME is left out on purpose: it must expand to nothing, which leaves "hello " with its
    // trailing space. PATH is there for the shell to find ps.
    const std::vector<std::string> environment = {"GREETING=hello", "PATH=/usr/bin:/bin"};
    child_options launch;
    launch.argv = {"sh", "-c", "echo \"$GREETING $HOME\"; read line; echo \"got $line\" >&2; ps -o pgid= -p $$"};
    launch.search_path = true;
    launch.environment = &environment;
    launch.stdin_fd = in[0];
    launch.stdout_fd = out[1];
    launch.stderr_fd = err[1];
    launch.process_group = 0;  // its own, so that it is ended with its children
    child_process child;
    std::string error;
    ASSERT_TRUE(child.start(launch, &error)) << error;
    // The test's copies of the child's ends must go, or read_all would never see the end of the
    // output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ASSERT_EQ(write(in[1], "line\n", 5), 5);
    close(in[1]);
    const pid_t pid = child.pid();
    // Reading one pipe to its end before the other works because the shell writes just one short
    // line to standard error. Output larger than the pipe's buffer would block the child while
    // this side still waits on standard output.
    std::string said = read_all(out[0]), complained = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    EXPECT_EQ(child_exit_code(child.wait()), 0);
    EXPECT_EQ(said.substr(0, said.find('\n') + 1), "hello \n") << "only the environment given";
    // stoi skips the blanks ps may pad with. The leader of a process group has a group id equal to
    // its own pid.
    EXPECT_EQ(std::stoi(said.substr(said.find('\n') + 1)), pid) << "a group of its own";
    EXPECT_EQ(complained, "got line\n");
}

TEST(tool_child, a_start_that_fails_says_why) {
    // The reasons cover a path that does not exist, a name that the search does not find, a file
    // that exists but is not executable, and an empty argument list.
    struct {
        std::vector<std::string> argv;
        bool search_path;
        const char *reason;
    } cases[] = {
        {{"/nonexistent/program"}, false, "No such file or directory"},
        {{"no-such-program-here"}, true, "not found on PATH"},
        {{"/dev/null"}, false, "Permission denied"},
        {{}, false, "no program"},
    };
    for (const auto &c : cases) {
        child_options launch;
        launch.argv = c.argv;
        launch.search_path = c.search_path;
        std::string error;
        // The failure must come from the start itself, not later as the exit code of a child.
        EXPECT_EQ(child_start(launch, &error), -1) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(tool_child, an_owner_ends_the_child_it_still_runs) {
    // Declared outside the block so that it can still be checked after the destructor of child has
    // run.
    pid_t pid = -1;
    {
        child_options launch;
        launch.argv = {"/bin/sleep", "30"};
        launch.process_group = 0;
        child_process child;
        std::string error;
        ASSERT_TRUE(child.start(launch, &error)) << error;
        pid = child.pid();
        // Signal 0 sends nothing and just tests that the process exists.
        ASSERT_EQ(kill(pid, 0), 0);
    }
    // A child that was killed but not waited for would still be found by kill, so ESRCH shows that
    // it was both ended and reaped.
    EXPECT_EQ(kill(pid, 0), -1) << "still running, or not reaped";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
