// SPDX-License-Identifier: GPL-3.0-or-later
// Recording: the companion path, the task-creation capture, the .osd bytes and
// the recording step that follows the vendor recorder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/vendor_hal.h"
#include "overlay/character_maps.h"
#include "overlay/fakehd.h"
#include "overlay/osd_service.h"
#include "overlay/interpose.h"
#include "overlay/recording.h"
#include "tests/common/scratch_root.h"

namespace {

// Tests that drive the recorder code from outside and judge it by the slots it fills and the files
// it leaves. Task tests build raw attribute blocks, pass them to duss_osal_task_create and look at
// which global slot took the argument pointer. Recording tests point rec_lv_transcode at a zeroed
// byte array, poke the state, path and counter into it, and call rec_after_draw, or rec_start and
// rec_write_frame, as the overlay would. A file is read back only once it has been closed. The
// slots, osd_service and the character maps are process globals, so each fixture resets the ones
// it depends on.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes promote to int, so the top one is cast first: shifting a value of 0x80 or more left by
// 24 would otherwise reach the sign bit. Neither reader checks bounds, so callers assert the file
// size first.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Each refused path must give an empty string, never a shortened one. The limits are tested from
// both sides: 3 + 250 + 4 characters make 257 and are refused, while 1 + 248 + 6 make 255, which
// with the terminator just fill 256 bytes.
TEST(OsdPath, CompanionPathsOfVideoPaths) {
    const std::string long_dir = "/" + std::string(255, 'd');  // directory part of 256 characters
    const std::string long_stem(256, 's');
    struct {
        std::string video;
        std::string expected;  // "" : no companion path
    } cases[] = {
        {"/storage/x/video.mp4", "/storage/x/video.osd"},
        {"/v/a.b.c", "/v/a.b.osd"},
        {"/a/b/clip.0001.mp4", "/a/b/clip.0001.osd"},
        {"/clip.mp4", "/clip.osd"},
        {"/v/clip", "/v/clip.osd"},          // no "." in the base name: ".osd" appended
        {"/v.d/clip", "/v.d/clip.osd"},      // a "." in the directory is not the stem's
        {"video.mp4", ""},                   // no "/": no directory to put it in
        {"/v/", ""},                         // no base name
        {"/v/clip.osd", ""},                 // would be the video itself
        {long_dir + "/c.mp4", ""},           // directory part of 256 characters
        {"/v/" + long_stem + ".mp4", ""},    // stem of 256 characters
        {"/v/" + std::string(250, 's') + ".mp4", ""},  // fits no 256-byte buffer
        {"/" + std::string(248, 'd') + "/c.mp4", "/" + std::string(248, 'd') + "/c.osd"},  // 255 characters
    };
    for (const auto &c : cases) {
        char out[OSD_PATH_MAX];
        // Filling the buffer with a visible letter means an empty result has to be written by the
        // function; a call that returned without touching the buffer would fail the comparison.
        memset(out, 'x', sizeof out);
        rec_util_osd_path_from_video_path(c.video.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.expected) << c.video;
    }
}

TEST(OsdPath, SmallBuffersGetNoPathRatherThanACutOne) {
    char out[12];
    rec_util_osd_path_from_video_path("/storage/x/video.mp4", out, sizeof out);
    EXPECT_STREQ(out, "");
    // sizeof the literal counts the terminator, so this is 12 bytes for 11 characters: the
    // smallest buffer that still gets the path.
    char exact[sizeof "/v/clip.osd"];
    rec_util_osd_path_from_video_path("/v/clip.mp4", exact, sizeof exact);
    EXPECT_STREQ(exact, "/v/clip.osd");
    char untouched = 'u';
    // With size 0 there is no room even for the terminator, so the empty-string answer must not be
    // written either.
    rec_util_osd_path_from_video_path("/v/clip.mp4", &untouched, 0);
    EXPECT_EQ(untouched, 'u');
}

// ---- task creation ----

void *idle_task(void *) { return nullptr; }

// A task attribute block as raw bytes, holding pointers at the offsets the interposer reads. The
// name is stored as a pointer, not as characters, so the string must outlive the call; the
// literals used here do. A temporary task_record lives until the end of the full expression, long
// enough for the call it is passed to.
struct task_record {
    alignas(8) uint8_t bytes[TASK_ATTR_SIZE] = {};
    task_record(const char *name, void *argument, bool with_entry = true) {
        memcpy(bytes + TASK_ATTR_NAME_OFFSET, &name, sizeof name);
        memcpy(bytes + TASK_ATTR_ARGUMENT_OFFSET, &argument, sizeof argument);
        void *(*entry)(void *) = with_entry ? idle_task : nullptr;
        memcpy(bytes + TASK_ATTR_ENTRY_OFFSET, &entry, sizeof entry);
    }
};

// Clears the three capture slots before each test. They outlive a test while the arrays they point
// to are locals of it, so a leftover pointer could dangle or satisfy a check by accident.
struct TaskCapture : ::testing::Test {
    scratch_root root;
    void SetUp() override {
        scratch_root_create(&root);
        rec_lv_transcode = nullptr;
        rec_pb_cp_vdec = nullptr;
        rec_pb_vdec_local_player = nullptr;
    }
    void TearDown() override { scratch_root_remove(&root); }
};

TEST_F(TaskCapture, NamedTasksCaptureTheirObjectsAndOthersDoNot) {
    alignas(8) uint8_t recorder[512] = {}, decoder[128] = {}, other[64] = {};
    // One name is a character too long, one a character too short and one a bare prefix, so only
    // an exact comparison of the whole name passes.
    EXPECT_EQ(duss_osal_task_create(task_record("record_thread2", other).bytes, nullptr), 0);
    EXPECT_EQ(duss_osal_task_create(task_record("record_threa", other).bytes, nullptr), 0);
    EXPECT_EQ(duss_osal_task_create(task_record("vdec", other).bytes, nullptr), 0);
    EXPECT_EQ(rec_lv_transcode.load(), nullptr);
    EXPECT_EQ(rec_pb_cp_vdec.load(), nullptr);

    EXPECT_EQ(duss_osal_task_create(task_record("record_thread", recorder).bytes, nullptr), 0);
    EXPECT_EQ(duss_osal_task_create(task_record("vdec_thread", decoder).bytes, nullptr), 0);
    EXPECT_EQ(rec_lv_transcode.load(), recorder);
    EXPECT_EQ(rec_pb_cp_vdec.load(), decoder);
    // Forwarding a call has to look up the real function, and the result is kept in this slot.
    EXPECT_NE(duss_osal_task_create_orig.load(), nullptr);

    // A recorder created again replaces the first.
    alignas(8) uint8_t second_recorder[512] = {};
    duss_osal_task_create(task_record("record_thread", second_recorder).bytes, nullptr);
    EXPECT_EQ(rec_lv_transcode.load(), second_recorder);
}

TEST_F(TaskCapture, ThePlayerIsReadFromItsModelsOffset) {
    alignas(8) uint8_t player[64];
    void *p = player;
    struct {
        // The absent case has to stay first: later rounds set the property and nothing in the loop
        // removes it again.
        const char *device;  // null: property absent
        int offset;
    } cases[] = {{nullptr, 2228}, {"goggles_model_v2", 2232}, {"goggles_model_v2x", 2228}, {"", 2228}};
    for (const auto &c : cases) {
        if (c.device != nullptr) {
            ASSERT_EQ(__system_property_set("ro.product.device", c.device), 0);
        }
        // Only the model's own offset holds the player: the other one reads
        // something else (the two overlap where pointers are 8 bytes).
        alignas(8) uint8_t argument[2304] = {};
        // Copied bytewise because 2228 is not a multiple of 8. With 8-byte pointers the two places
        // cover bytes 2228 to 2235 and 2232 to 2239, so reading at the wrong one gives a mangled
        // pointer, not null.
        memcpy(argument + c.offset, &p, sizeof p);
        // Every round expects the same pointer, so without this reset a round that captured
        // nothing would pass on the value of the one before.
        rec_pb_vdec_local_player = nullptr;
        EXPECT_EQ(duss_osal_task_create(task_record("player_thread", argument).bytes, nullptr), 0);
        EXPECT_EQ(rec_pb_vdec_local_player.load(), p) << (c.device ? c.device : "(absent)");
    }
}

TEST_F(TaskCapture, TheRealResultIsReturnedAndCaptureComesFirst) {
    // The stand-in refuses a task without an entry function; its -1 comes back,
    // and the capture has happened before the call.
    alignas(8) uint8_t recorder[512] = {};
    EXPECT_EQ(duss_osal_task_create(task_record("record_thread", recorder, false).bytes, nullptr), -1);
    EXPECT_EQ(rec_lv_transcode.load(), recorder);
}

// ---- the file and the recording step ----

constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";

// Supplies a recorder block with the fields the tests set: state at byte 8, a 200-byte path field
// at 60 and the frame counter at 260, straight after the path. It starts zeroed, which means
// stopped, with no path and counter 0.
struct Recording : ::testing::Test {
    scratch_root root;
    alignas(8) uint8_t recorder[512] = {};

