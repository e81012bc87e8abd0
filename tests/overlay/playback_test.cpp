// SPDX-License-Identifier: GPL-3.0-or-later
// Playback: opening and indexing .osd files, choosing the record for the
// decoder's position, and the pacing of the playback loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/character_map.h"
#include "common/config.h"
#include "overlay/playback.h"
#include "overlay/recording.h"
#include "tests/common/scratch_root.h"
#include "tools/osd/osd_file.h"

namespace {

constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";
// Columns, rows, glyph width and glyph height, then the horizontal offset from byte 4, the
// vertical offset from byte 6, and one last byte. 60 x 24 = 1440 fills the width of the frame.
const std::vector<uint8_t> HD_CONFIG = {60, 22, 24, 36, 0, 0, 0, 0, 1};

// An .osd file: every cell of record k holds 1000 + k.
std::string osd_file(const std::vector<uint32_t> &counters, const std::vector<uint8_t> &config = HD_CONFIG,
                     const char *magic = "VARNEL", uint16_t version = 1) {
    // Exactly six bytes are taken, so a replacement magic needs six characters.
    std::string f(magic, 6);
    f.push_back('\0');
    // Lowest byte first: version 0x0100 is stored as 00 01, which a reader with the bytes swapped
    // would accept as version 1.
    f.push_back(static_cast<char>(version & 0xFF));
    f.push_back(static_cast<char>(version >> 8));
    f.append(config.begin(), config.end());
    for (size_t k = 0; k < counters.size(); ++k) {
        uint8_t head[8] = {static_cast<uint8_t>(counters[k]), static_cast<uint8_t>(counters[k] >> 8),
                           static_cast<uint8_t>(counters[k] >> 16), static_cast<uint8_t>(counters[k] >> 24),
                           0x28, 0x05, 0, 0};
        f.append(reinterpret_cast<char *>(head), sizeof head);
        // The code carries the record's index and not its counter, so a test can tell which record
        // was read even when counters are out of order.
        uint16_t code = static_cast<uint16_t>(1000 + k);
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) {
            f.push_back(static_cast<char>(code & 0xFF));
            f.push_back(static_cast<char>(code >> 8));
        }
    }
    return f;
}

// Plays the goggles' decoder and player with plain memory blocks: playback finds the position, the
// player's state and the video's path at fixed offsets in them. The playback state itself is
// global and outlives each fixture, so it is reset on both sides of a test.
struct Playback : ::testing::Test {
    scratch_root root;
    alignas(8) uint8_t decoder[128] = {};
    alignas(8) uint8_t player[64] = {};
    alignas(8) uint8_t record[32 + 256] = {};
    character_map map{};

    void SetUp() override {
        scratch_root_create(&root);
        config_forget_for_testing();
        // Stopping comes before capture(), because a stop sets both captured pointers to null. It
        // also closes a file left open by an earlier test, which would make the next start fail.
        rec_pb_stop();
        capture();
        play("/storage/x/video.mp4");
    }
    void TearDown() override {
        rec_pb_stop();
        config_forget_for_testing();
        scratch_root_remove(&root);
    }
    // Needed again before a start that follows a stop.
    void capture() {
        rec_pb_cp_vdec = decoder;
        rec_pb_vdec_local_player = player;
    }
    // Makes the player look as if it plays this video: the player points at the record from byte
    // 28, and the record holds the path from byte 32. The full path must stay below 256 characters
    // to keep its terminator and fit the block.
    void play(const std::string &video) {
        std::string path = scratch_root_path(&root, video);
        // Clears the tail of a longer path set before.
        memset(record + 32, 0, 256);
        memcpy(record + 32, path.c_str(), path.size());
        void *r = record;
        memcpy(player + 28, &r, sizeof r);
        // State 1, byte 56 zero and byte 57 non-zero together count as playing.
        uint32_t state = 1;
        memcpy(player + 12, &state, 4);
        player[56] = 0;
        player[57] = 1;
    }
    void write_osd(const std::string &content) { scratch_root_write(&root, "/storage/x/video.osd", content); }
    // A signed 64-bit count of milliseconds at byte 64 of the decoder's block.
    void position(int64_t ms) { memcpy(decoder + 64, &ms, 8); }
    // The record the map shows: cell 0 holds 1000 + its index.
    int shown() { return map.cells[0] - 1000; }
    // The result comes from the map, so when the call copies no record it tells what the map held
    // before; a zeroed map gives -1000.
    int frame_at(int64_t ms) {
        position(ms);
        rec_pb_do_next_frame(map.cells);
        return shown();
    }
};

