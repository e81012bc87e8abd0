// SPDX-License-Identifier: GPL-3.0-or-later
// Recording and playback of the OSD in the goggles simulator, fed by the real
// relay and flight controller, when the card fails: full, read-only, the
// process killed mid-recording, the playback file replaced by a short or
// garbage one. Recorded records are compared with the screens fc_sim drew.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "overlay/playback.h"
#include "overlay/recording.h"
#include "tests/chain/chain_support.h"
#include "tests/overlay/loop_harness.h"

namespace {

constexpr const char *VIDEO = "/storage/sdcard0/video/clip_0001.mp4";
constexpr const char *OSD = "/storage/sdcard0/video/clip_0001.osd";
constexpr size_t HEADER = 18, RECORD = 2648;

// One per process: a network and a mount namespace of our own, so that the
// fixed ports and the card's mounts are this test's alone.
struct card_world {
    bool tried = false, network = false, mounts = false;
    std::string why;
};

card_world &world() {
    static card_world w;
    if (w.tried) return w;
    w.tried = true;
    w.network = chain_enter_private_network();
    if (!w.network) w.why = std::string("no network namespace of our own: ") + strerror(errno);
    w.mounts = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return w;
}

struct osd_record {
    uint32_t counter = 0, count = 0;
    character_map cells{};
};

struct osd_contents {
    size_t size = 0;
    bool header_ok = false;
    uint8_t config[9] = {};
    std::vector<osd_record> records;  // the whole ones
};

osd_contents read_osd(const std::string &path) {
    osd_contents c;
    std::string bytes = chain_read_file(path);
    c.size = bytes.size();
    if (bytes.size() < HEADER) return c;
    c.header_ok = memcmp(bytes.data(), "VARNEL\0", 7) == 0 && bytes[7] == 1 && bytes[8] == 0;
    memcpy(c.config, bytes.data() + 9, 9);
    for (size_t at = HEADER; at + RECORD <= bytes.size(); at += RECORD) {
        osd_record r;
        memcpy(&r.counter, bytes.data() + at, 4);
        memcpy(&r.count, bytes.data() + at + 4, 4);
        memcpy(r.cells.cells, bytes.data() + at + 8, CHARACTER_MAP_BYTES);
        c.records.push_back(r);
    }
    return c;
}

void append_u16(std::string *out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}
void append_u32(std::string *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A sound recording in the HD mode: one record a second, letter+k written
// across row k.
std::string sound_osd_file(int records, char letter = 'A') {
    std::string file("VARNEL\0", 7);
    append_u16(&file, 1);
    file += std::string("\x3c\x16\x18\x24", 4);  // 60 x 22 cells of 24 x 36
    append_u16(&file, 0);
    append_u16(&file, 0);
    file.push_back(0);  // no font variant
    for (int k = 0; k < records; ++k) {
        append_u32(&file, static_cast<uint32_t>(k * 60));
        append_u32(&file, CHARACTER_MAP_CELLS);
        character_map map{};
        for (int x = 0; x < CHARACTER_MAP_COLUMNS; ++x) map.cells[character_map_index(x, k % 22)] = letter + k;
        file.append(reinterpret_cast<const char *>(map.cells), CHARACTER_MAP_BYTES);
    }
    return file;
}

bool stats_say_hd(void *path) {
    return chain_read_file(*static_cast<std::string *>(path)).find("canvas 60x22") != std::string::npos;
}

bool file_has_line(void *path) {
    std::string text = chain_read_file(*static_cast<std::string *>(path));
    return !text.empty() && text.back() == '\n';
}

class ChainCard : public ::testing::Test {
protected:
    std::string work, root, card;
    chain_process goggles, fc, relay;
    screen_log log;
    bool card_mounted = false;

    void SetUp() override {
        card_world &w = world();
        if (!w.network) GTEST_SKIP() << w.why;
        char pattern[] = "/tmp/varnel-card-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        root = work + "/goggles-root";
        card = root + "/storage/sdcard0/video";
        std::filesystem::create_directories(card);
        std::filesystem::create_directories(root + "/opt/etc/package-config/varnel");
        chain_write_file(root + "/opt/etc/package-config/varnel/config.json",
                         R"({"rec_enabled": true, "rec_pb_enabled": true, "hide_diagnostics": true})");
        chain_write_file(root + "/storage/sdcard0/font.bin", loop_harness_font_file(0, 0));
        chain_write_file(root + "/storage/sdcard0/font_2.bin", loop_harness_font_file(0, 1));
        chain_write_file(root + "/storage/sdcard0/font_hd.bin", loop_harness_font_file(1, 0));
        chain_write_file(root + "/storage/sdcard0/font_hd_2.bin", loop_harness_font_file(1, 1));
        std::filesystem::create_directories(work + "/relay-root");
        log.path = work + "/frames.log";
    }

    void TearDown() override {
        if (relay.pid > 0) chain_stop(&relay, SIGINT, 5000);
        if (fc.pid > 0) chain_stop(&fc, SIGTERM, 5000);
        if (goggles.pid > 0) chain_stop(&goggles, SIGKILL, 5000);
        if (card_mounted) umount2(card.c_str(), MNT_DETACH);
        if (!work.empty()) std::filesystem::remove_all(work);
    }

    std::string host(const char *device_path) { return root + device_path; }

    // A card of `bytes` bytes in place of the video folder, read-only if asked.
    bool mount_card(size_t bytes, bool read_only) {
        if (!world().mounts) return false;
        std::string size = "size=" + std::to_string(bytes);
        card_mounted = mount("tmpfs", card.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, size.c_str()) == 0;
        return card_mounted;
    }

    void start_goggles(long file_size_limit = -1) {
        chain_spawn_options spawn;
        spawn.env = {"VARNEL_ROOT=" + root};
        spawn.preload_overlay = true;
        spawn.with_stdin = true;
        spawn.file_size_limit = file_size_limit;
        ASSERT_TRUE(chain_spawn(&goggles, chain_goggles_sim(), {}, work + "/goggles.out", spawn));
        ASSERT_NE(chain_wait_line(&goggles, "*** VARNEL", chain_ms(10000)), "") << chain_read_file(goggles.output_path);
    }

    // The flight controller and the relay, sending to these goggles; returns
    // once the flight controller draws its HD canvas.
    void start_air() {
        std::string pty_file = work + "/fc.pty", stats = work + "/fc.stats";
        ASSERT_TRUE(chain_spawn(&fc, chain_fc_sim(), {"-r", "20", "-o", pty_file, "-l", log.path, "-s", stats},
                                work + "/fc.out"));
        ASSERT_TRUE(chain_wait_until(file_has_line, &pty_file, chain_ms(5000)));
        std::string pty = chain_read_file(pty_file);
        pty.pop_back();
        chain_spawn_options spawn;
        spawn.env = {"VARNEL_ROOT=" + work + "/relay-root"};
        ASSERT_TRUE(chain_spawn(&relay, chain_skyrelay(), {"127.0.0.1", pty}, work + "/relay.out", spawn));
        ASSERT_TRUE(chain_wait_until(stats_say_hd, &stats, chain_ms(10000))) << chain_read_file(relay.output_path);
        // A few screens on the new canvas, so that every recorded one is HD.
        ASSERT_EQ(chain_command(&goggles, "wait-frames 5", "ok wait-frames", chain_ms(10000)).rfind("ok", 0), 0u);
    }

    std::string command(const std::string &line, const std::string &reply) {
        return chain_command(&goggles, line, reply, chain_ms(15000));
    }

    // Every whole record holds a screen the flight controller drew, with the
    // recorder's counter never going back.
    void expect_records_drawn_by_fc(const osd_contents &osd) {
        screen_log_update(&log);
        ASSERT_GT(log.total, 0u);
        uint32_t previous = 0;
        for (size_t k = 0; k < osd.records.size(); ++k) {
            const osd_record &r = osd.records[k];
            EXPECT_EQ(r.count, static_cast<uint32_t>(CHARACTER_MAP_CELLS)) << "record " << k;
            EXPECT_GE(r.counter, previous) << "record " << k;
            previous = r.counter;
            bool drawn = false;
            for (auto s = log.screens.rbegin(); s != log.screens.rend() && !drawn; ++s)
                drawn = memcmp(s->cells, r.cells.cells, CHARACTER_MAP_BYTES) == 0;
            EXPECT_TRUE(drawn) << "record " << k << " holds no screen the flight controller drew";
        }
    }

    // Frames keep coming: at least the half-second refresh.
    void expect_goggles_running(int frames = 2) {
        EXPECT_EQ(command("wait-frames " + std::to_string(frames), "ok wait-frames").rfind("ok", 0), 0u)
            << "the goggles stopped pushing frames\n"
            << chain_read_file(goggles.output_path);
    }

    void expect_clean_quit() {
        chain_send_line(&goggles, "quit");
        int status = 0;
        ASSERT_TRUE(chain_wait(&goggles, chain_ms(10000), &status));
        std::string output = chain_read_file(goggles.output_path);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
};

// ---- write errors -----------------------------------------------------------

TEST_F(ChainCard, FullCardEndsTheRecordingShortAndTheOsdGoesOn) {
    constexpr size_t CARD = 64 * 1024;  // room for 24 records and a bit
    bool mounted = mount_card(CARD, false);
    // Without mounts, a file size limit gives the same write errors.
    start_goggles(mounted ? -1 : static_cast<long>(CARD));
    start_air();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(command(std::string("record start ") + VIDEO, "record started").rfind("record started", 0), 0u);
    // 50 frames at 20 a second are twice what the card holds.
    ASSERT_EQ(command("wait-frames 50", "ok wait-frames").rfind("ok", 0), 0u);
    expect_goggles_running();
    ASSERT_EQ(command("record stop", "record stopped"), "record stopped");
    expect_goggles_running();  // the next drawn frame closes the file

    osd_contents osd = read_osd(host(OSD));
    EXPECT_TRUE(osd.header_ok);
    EXPECT_LE(osd.size, CARD);
    EXPECT_GE(osd.records.size(), 10u) << "the card took less than it had room for";
    EXPECT_LT(osd.records.size(), 40u) << "more records than the card can hold";
    EXPECT_EQ(osd.config[0], 60) << "recorded in the HD mode";
    expect_records_drawn_by_fc(osd);
    expect_clean_quit();
}

TEST_F(ChainCard, ReadOnlyCardRecordsNothingUntilItIsWritable) {
    if (!mount_card(1 << 20, true)) GTEST_SKIP() << "cannot mount a read-only card here: " << strerror(errno);
    start_goggles();
    start_air();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(command(std::string("record start ") + VIDEO, "record started").rfind("record started", 0), 0u);
    ASSERT_EQ(command("wait-frames 20", "ok wait-frames").rfind("ok", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(host(OSD))) << "a file on a read-only card";
    expect_goggles_running();

    // The card turns writable while the goggles still record: the start is retried.
    ASSERT_EQ(mount(nullptr, card.c_str(), nullptr, MS_REMOUNT, "size=1048576"), 0) << strerror(errno);
    std::string osd_path = host(OSD);
    auto exists = [](void *p) { return std::filesystem::exists(*static_cast<std::string *>(p)); };
    EXPECT_TRUE(chain_wait_until(exists, &osd_path, chain_ms(5000))) << "recording never started";
    ASSERT_EQ(command("wait-frames 20", "ok wait-frames").rfind("ok", 0), 0u);
    ASSERT_EQ(command("record stop", "record stopped"), "record stopped");
    expect_goggles_running();

    osd_contents osd = read_osd(host(OSD));
    EXPECT_TRUE(osd.header_ok);
    EXPECT_EQ((osd.size - HEADER) % RECORD, 0u) << "a closed file ends on a whole record";
    EXPECT_GE(osd.records.size(), 10u);
    expect_records_drawn_by_fc(osd);
    expect_clean_quit();
}

// ---- a recording cut by killing the process -----------------------------------

// Plays the file with the library's own playback code, at the position that
// selects `counter`, and returns the cells it copies.
character_map play_at_counter(const std::string &osd_path, uint32_t counter, int *start_result) {
    // A decoder and a local player laid out as the library reads them.
    alignas(8) static uint8_t decoder[128], player[64], record[32 + 512];
    memset(decoder, 0, sizeof decoder);
    memset(player, 0, sizeof player);
    memset(record, 0, sizeof record);
    std::string video = osd_path.substr(0, osd_path.size() - 4) + ".mp4";
    memcpy(record + 32, video.c_str(), video.size());
    void *record_pointer = record;
    memcpy(player + 28, &record_pointer, sizeof record_pointer);
    uint32_t playing_state = 1;
    memcpy(player + 12, &playing_state, 4);
    player[57] = 1;
    // Position p selects the record whose counter is p * 60 / 1000 - 45 or less.
    int64_t position = ((static_cast<int64_t>(counter) + 45) * 1000 + 59) / 60;
    memcpy(decoder + 64, &position, 8);
    rec_pb_cp_vdec.store(decoder);
    rec_pb_vdec_local_player.store(player);
    character_map cells{};
    *start_result = rec_pb_start();
    if (*start_result == 0) rec_pb_do_next_frame(cells.cells);
    rec_pb_stop();
    return cells;
}

TEST_F(ChainCard, RecordingCutByAKillReplaysUpToItsLastWholeRecord) {
    start_goggles();
    start_air();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(command(std::string("record start ") + VIDEO, "record started").rfind("record started", 0), 0u);
    ASSERT_EQ(command("wait-frames 40", "ok wait-frames").rfind("ok", 0), 0u);
    ASSERT_EQ(kill(goggles.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(chain_wait(&goggles, chain_ms(5000), &status));

    osd_contents osd = read_osd(host(OSD));
    ASSERT_TRUE(osd.header_ok) << osd.size << " bytes";
    ASSERT_GE(osd.records.size(), 2u) << "nothing reached the card before the kill";
    expect_records_drawn_by_fc(osd);

    const osd_record &last = osd.records.back();
    int started = -1;
    character_map shown = play_at_counter(host(OSD), last.counter, &started);
    ASSERT_EQ(started, 0) << "the playback code refuses the cut file";
    EXPECT_EQ(memcmp(shown.cells, last.cells.cells, CHARACTER_MAP_BYTES), 0)
        << "the last whole record does not replay as written";
    // Far beyond the end: the cut tail is skipped or read in part, never past the file.
    play_at_counter(host(OSD), 0xFFFFFFF0u, &started);
    EXPECT_EQ(started, 0);
}

// ---- a playback file replaced by a short or garbage one ----------------------

struct replaced_file {
    const char *name;
    std::string (*make)();
    bool drawn;  // whether the playback shows an OSD
};

std::string garbage(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char &b : bytes) b = static_cast<char>(random());
    return bytes;
}

const replaced_file replaced_files[] = {
    {"sound", [] { return sound_osd_file(5); }, true},
    {"short", [] { return std::string("VARNEL\0\1", 8); }, false},
    {"garbage", [] { return garbage(5 * RECORD); }, false},
    {"wrong version", [] { std::string f = sound_osd_file(5); f[7] = 2; return f; }, false},
    {"header only", [] { return sound_osd_file(0); }, false},
    {"sound again", [] { return sound_osd_file(5); }, true},
};

TEST_F(ChainCard, PlaybackOfAShortOrGarbageFileShowsNothingAndHarmsNothing) {
    start_goggles();
    ASSERT_FALSE(HasFatalFailure());
    chain_write_file(host(VIDEO), "");
    for (const replaced_file &r : replaced_files) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(chain_write_file(host(OSD), r.make()));
        ASSERT_EQ(command("tasks", "tasks"), "tasks created");
        ASSERT_EQ(command(std::string("play ") + VIDEO, "playing").rfind("playing", 0), 0u);
        ASSERT_EQ(command("play position 2000", "play position"), "play position 2000");
        expect_goggles_running();
        EXPECT_EQ(command("blank", "blank"), r.drawn ? "blank no" : "blank yes");
        ASSERT_EQ(command("play stop", "play stopped"), "play stopped");
        expect_goggles_running();
    }
    expect_clean_quit();
}

TEST_F(ChainCard, PlaybackFileReplacedWhilePlayingKeepsTheLastFrame) {
    start_goggles();
    ASSERT_FALSE(HasFatalFailure());
    chain_write_file(host(VIDEO), "");
    struct during {
        const char *name;
        std::string content;
    } replacements[] = {
        {"short", "VARNEL"},
        {"garbage of the same size", garbage(sound_osd_file(5).size())},
    };
    for (const during &d : replacements) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(chain_write_file(host(OSD), sound_osd_file(5)));
        ASSERT_EQ(command("tasks", "tasks"), "tasks created");
        ASSERT_EQ(command(std::string("play ") + VIDEO, "playing").rfind("playing", 0), 0u);
        ASSERT_EQ(command("play position 1000", "play position"), "play position 1000");
        expect_goggles_running();
        ASSERT_EQ(command("blank", "blank"), "blank no");
        // Rewritten in place, as a copy over the card would do.
        ASSERT_TRUE(chain_write_file(host(OSD), d.content));
        ASSERT_EQ(command("play position 4000", "play position"), "play position 4000");
        expect_goggles_running();
        if (d.content.size() < HEADER) {
            EXPECT_EQ(command("blank", "blank"), "blank no") << "reads past the end must keep the last frame";
        }
        ASSERT_EQ(command("play stop", "play stopped"), "play stopped");
        expect_goggles_running();
    }
    expect_clean_quit();
}

// ---- one playback after another ----------------------------------------------

// The goggles play recording after recording in one GUI process, as a pilot
// goes through the clips on the card: each shows its own OSD, whether the one
// before was stopped first or the next was started over it.
TEST_F(ChainCard, PlaybacksOneAfterAnotherEachShowTheirRecording) {
    start_goggles();
    ASSERT_FALSE(HasFatalFailure());
    const std::string a = "/storage/sdcard0/video/clip_a.mp4", b = "/storage/sdcard0/video/clip_b.mp4";
    for (const std::string &video : {a, b}) chain_write_file(host(video.c_str()), "");
    ASSERT_TRUE(chain_write_file(host("/storage/sdcard0/video/clip_a.osd"), sound_osd_file(5, 'A')));
    ASSERT_TRUE(chain_write_file(host("/storage/sdcard0/video/clip_b.osd"), sound_osd_file(5, 'K')));
    struct {
        const std::string *video;
        bool stop_before;  // the one before is stopped first
    } plays[] = {{&a, false}, {&b, true}, {&a, true}, {&b, false}};
    std::vector<std::string> pictures;
    for (const auto &play : plays) {
        SCOPED_TRACE(*play.video + (play.stop_before ? " after a stop" : " over the one before"));
        if (play.stop_before) {
            ASSERT_EQ(command("play stop", "play stopped"), "play stopped");
            expect_goggles_running();
            EXPECT_EQ(command("blank", "blank"), "blank yes") << "the OSD ends with the playback";
        }
        ASSERT_EQ(command("play " + *play.video, "playing").rfind("playing", 0), 0u);
        ASSERT_EQ(command("play position 2000", "play position"), "play position 2000");
        expect_goggles_running(4);
        EXPECT_EQ(command("blank", "blank"), "blank no") << "no OSD over this playback";
        const std::string png = work + "/play" + std::to_string(pictures.size()) + ".png";
        ASSERT_EQ(command("png " + png, "ok png"), "ok png " + png);
        pictures.push_back(chain_read_file(png));
    }
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_FALSE(pictures[0].empty());
    // Pictures are compared whole; their bytes would say nothing.
    EXPECT_TRUE(pictures[0] != pictures[1]) << "the second playback shows the first one's OSD";
    EXPECT_TRUE(pictures[0] == pictures[2]) << "the same recording again shows another OSD";
    EXPECT_TRUE(pictures[1] == pictures[3]) << "the same recording again shows another OSD";
    ASSERT_EQ(command("play stop", "play stopped"), "play stopped");
    expect_clean_quit();
}

}  // namespace