    void SetUp() override {
        scratch_root_create(&root);
        // Settings are forgotten before they are loaded so that this root's file is the one read.
        // Tests that rewrite the file repeat the same forget and load.
        config_forget_for_testing();
        scratch_root_write(&root, CONFIG, "{\"rec_enabled\": true}");
        rec_load_config();
        rec_stop();
        rec_lv_transcode = recorder;
        // Four zero bytes stand for a variant not yet known, which keeps rec_after_draw from
        // opening a file until a test fills them in.
        memset(osd_service.fc_variant, 0, sizeof osd_service.fc_variant);
        osd_service.current_mode = &sd_mode;
        fakehd_disable();
        memset(&main_character_map, 0, sizeof main_character_map);
        memset(&fakehd_map, 0, sizeof fakehd_map);
    }
    void TearDown() override {
        // Closes the file while its directory still exists, and then clears the slot, because the
        // recorder array goes away with the fixture.
        rec_stop();
        rec_lv_transcode = nullptr;
        fakehd_disable();
        config_forget_for_testing();
        scratch_root_remove(&root);
    }
    std::string host(const std::string &device_path) { return scratch_root_path(&root, device_path); }
    // Makes the recorder look as if it had just begun a video. The path stored is the host path
    // under the scratch root, and it must stay below 200 characters so that the zeroed field still
    // ends in a terminator. The directory is created too, so tests of a missing directory have to
    // overwrite the path afterwards.
    void vendor_records(const std::string &video) {
        std::string path = host(video);
        ASSERT_LT(path.size(), 200u);
        memset(recorder + 60, 0, 200);
        memcpy(recorder + 60, path.c_str(), path.size());
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        set_state(1);
    }
    void set_state(uint32_t state) { memcpy(recorder + 8, &state, 4); }
    void set_counter(uint32_t counter) { memcpy(recorder + 260, &counter, 4); }
};

TEST_F(Recording, FileIsTheHeaderThenOneWholeRecordPerFrameLittleEndian) {
    vendor_records("/storage/x/video.mp4");
    // These nine bytes follow the nine of magic and version unchanged, giving an 18-byte header.
    // The first four are columns, rows, glyph width and glyph height; the last is the variant,
    // where the tests below expect 1 for BTFL, 2 for INAV and 3 for ARDU.
    rec_config config = {{60, 22, 24, 36, 0x34, 0x12, 0x78, 0x56, 2}};
    rec_start(&config);
    ASSERT_EQ(rec_is_osd_recording(), 1);
    uint16_t cells[CHARACTER_MAP_CELLS];
    // Every cell gets a different value, so a shifted, repeated or truncated record shows up. The
    // last one is 1319 * 7 + 256 = 9489.
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) cells[i] = static_cast<uint16_t>(i * 7 + 0x0100);
    // Four different bytes make the byte order visible: the file must hold 0D 0C 0B 0A.
    set_counter(0x0A0B0C0D);
    rec_write_frame(cells, CHARACTER_MAP_CELLS);
    set_counter(77);
    cells[5] = 0x03FF;
    rec_write_frame(cells, CHARACTER_MAP_CELLS);
    rec_stop();
    EXPECT_EQ(rec_is_osd_recording(), 0);