TEST_F(Playback, TheRecordBeforeTheFirstLaterCounterIsShown) {
    // The target is T = ms x 60 / 1000 - 45, rounded down here: 4917 ms gives 295 - 45 = 250 and
    // 4916 ms gives 249. The scan stops at the first counter greater than T and takes the record
    // before it, so a counter equal to T still counts as reached. With no greater counter the last
    // record is shown, and with T below the first counter record 0 is.
    struct {
        std::vector<uint32_t> counters;
        int64_t position_ms;
        int expected;
    } cases[] = {
        {{10, 20, 30}, 0, 0},             // T = -45
        {{10, 20, 30}, 1000, 0},          // T = 15
        {{10, 20, 30}, 1500, 2},          // T = 45
        {{100, 200, 300}, 5750, 2},       // T = 300: the last
        {{100, 200, 300}, 4917, 1},       // T = 250
        {{100, 200, 300}, 4916, 1},       // T = 249
        {{100, 200, 50, 300}, 3250, 0},   // T = 150: the scan stops at 200
        {{100, 200, 50, 300}, 100000, 3}, // past every counter
        {{500}, 100000, 0},
        {{100, 200, 300}, 2416, 0},       // T = 99, below the first counter
    };
    for (const auto &c : cases) {
        write_osd(osd_file(c.counters));
        capture();
        ASSERT_EQ(rec_pb_start(), 0);
        // Without this a record left from the previous case could pass for a fresh read.
        map = character_map{};
        EXPECT_EQ(frame_at(c.position_ms), c.expected) << "position " << c.position_ms;
        rec_pb_stop();
    }
}

TEST_F(Playback, TheSameRecordIsReadOnceExceptRecordZero) {
    write_osd(osd_file({10, 20, 30}));
    ASSERT_EQ(rec_pb_start(), 0);
    EXPECT_EQ(frame_at(1000), 0);
    // The marker 7 is no record's code, so it survives only if the next call leaves the map alone.
    map.cells[0] = 7;
    EXPECT_EQ(frame_at(1000), 0);  // record 0 is read at every call
    EXPECT_EQ(frame_at(1100), 1);  // T = 21
    map.cells[0] = 7;
    // T is 69 - 45 = 24, still between 20 and 30. The result is ignored because the marker would
    // make it -993.
    frame_at(1150);  // still record 1: not read again
    EXPECT_EQ(map.cells[0], 7);
    EXPECT_EQ(frame_at(1500), 2);
    EXPECT_EQ(frame_at(0), 0);  // back to the start
}

TEST_F(Playback, PositionsAtTheEndsOfTheRangeAreSafe) {
    // INT64_MAX x 60 does not fit in 64 bits, yet the far end must still give the last record and
    // a negative position the first.
    write_osd(osd_file({0, 20, 30}));
    ASSERT_EQ(rec_pb_start(), 0);
    EXPECT_EQ(frame_at(INT64_MAX), 2);
    EXPECT_EQ(frame_at(INT64_MIN), 0);
    EXPECT_EQ(frame_at(-1), 0);
}

TEST_F(Playback, AFileWithoutRecordsPlaysAndKeepsTheMap) {
    write_osd(osd_file({}));
    ASSERT_EQ(rec_pb_start(), 0);
    // A cell set by hand shows whether playback touches the map when it has nothing to draw.
    map.cells[100] = 42;
    frame_at(0);
    frame_at(60000);
    EXPECT_EQ(map.cells[100], 42);
    // The geometry comes from the header, so it is available even without a record.
    const rec_config *config = rec_pb_get_config();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(config->bytes, config->bytes + 9), HD_CONFIG);
}

TEST_F(Playback, ACutLastRecordIsNeverShown) {
    std::string whole = osd_file({10, 20});
    // The whole file has 18 + 2 x 2648 = 5314 bytes. With 18 missing, 5296 is exactly two record
    // sizes, so a count that forgot to subtract the header would still find two records. With 2647
    // missing a single byte of the second record is left.
    for (size_t missing : {size_t{1}, size_t{18}, size_t{19}, size_t{2647}}) {
        write_osd(whole.substr(0, whole.size() - missing));
        capture();
        ASSERT_EQ(rec_pb_start(), 0);
        // Filled with a value no record holds, so that cells 0 and 1319 together show that the
        // copy reached from the first cell to the last.
        for (uint16_t &cell : map.cells) cell = 5;
        position(100000);
        rec_pb_do_next_frame(map.cells);
        EXPECT_EQ(map.cells[0], 1000) << missing << " bytes missing: record 0 is the last";
        EXPECT_EQ(map.cells[1319], 1000) << missing;
        rec_pb_stop();
    }
}

