// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-config as a pilot runs it, and skyrelay's start-up report of the
// same problems: standard output and standard error apart, exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/settings_docs.h"
#include "tests/common/scratch_root.h"

namespace {

// The path as the device sees it; the tests place it below the scratch root and never touch the
// real one.
constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";

struct run_result {
    // Stays -1 unless the program exits by itself, so a failed fork or a death by signal matches
    // no expected status.
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, so callers can poll for one that is not
// there yet. Binary mode keeps the bytes as written.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs program with the scratch root's VARNEL_ROOT (set by the fixture);
// output goes to files so that the two streams stay apart.
run_result run(const std::string &scratch, const std::string &program, const std::vector<std::string> &arguments) {
    const std::string out_path = scratch + "/run.out", err_path = scratch + "/run.err";
    pid_t pid = fork();
    if (pid == 0) {
        // A test runs several commands over the same two files. Without O_TRUNC the end of a
        // longer earlier output would remain behind a shorter one.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With /dev/null as input a program that reads gets end of file instead of waiting for the
        // terminal.
        int in = open("/dev/null", O_RDONLY);
        // 126 for a failed preparation and 127 for a failed execv stay apart from the 0, 1 and 2
        // that the tests expect of the tool.
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does no PATH search, so program has to be a path.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    run_result result;
    int status = 0;
    // The wait has no time limit: a program that never ends hangs the test here.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

struct ConfigTool : ::testing::Test {
    scratch_root root;
    std::string device_file;
    void SetUp() override {
        scratch_root_create(&root);
        // Worked out once the root exists. This is the full path that the messages are expected to
        // name when no FILE is given.
        device_file = scratch_root_path(&root, CONFIG);
    }
    void TearDown() override { scratch_root_remove(&root); }
    run_result tool(const std::vector<std::string> &arguments) { return run(root.path, VARNEL_CONFIG_TOOL, arguments); }
    std::string local(const std::string &name, const std::string &content) {
        const std::string path = root.path + "/" + name;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(ConfigTool, CheckSaysEveryProblemAndExitsByThem) {
    // One mistake of each kind: a key that is not in the table, and a value that does not fit in 8
    // bits (256 - 256 = 0). The output is compared whole, so an extra message would fail as well.
    const std::string bad = local("bad.json", R"({"fakehd_enabel": true, "osd_update_rate_hz": 256})");
    run_result r = tool({"check", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bad + ": `fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?\n" + bad +
                         ": `osd_update_rate_hz`: 256 is out of range (1 to 255): kept in 8 bits it reads as 0, no "
                         "frame rate (2 is used) (read by the air unit only)\n");

    const std::string good = local("good.json", R"({"fakehd_enable": true})");
    r = tool({"check", good});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, good + ": no problems\n");

    // Without FILE: the device path inside VARNEL_ROOT. Not there: a mistake all the same.
    r = tool({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, device_file +
                         ": the path does not exist; without this file both devices take every setting's default\n");
    scratch_root_write(&root, CONFIG, "{\"rec_enabled\": true,\n}");
    r = tool({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, device_file +
                         ": invalid JSON at line 2, column 1: remove the comma before `}`; every setting takes its "
                         "default\n");
}

// A file name reaches the terminal as a name: no escape sequence, bell or
// line end of it moves the cursor or starts a line that passes for another.
TEST_F(ConfigTool, FileNamesArePrintedEscaped) {
    // ESC [2J clears a terminal's screen, \a rings its bell and the line end would split the
    // message. The characters go into the folder name, so each case's path carries them.
    const std::string folder = root.path + "/\x1b[2Jcfg\a\n";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The same name as it must be printed: doubled backslashes make the escapes visible text, four
    // characters for \x1b and two for \n.
    const std::string shown = root.path + "/\\x1b[2Jcfg\\x07\\n";
    struct name_case {
        const char *what;
        std::string file, content;  // no content: the file is missing
        std::vector<std::string> command;
        std::string expected_out, expected_err;
    };
    // A case with expected_out is compared whole on standard output. The show case leaves it empty
    // and is matched on standard error instead, because show keeps standard output for its table.
    const std::vector<name_case> cases = {
        {"a problem", "bad.json", R"({"fakehd_enabel": true})", {"check"}, ": `fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?\n", ""},
        {"a clean file", "good.json", "{}", {"check"}, ": no problems\n", ""},
        {"a missing file", "gone.json", "", {"check"},
         ": the path does not exist; without this file both devices take every setting's default\n", ""},
        {"show, of bad JSON", "broken.json", "{", {"show"}, "", ": invalid JSON"},
    };
    for (const name_case &c : cases) {
        const std::string path = folder + "/" + c.file;
        if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;
        std::vector<std::string> arguments = c.command;
        arguments.push_back(path);
        run_result r = tool(arguments);
        // Only ESC and the bell are searched for, since a line end rightly closes each message. A
        // raw line end within the name is caught by the comparisons below, which expect it
        // escaped.
        for (const std::string &said : {r.out, r.err}) {
            EXPECT_EQ(said.find('\x1b'), std::string::npos) << c.what << ": " << said;
            EXPECT_EQ(said.find('\a'), std::string::npos) << c.what << ": " << said;
        }
        if (!c.expected_out.empty()) {
            EXPECT_EQ(r.out, shown + "/" + c.file + c.expected_out) << c.what;
        } else {
            // rfind with position 0 tests for a prefix, so the details after "invalid JSON" are
            // left open.
            EXPECT_EQ(r.err.rfind(shown + "/" + c.file + c.expected_err, 0), 0u) << c.what << ": " << r.err;
        }
    }
}

TEST_F(ConfigTool, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = root.path + "/fifo.json";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A tool that opened it that way would never return from run.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_result r = tool({"check", fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, fifo + ": not a regular file (a FIFO); every setting takes its default\n");
    // The same problem is a result for check (standard output, status 1) but a side note for show
    // (standard error, status 0), which still prints the table with the defaults.
    r = tool({"show", fifo});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, fifo + ": not a regular file (a FIFO); every setting takes its default\n");
    EXPECT_NE(r.out.find("fakehd_rows                   goggles  \"WWWWWWCCWWWWWWWD\"  default\n"), std::string::npos);
}

TEST_F(ConfigTool, ShowGivesEveryValueAndWhereItCameFrom) {
    // The values cover different origins: a wrong type that falls back to the default, a number
    // cut to 8 bits, a short string that is filled up, and values taken as written.
    const std::string file = local("c.json", R"({"fakehd_enable": "true", "osd_update_rate_hz": 300,
        "fakehd_rows": "CCCC", "rec_enabled": true, "osd_source_address": "10.0.0.1", "fakehd_menu_switch": -1})");
    run_result r = tool({"show", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> lines;
    std::stringstream text(r.out);
    // Keyed by the first word of the line. The heading is stored too, under "setting", which is
    // the extra one in the count below.
    for (std::string line; std::getline(text, line);) lines[line.substr(0, line.find(' '))] = line;
    // Gives a line without its key and the padding after it. A missing key yields "" and not a
    // crash, because operator[] adds an empty line for it.
    auto rest = [&](const std::string &key) {
        const std::string &line = lines[key];
        size_t at = line.find_first_not_of(' ', key.size());
        return at == std::string::npos ? "" : line.substr(at);
    };
    // Counted before the first call of rest, which could add entries to the map.
    EXPECT_EQ(lines.size(), SETTINGS_COUNT + 1) << r.out;  // the heading and every setting of the table, once
    EXPECT_EQ(r.out.rfind("setting                       read by  value               from\n", 0), 0u) << r.out;
    EXPECT_EQ(rest("fakehd_enable"), "goggles  false               default (the file's \"true\" is a string)");
    // 300 does not fit in 8 bits: 300 - 256 = 44 is what the air unit uses, and the written number
    // is shown beside it.
    EXPECT_EQ(rest("osd_update_rate_hz"), "air unit 44                  file (written 300)");
    // Four letters are filled up to 16 with W. The rest of the default row is not used, as that
    // has C in the seventh and eighth places and D in the last.
    EXPECT_EQ(rest("fakehd_rows"), "goggles  \"CCCCWWWWWWWWWWWW\"  file (written \"CCCC\")");
    EXPECT_EQ(rest("rec_enabled"), "goggles  true                file");
    EXPECT_EQ(rest("fakehd_menu_switch"),
              "goggles  -1                  file (no character has this code: the menu switch is never found)");
    EXPECT_EQ(rest("osd_source_address"), "goggles  \"10.0.0.1\"          file");
    // This key and the next are absent from the file, so they show the plain default without a
    // remark.
    EXPECT_EQ(rest("fc_keepalive"), "air unit false               default");
    EXPECT_EQ(rest("hide_diagnostics"), "goggles  false               default");

    struct {
        const char *value;
        const char *line;
    } addresses[] = {
        {R"("10.0.0")", "\"10.0.0\"            file (not an address: no sender is accepted)"},
        {R"("127.0.0.2\u0000junk")", "\"127.0.0.2\\u0000junk\" file (not an address: no sender is accepted)"},
        {R"("10.0.0.0/0")", "\"10.0.0.0/0\"        file (a /0 block: every sender is accepted)"},
    };
    for (const auto &a : addresses) {
        // a.value is pasted in unquoted, which makes for example {"osd_source_address": "10.0.0"}.
        r = tool({"show", local("d.json", std::string(R"({"osd_source_address": )") + a.value + "}")});
        EXPECT_NE(r.out.find(std::string("osd_source_address            goggles  ") + a.line + "\n"), std::string::npos)
            << r.out;
    }
}

TEST_F(ConfigTool, SchemaHelpAndUsageErrors) {
    run_result r = tool({"schema"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, settings_json_schema());
    const std::string out = root.path + "/schema.json";
    // With a file name the schema goes to that file, and the text must be the same as the one
    // printed.
    EXPECT_EQ(tool({"schema", out}).status, 0);
    EXPECT_EQ(slurp(out), settings_json_schema());

    r = tool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example:\n  $ varnel-config check config.json"), std::string::npos);
    // Usage errors have status 2, so a script can tell them from status 1, which means that check
    // found problems.
    struct {
        std::vector<std::string> arguments;
        const char *says;
    } errors[] = {
        {{}, "which command?"},
        {{"fix"}, "unknown command: fix"},
        {{"check", "a.json", "b.json"}, "give at most one FILE"},
        {{"check", "--quiet"}, "unknown option: --quiet"},
        {{"table", "x"}, "table takes no file"},
    };
    for (const auto &e : errors) {
        r = tool(e.arguments);
        EXPECT_EQ(r.status, 2) << e.says;
        EXPECT_EQ(r.out, "") << e.says;
        // Only the first line is fixed; whatever follows it on standard error is left open.
        EXPECT_EQ(r.err.rfind(std::string("varnel-config: ") + e.says + "\n", 0), 0u) << r.err;
    }
}

// skyrelay says the problems on standard error at start-up; standard output
// keeps exactly its own lines. A serial port that cannot be opened ends it
// right after the report.
TEST_F(ConfigTool, SkyrelayReportsProblemsOnStandardErrorOnly) {
    // err is the whole expected standard error, so an empty string demands silence. The table is
    // built inside the test because device_file is known only after SetUp.
    struct {
        const char *name;
        const char *file;
        std::string err;
    } cases[] = {
        {"problems", R"({"fast_serial": true, "fakehd_enabel": true, "fc_keepalive": 1})",
         device_file + ": `fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?\n" + device_file +
             ": `fc_keepalive`: `1` is a number; write true\n"},
        // Goggles settings are read by the goggles alone: nothing to say here.
        {"goggles settings", R"({"fast_serial": true, "fakehd_enable": "yes", "fakehd_rows": 3})", ""},
        {"rejected", R"({"fast_serial": true,})",
         device_file + ": invalid JSON at line 1, column 22: remove the comma before `}`; every setting takes its "
                       "default\n"},
        {"clean", R"({"fast_serial": true})", ""},
    };
    for (const auto &c : cases) {
        scratch_root_write(&root, CONFIG, c.file);
        run_result r = run(root.path, SKYRELAY_PATH, {"127.0.0.1", root.path + "/no-such-tty"});
        EXPECT_EQ(r.status, 1) << c.name;
        // The rejected file also asks for fast_serial, but invalid JSON discards the whole file.
        // The default then applies and the line about 230400 baud must be absent.
        const bool fast = std::string(c.name) != "rejected";
        EXPECT_EQ(r.out, std::string(fast ? "Configured to use 230400 baud rate. \n" : "") + "Failed to open serial port!\n")
            << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// A rate written as a string: one message, about what the pilot wrote and
// what it does, not a second one about the 0 it reads as.
TEST_F(ConfigTool, SkyrelaySaysOnceWhatIsWrongWithTheRate) {
    // The test keeps the controlling side and gives the relay the other side's path as its serial
    // port, so that opening it succeeds and start-up goes further than in the test above. The far
    // side cannot be opened before unlockpt.
    int controller = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(controller, 0);
    ASSERT_EQ(grantpt(controller), 0);
    ASSERT_EQ(unlockpt(controller), 0);
    // ptsname returns a static buffer that a later call may overwrite, hence the copy.
    const std::string serial = ptsname(controller);
    // The first case has a rate that is unusable and the second has none. Only the second may
    // produce the notice on standard output, since the first is already explained on standard
    // error.
    struct {
        const char *file;
        std::string err, out_has;
    } cases[] = {
        {R"({"compress_osd": true, "osd_update_rate_hz": "10"})",
         device_file + ": `osd_update_rate_hz`: `\"10\"` is a string, which reads as 0: no frame rate (2 is used); "
                       "write 10\n",
         ""},
        {R"({"compress_osd": true})", "", "compress_osd is on without osd_update_rate_hz: using 2 Hz\n"},
    };
    for (const auto &c : cases) {
        scratch_root_write(&root, CONFIG, c.file);
        const std::string out_path = root.path + "/relay.out", err_path = root.path + "/relay.err";
        pid_t pid = fork();
        if (pid == 0) {
            // Both the child and the parent set the group. Whichever runs first, the group exists
            // before the parent signals it.
            setpgid(0, 0);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execl(SKYRELAY_PATH, SKYRELAY_PATH, "127.0.0.1", serial.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        setpgid(pid, pid);
        // The rate is read once the pseudo-terminal is made.
        for (int waited = 0; waited < 20000 && slurp(out_path).find("Allocated PTY") == std::string::npos; waited += 20)
            usleep(20000);
        // Leaves another 200 ms for the messages that follow the awaited line, as the interrupt
        // could otherwise cut them off.
        usleep(200000);
        // The negative number addresses the whole group, so processes started by the relay get the
        // signal too.
        kill(-pid, SIGINT);
        int status = 0;
        // Checks every 20 ms for up to five seconds, and reaps the relay as soon as it has ended.
        for (int waited = 0; waited < 5000 && waitpid(pid, &status, WNOHANG) == 0; waited += 20) usleep(20000);
        // Returns 0 only while the relay is still running. If the loop has already reaped it, the
        // call fails with -1 and nothing is killed.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const std::string out = slurp(out_path);
        // Shows that the relay got as far as reading the rate; without this the check for an
        // absent message could pass on a relay that ended early.
        EXPECT_NE(out.find("Allocated PTY"), std::string::npos) << out;
        EXPECT_EQ(slurp(err_path), c.err) << c.file;
        if (c.out_has.empty())
            EXPECT_EQ(out.find("frame rate"), std::string::npos) << out;
        else
            EXPECT_NE(out.find(c.out_has), std::string::npos) << out;
    }
    // Kept open until the last relay has ended, because closing it would hang up the serial line
    // under a running one.
    close(controller);
}

}  // namespace