    std::vector<uint8_t> f = read_file(host("/storage/x/video.osd"));
    // A record is a 4-byte counter, a 4-byte cell count and 1320 cells of 2 bytes, 2648 in all.
    // The first starts at byte 18, its cells at 26, and the second record at 2666.
    ASSERT_EQ(f.size(), 18u + 2 * 2648u);
    const uint8_t header[18] = {'V', 'A', 'R', 'N', 'E', 'L', 0, 1, 0, 60, 22, 24, 36, 0x34, 0x12, 0x78, 0x56, 2};
    EXPECT_EQ(memcmp(f.data(), header, sizeof header), 0);
    EXPECT_EQ(le32(f, 18), 0x0A0B0C0Du);
    EXPECT_EQ(le32(f, 22), 1320u);
    EXPECT_EQ(le16(f, 26), 0x0100);
    EXPECT_EQ(le16(f, 26 + 2 * 1319), static_cast<uint16_t>(1319 * 7 + 0x0100));
    EXPECT_EQ(le32(f, 18 + 2648), 77u);
    EXPECT_EQ(le16(f, 18 + 2648 + 8 + 2 * 5), 0x03FF);
    // Writing after the stop adds nothing.
    rec_write_frame(cells, CHARACTER_MAP_CELLS);
    EXPECT_EQ(read_file(host("/storage/x/video.osd")).size(), 18u + 2 * 2648u);
}