// varnel-osd reads a file as the goggles play it: for every file, cut or
// whole, and every position, both show the same cells.
TEST_F(Playback, TheToolShowsWhatPlaybackShows) {
    const std::string whole = osd_file({10, 20, 30});
    const std::string files[] = {whole, whole.substr(0, whole.size() - 1), whole.substr(0, whole.size() - 18),
                                 whole.substr(0, whole.size() - 2647), osd_file({100, 200, 50, 300}),
                                 osd_file({})};
    // INT64_MAX / 60 + 1 is the smallest position whose product with 60 overflows a signed 64-bit
    // integer.
    const int64_t positions[] = {0, 1000, 1100, 1500, 5750, 100000, INT64_MAX / 60 + 1, INT64_MAX, INT64_MIN};
    const std::string path = scratch_root_path(&root, "/storage/x/video.osd");
    for (size_t f = 0; f < std::size(files); ++f) {
        write_osd(files[f]);
        // The word struct is required: the function osd_file above hides the type of the same
        // name.
        struct osd_file tool;
        std::string error;
        ASSERT_TRUE(osd_file_open(path, &tool, &error)) << error;
        ASSERT_EQ(osd_file_header_problem(tool), "");
        std::vector<uint32_t> counters;
        ASSERT_TRUE(osd_file_read_counters(tool, &counters, &error)) << error;
        for (int64_t p : positions) {
            // Playback starts anew for each position, because it remembers the record it read last
            // and would otherwise skip reading it into the cleared map.
            capture();
            ASSERT_EQ(rec_pb_start(), 0);
            map = character_map{};
            position(p);
            rec_pb_do_next_frame(map.cells);
            rec_pb_stop();

            character_map drawn{};
            // Without records there is nothing to select, and drawn stays zero like the map that
            // playback leaves untouched.
            if (!counters.empty()) {
                uint64_t k = osd_select_record(counters.data(), counters.size(), osd_playback_target(p));
                uint32_t counter = 0, count = 0;
                ASSERT_TRUE(osd_file_read_record(tool, k, &counter, &count, drawn.cells));
            }
            EXPECT_EQ(memcmp(map.cells, drawn.cells, sizeof map.cells), 0) << "file " << f << ", position " << p;
        }
        osd_file_close(&tool);
    }
}

TEST_F(Playback, FilesThatCannotBePlayedAreRefusedAndLeftClosed) {
    // The edge cases miss by one pixel: 1 + 60 x 24 = 1441 is wider than 1440, and 1 + 15 x 54 =
    // 811 is taller than 810. The short header has 17 of its 18 bytes.
    struct {
        const char *why;
        std::string content;  // "" : no file
    } cases[] = {
        {"no .osd file", ""},
        {"wrong magic", osd_file({1}, HD_CONFIG, "VARNEX")},
        {"version 2", osd_file({1}, HD_CONFIG, "VARNEL", 2)},
        {"version 0x0100", osd_file({1}, HD_CONFIG, "VARNEL", 0x0100)},
        {"short header", osd_file({}).substr(0, 17)},
        {"61 columns", osd_file({1}, {61, 22, 24, 36, 0, 0, 0, 0, 0})},
        {"23 rows", osd_file({1}, {60, 23, 24, 36, 0, 0, 0, 0, 0})},
        {"past the right edge", osd_file({1}, {60, 22, 24, 36, 1, 0, 0, 0, 0})},
        {"past the bottom", osd_file({1}, {30, 15, 36, 54, 180, 0, 1, 0, 0})},
        {"no font of that glyph size", osd_file({1}, {30, 15, 40, 50, 0, 0, 0, 0, 0})},
        {"SD width with HD height", osd_file({1}, {30, 15, 36, 36, 0, 0, 0, 0, 0})},
    };
    for (const auto &c : cases) {
        // The previous round ended with a good file at this path, which the case without a file
        // would otherwise open.
        std::filesystem::remove(scratch_root_path(&root, "/storage/x/video.osd"));
        if (!c.content.empty()) write_osd(c.content);
        capture();
        EXPECT_EQ(rec_pb_start(), 1) << c.why;
        // Nothing was left open: a good file starts next.
        write_osd(osd_file({1}));
        // There is no new capture() here: a refused start keeps the captured pointers, unlike a
        // stop.
        EXPECT_EQ(rec_pb_start(), 0) << c.why;
        rec_pb_stop();
    }
}