TEST_F(Recording, AnExistingOsdFileIsOverwritten) {
    // Far longer than the 18-byte header that replaces it, so old bytes left behind by an open
    // without truncation would show in the size.
    scratch_root_write(&root, "/storage/x/video.osd", std::string(10000, 'z'));
    vendor_records("/storage/x/video.mp4");
    rec_config config = {{30, 15, 36, 54, 180, 0, 0, 0, 1}};
    rec_start(&config);
    rec_stop();
    std::vector<uint8_t> f = read_file(host("/storage/x/video.osd"));
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f[17], 1);
}

TEST_F(Recording, StepWaitsForTheVariantThenFollowsTheRecorder) {
    vendor_records("/storage/x/video.mp4");
    main_character_map.cells[character_map_index(3, 4)] = 65;
    set_counter(5);
    rec_after_draw();  // variant unknown: no file
    EXPECT_EQ(rec_is_osd_recording(), 0);
    EXPECT_FALSE(std::filesystem::exists(host("/storage/x/video.osd")));

    memcpy(osd_service.fc_variant, "INAV", 4);
    set_counter(123);
    rec_after_draw();
    ASSERT_EQ(rec_is_osd_recording(), 1);
    set_counter(130);
    rec_after_draw();
    set_state(0);
    // This counter must not turn up in the file: the step that sees the stopped state closes
    // without adding a record, which leaves the two from 123 and 130.
    set_counter(140);
    rec_after_draw();  // the first frame after the recorder stopped closes the file
    EXPECT_EQ(rec_is_osd_recording(), 0);
    rec_after_draw();

    std::vector<uint8_t> f = read_file(host("/storage/x/video.osd"));
    ASSERT_EQ(f.size(), 18u + 2 * 2648u);
    const uint8_t sd_config[9] = {30, 15, 36, 54, 180, 0, 0, 0, 2};
    EXPECT_EQ(memcmp(f.data() + 9, sd_config, 9), 0);
    EXPECT_EQ(le32(f, 18), 123u);  // the counter at that moment, not 0
    EXPECT_EQ(le32(f, 18 + 2648), 130u);
    EXPECT_EQ(le16(f, 18 + 8 + 2 * character_map_index(3, 4)), 65);

    // A new vendor recording starts a new file of its own name.
    vendor_records("/storage/x/second.mp4");
    // The variant is already known, so a single step both opens the file and writes its first
    // record.
    rec_after_draw();
    rec_stop();
    EXPECT_EQ(read_file(host("/storage/x/second.osd")).size(), 18u + 2648u);
}