TEST_F(Playback, TheBuiltInGeometriesAreAccepted) {
    // Each fits the frame: SD ends at 180 + 30 x 36 = 1260 across and fills 15 x 54 = 810 lines,
    // and the 50 x 18 grid ends at 1320 and 728. The last byte differs between them and refuses
    // none.
    const std::vector<uint8_t> geometries[] = {
        {30, 15, 36, 54, 180, 0, 0, 0, 0},  // SD mode
        {50, 18, 24, 36, 120, 0, 80, 0, 2}, // 50 x 18 mode
        {60, 22, 24, 36, 0, 0, 0, 0, 4},    // HD mode
    };
    for (const auto &g : geometries) {
        write_osd(osd_file({1}, g));
        capture();
        EXPECT_EQ(rec_pb_start(), 0) << int(g[0]);
        rec_pb_stop();
    }
}

TEST_F(Playback, AStartNeedsBothCapturesAPathAndNoOpenFile) {
    write_osd(osd_file({1}));
    // One precondition is removed at a time and restored before the next, so each refusal has a
    // single cause.
    rec_pb_cp_vdec = nullptr;
    EXPECT_EQ(rec_pb_start(), 1);
    EXPECT_EQ(rec_pb_get_config(), nullptr);
    capture();
    rec_pb_vdec_local_player = nullptr;
    EXPECT_EQ(rec_pb_start(), 1);
    capture();
    void *none = nullptr;
    memcpy(player + 28, &none, sizeof none);  // the player has no record
    EXPECT_EQ(rec_pb_start(), 1);
    play("/storage/x/video.mp4");
    ASSERT_EQ(rec_pb_start(), 0);
    // The refused second start leaves the first file open, and the stop below still has to close
    // it.
    EXPECT_EQ(rec_pb_start(), 1);  // already open
    rec_pb_stop();
    EXPECT_EQ(rec_pb_cp_vdec.load(), nullptr);
    EXPECT_EQ(rec_pb_vdec_local_player.load(), nullptr);
    EXPECT_EQ(rec_pb_is_ready(), 0);
}

TEST_F(Playback, PlayingNeedsAllThreePlayerFields) {
    // The state may be 0 or 1 but not 5, byte 56 must be zero, and byte 57 may hold any non-zero
    // value, as 255 shows.
    struct {
        uint32_t state;
        uint8_t idle, active;
        int expected;
    } cases[] = {{1, 0, 1, 1}, {0, 0, 255, 1}, {5, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}};
    for (const auto &c : cases) {
        memcpy(player + 12, &c.state, 4);
        player[56] = c.idle;
        player[57] = c.active;
        EXPECT_EQ(rec_pb_gls_is_playing(), c.expected) << c.state << " " << int(c.idle) << " " << int(c.active);
    }
    rec_pb_cp_vdec = nullptr;
    // With byte 57 set again all three fields allow playing, so the 0 comes from the missing
    // decoder alone.
    player[57] = 1;
    EXPECT_EQ(rec_pb_gls_is_playing(), 0);
}

TEST_F(Playback, EnabledOnlyByTheSetting) {
    rec_pb_load_config();
    EXPECT_EQ(rec_pb_is_enabled(), 0);
    scratch_root_write(&root, CONFIG, "{\"rec_pb_enabled\": true}");
    config_forget_for_testing();
    rec_pb_load_config();
    EXPECT_EQ(rec_pb_is_enabled(), 1);
    // The number 1 is not accepted in place of the JSON value true.
    scratch_root_write(&root, CONFIG, "{\"rec_pb_enabled\": 1}");
    config_forget_for_testing();
    rec_pb_load_config();
    EXPECT_EQ(rec_pb_is_enabled(), 0);
}

// ---- pacing, with a scripted clock ----