TEST_F(Recording, WithFakeHdTheHeaderIsHdAndRecordsHoldTheFakeHdMap) {
    fakehd_enable();
    osd_service.current_mode = &hd_mode;  // what start-up chooses while FakeHD is on
    memcpy(osd_service.fc_variant, "BTFL", 4);
    // Different values go into the two maps. The 22 in the last column and row must be found in
    // the file, and the 11 must not, which shows that the main map was left out.
    main_character_map.cells[character_map_index(0, 0)] = 11;
    fakehd_map.cells[character_map_index(59, 21)] = 22;
    vendor_records("/storage/x/fhd.mp4");
    rec_after_draw();
    rec_stop();
    std::vector<uint8_t> f = read_file(host("/storage/x/fhd.osd"));
    ASSERT_EQ(f.size(), 18u + 2648u);
    const uint8_t hd_config[9] = {60, 22, 24, 36, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(f.data() + 9, hd_config, 9), 0);
    EXPECT_EQ(le16(f, 26 + 2 * character_map_index(59, 21)), 22);
    EXPECT_EQ(le16(f, 26), 0);
}

TEST_F(Recording, NothingIsRecordedWhenDisabledOrWithoutACompanionPath) {
    memcpy(osd_service.fc_variant, "BTFL", 4);
    vendor_records("/storage/x/video.mp4");
    scratch_root_write(&root, CONFIG, "{\"rec_enabled\": false}");
    config_forget_for_testing();
    rec_load_config();
    rec_after_draw();
    EXPECT_FALSE(std::filesystem::exists(host("/storage/x/video.osd")));

    scratch_root_write(&root, CONFIG, "{\"rec_enabled\": true}");
    config_forget_for_testing();
    rec_load_config();
    memset(recorder + 60, 0, 200);
    memcpy(recorder + 60, "video.mp4", 9);  // no directory
    rec_after_draw();
    EXPECT_EQ(rec_is_osd_recording(), 0);
    // A path that fills the whole field without a terminator is not cut short
    // into the name of some other file.
    std::string path = host("/storage/x/") + std::string(200, 'v');
    // All 200 bytes are path text, and the counter behind them is still zero here. Reading the
    // field as a plain string would therefore stop at byte 260 and yield a believable but cut
    // name.
    memcpy(recorder + 60, path.c_str(), 200);
    rec_after_draw();
    EXPECT_EQ(rec_is_osd_recording(), 0);
    // A cut name could be anything, so the whole directory is searched instead of one expected
    // file.
    for (const auto &entry : std::filesystem::directory_iterator(host("/storage/x")))
        EXPECT_NE(entry.path().extension(), ".osd") << entry.path();
}

TEST_F(Recording, AFailedOpenIsRetriedAtTheNextRecordedFrame) {
    memcpy(osd_service.fc_variant, "ARDU", 4);
    vendor_records("/storage/x/video.mp4");
    std::string path = host("/storage/missing/video.mp4");
    // Replaces the path by hand because vendor_records would create the directory, and the first
    // open has to fail.
    memset(recorder + 60, 0, 200);
    memcpy(recorder + 60, path.c_str(), path.size());
    set_counter(1);
    rec_after_draw();  // the directory does not exist yet
    EXPECT_EQ(rec_is_osd_recording(), 0);
    std::filesystem::create_directories(host("/storage/missing"));
    set_counter(2);
    rec_after_draw();
    EXPECT_EQ(rec_is_osd_recording(), 1);
    rec_stop();
    std::vector<uint8_t> f = read_file(host("/storage/missing/video.osd"));
    ASSERT_EQ(f.size(), 18u + 2648u);
    EXPECT_EQ(f[17], 3);
    // The frame with counter 1 is lost, not held back: the file starts with the frame that managed
    // to open it.
    EXPECT_EQ(le32(f, 18), 2u);
}

// A restart whose new file cannot be opened must not leave the flag claiming
// a file: the recording step would then never try again.
TEST_F(Recording, ARestartThatCannotOpenItsFileIsRetried) {
    memcpy(osd_service.fc_variant, "BTFL", 4);
    vendor_records("/storage/x/video.mp4");
    rec_after_draw();
    ASSERT_EQ(rec_is_osd_recording(), 1);

    std::string next = host("/storage/later/next.mp4");
    memset(recorder + 60, 0, 200);
    memcpy(recorder + 60, next.c_str(), next.size());
    rec_config config = {{30, 15, 36, 54, 180, 0, 0, 0, 1}};
    // Starting while a file is open closes the old one first, so its header and one record stay
    // complete even though the new open fails.
    rec_start(&config);  // the directory does not exist yet
    EXPECT_EQ(rec_is_osd_recording(), 0);
    EXPECT_EQ(read_file(host("/storage/x/video.osd")).size(), 18u + 2648u);  // closed whole

    std::filesystem::create_directories(host("/storage/later"));
    rec_after_draw();
    EXPECT_EQ(rec_is_osd_recording(), 1);
    rec_stop();
    EXPECT_EQ(read_file(host("/storage/later/next.osd")).size(), 18u + 2648u);
}

// The card's room as a file size limit: writes beyond it fail as on a full
// card (EFBIG instead of ENOSPC; the signal it would raise is ignored).
struct card_room {
    rlimit before{};
    struct sigaction old_action {};
    explicit card_room(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action);
        rlimit limit{bytes, before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~card_room() {
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &old_action, nullptr);
    }
};

TEST_F(Recording, AFullCardEndsTheFileButNotTheRecording) {
    memcpy(osd_service.fc_variant, "BTFL", 4);
    vendor_records("/storage/x/video.mp4");
    {
        card_room room(18 + 3 * 2648 + 100);
        for (int i = 0; i < 20; ++i) rec_after_draw();  // several buffers' worth
        EXPECT_EQ(rec_is_osd_recording(), 1) << "a full card must not restart (and truncate) the file";
        set_state(0);
        rec_after_draw();
        EXPECT_EQ(rec_is_osd_recording(), 0);
    }
    const std::vector<uint8_t> full = read_file(host("/storage/x/video.osd"));
    EXPECT_EQ(full.size(), 18u + 3 * 2648u + 100u);
    EXPECT_EQ(full[17], 1);
    // The next recording, on a card with room again, is whole.
    vendor_records("/storage/x/next.mp4");
    rec_after_draw();
    rec_after_draw();
    rec_stop();
    EXPECT_EQ(read_file(host("/storage/x/next.osd")).size(), 18u + 2 * 2648u);
}

// A file whose header did not reach the card is no recording: the start
// fails as a failed open does, and is tried again at the next frame.
TEST_F(Recording, AHeaderThatCannotBeWrittenIsNoRecording) {
    memcpy(osd_service.fc_variant, "BTFL", 4);
    vendor_records("/storage/x/video.mp4");
    {
        card_room room(10);
        rec_after_draw();
        EXPECT_EQ(rec_is_osd_recording(), 0);
        rec_after_draw();
        EXPECT_EQ(rec_is_osd_recording(), 0);
    }
    EXPECT_EQ(read_file(host("/storage/x/video.osd")).size(), 10u) << "only what the card took, no record";
    rec_after_draw();
    EXPECT_EQ(rec_is_osd_recording(), 1) << "room again: the start is retried";
    rec_stop();
    EXPECT_EQ(read_file(host("/storage/x/video.osd")).size(), 18u + 2648u);
}

}  // namespace