struct scripted_clock {
    std::vector<int64_t> reads;  // nanoseconds, one per clock read
    size_t next = 0;
    std::vector<int64_t> frames;  // clock value of the read that drew each frame
    int64_t last = 0;
    std::vector<std::pair<int64_t, int64_t>> sleeps;  // (clock read before, deadline)
};
// The loop takes plain function pointers without a user argument, so the callbacks reach their
// clock through this global, which must be set for as long as the loop runs.
scripted_clock *script = nullptr;

int64_t ns_of(const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
// Meant for times from zero up: 1065666666 becomes 1 s and 65666666 ns, while a negative time
// would give a negative tv_nsec.
timespec timespec_of(int64_t ns) {
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Past the end the last time is repeated instead of reading outside the vector, so a script needs
// at least one entry.
void scripted_now(timespec *out) {
    script->last = script->next < script->reads.size() ? script->reads[script->next] : script->reads.back();
    ++script->next;
    *out = timespec_of(script->last);
}
// Playing until every scripted read has been made.
int scripted_playing() { return script->next < script->reads.size() ? 1 : 0; }
// Notes the clock read that made the loop draw, since drawing itself reads no time.
void scripted_frame() { script->frames.push_back(script->last); }
// The next read is scripted: the sleep is only noted.
void scripted_sleep(const timespec *deadline) { script->sleeps.emplace_back(script->last, ns_of(*deadline)); }

// The global is cleared before the clock is returned, so it does not keep pointing at a local.
scripted_clock run_script(std::vector<int64_t> reads) {
    scripted_clock clock;
    clock.reads = std::move(reads);
    script = &clock;
    const playback_loop_ops ops = {scripted_now, scripted_playing, scripted_frame, scripted_sleep};
    osd_playback_loop_with(&ops);
    script = nullptr;
    return clock;
}

std::vector<int64_t> frames_for(std::vector<int64_t> reads) { return run_script(std::move(reads)).frames; }

// The first frame is due 66666666 ns after the start, and each later one 133333332 ns after the
// frame before the previous one, with the start standing in for the second frame. One late frame
// thus shortens the next gap instead of shifting the whole sequence.
TEST(PlaybackPacing, FramesFollowTheTwoFifteenthsRule) {
    // In the second case the frame due at 1066666666 is drawn at 1100000000. The next stays due at
    // 1000000000 + 133333332, and the third at 1100000000 + 133333332, so the read at 1200000000
    // draws nothing. In the last case 66966666 is 0.3 ms late and counts as 66666666, which makes
    // the third due at 199999998 and not at 200299998.
    struct {
        const char *why;
        std::vector<int64_t> reads;  // the first is the start
        std::vector<int64_t> frames;
    } cases[] = {
        {"on time", {0, 66666665, 66666666, 133333331, 133333332, 199999998},
         {66666666, 133333332, 199999998}},
        {"a late frame is followed by an early one",
         {1000000000, 1050000000, 1100000000, 1120000000, 1133333332, 1200000000, 1233333332},
         {1100000000, 1133333332, 1233333332}},
        {"a very late frame is followed at once", {0, 300000000, 300000001, 300000002},
         {300000000, 300000001}},
        {"across a second boundary", {999000000, 1065666665, 1065666666}, {1065666666}},
        {"a frame late by less than a millisecond counts at its time, the third stays on time",
         {0, 66966666, 133333332, 199999998}, {66966666, 133333332, 199999998}},
    };
    for (const auto &c : cases) {
        scripted_clock run = run_script(c.reads);
        EXPECT_EQ(run.frames, c.frames) << c.why;
        // Every early read sleeps, to the frame's time or one poll interval,
        // whichever comes first; never past the frame, never longer.
        for (auto [read, deadline] : run.sleeps) {
            EXPECT_GT(deadline, read) << c.why;
            EXPECT_LE(deadline - read, PLAYBACK_POLL_INTERVAL_NS) << c.why;
        }
    }
    // Early by one nanosecond: the sleep ends exactly at the frame's time.
    scripted_clock run = run_script({5, 66666670, 66666671});
    // The frame is due at 5 + 66666666 = 66666671, one nanosecond after the second read.
    ASSERT_EQ(run.sleeps.size(), 1u);
    EXPECT_EQ(run.sleeps[0].second, 66666671);
}

// A clock that sleeping moves: each sleep wakes a little after its deadline,
// and drawing a frame takes time, as on the goggles.
struct simulated_clock {
    int64_t now;
    int64_t wake_latency;
    int64_t frame_cost;
    int64_t stop_at;  // the player stops playing from this time on
    std::vector<int64_t> frames;
    std::vector<int64_t> looks;  // times the player's state was read
    int64_t longest_sleep = 0;
};
simulated_clock *sim_clock = nullptr;

void simulated_now(timespec *out) { *out = timespec_of(sim_clock->now); }
int simulated_playing() {
    sim_clock->looks.push_back(sim_clock->now);
    return sim_clock->now < sim_clock->stop_at ? 1 : 0;
}
// The time is noted before the cost is added, so frames holds when each drawing began.
void simulated_frame() {
    sim_clock->frames.push_back(sim_clock->now);
    sim_clock->now += sim_clock->frame_cost;
}
void simulated_sleep(const timespec *deadline) {
    int64_t until = ns_of(*deadline);
    // Measures the sleep that was asked for, without the wake-up latency. A deadline already
    // passed does not move the clock back.
    sim_clock->longest_sleep = std::max(sim_clock->longest_sleep, until - sim_clock->now);
    if (until > sim_clock->now) sim_clock->now = until;
    sim_clock->now += sim_clock->wake_latency;
}

TEST(PlaybackPacing, SleepsToEachFrameAndSeesTheEndWithinAPollInterval) {
    struct {
        const char *why;
        int64_t wake_latency, frame_cost;
    } cases[] = {
        {"prompt wake-ups, cheap frames", 0, 0},
        {"late wake-ups, costly frames", 80000, 12000000},
        {"frames that take longer than a poll interval", 50000, 25000000},
    };
    // The first frame is due at 1066656666, so its deadline has to carry into tv_sec.
    constexpr int64_t START = 999990000;  // crosses a second boundary at once
    constexpr int64_t LENGTH = 3030000000;  // 45 frames, the 46th would be due 36 ms later
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        simulated_clock clock{START, c.wake_latency, c.frame_cost, START + LENGTH, {}, {}, 0};
        sim_clock = &clock;
        const playback_loop_ops ops = {simulated_now, simulated_playing, simulated_frame, simulated_sleep};
        osd_playback_loop_with(&ops);
        sim_clock = nullptr;

        // Frame k at k fifteenths of a second, late by no more than a wake-up.
        ASSERT_EQ(clock.frames.size(), 45u);
        for (size_t k = 0; k < clock.frames.size(); ++k) {
            // Counted from the start and not from the previous frame, so lateness that adds up
            // over the 45 frames would fail here.
            const int64_t due = START + (static_cast<int64_t>(k) + 1) * 66666666;
            EXPECT_GE(clock.frames[k], due) << "frame " << k;
            EXPECT_LE(clock.frames[k], due + c.wake_latency) << "frame " << k;
        }
        EXPECT_LE(clock.longest_sleep, PLAYBACK_POLL_INTERVAL_NS);
        // Between frames the player is looked at after every sleep, and the
        // loop does not spin: a handful of looks per frame.
        for (size_t i = 1; i < clock.looks.size(); ++i)
            EXPECT_LE(clock.looks[i] - clock.looks[i - 1],
                      std::max(PLAYBACK_POLL_INTERVAL_NS, c.frame_cost) + c.wake_latency);
        EXPECT_LE(clock.looks.size(), clock.frames.size() * 9 + 2);
        // The end: seen at the first look from the stop on, within a poll interval.
        EXPECT_GE(clock.looks.back(), START + LENGTH);
        // The player is not looked at while a frame is drawn, so a frame of 25 ms can delay the
        // end by more than a poll interval.
        EXPECT_LE(clock.looks.back(),
                  START + LENGTH + std::max(PLAYBACK_POLL_INTERVAL_NS, c.frame_cost) + c.wake_latency);
    }
}

TEST(PlaybackPacing, TheLoopEndsWithAStop) {
    alignas(8) uint8_t decoder[128] = {}, player[64] = {};
    // The captured blocks are locals of this test, so the pointers must not outlive it.
    rec_pb_cp_vdec = decoder;
    rec_pb_vdec_local_player = player;
    // The second read uses up the script, after which scripted_playing returns 0 and the loop
    // leaves.
    frames_for({0, 1});
    EXPECT_EQ(rec_pb_cp_vdec.load(), nullptr);
    EXPECT_EQ(rec_pb_vdec_local_player.load(), nullptr);
}

}  // namespace
