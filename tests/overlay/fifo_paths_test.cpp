// SPDX-License-Identifier: GPL-3.0-or-later
// A FIFO where the goggles expect a file never holds up the OSD thread: not
// in place from the start, nor renamed over a good font file between a look
// at the path and its open. Every path the library opens is tried: a font
// page, the .osd file being recorded and the one being played, the radio
// page. stat is wrapped (--wrap) so that the swap can come at that moment.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "common/config.h"
#include "overlay/character_maps.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "overlay/playback.h"
#include "overlay/radio_shm.h"
#include "overlay/recording.h"
#include "tests/common/fifo_guard.h"
#include "tests/common/scratch_root.h"

namespace {

// After the next look at exactly this path, swap runs (once).
std::string swap_path;
std::function<void()> swap;

void after_look(const char *path) {
    if (path == nullptr || swap_path.empty() || swap_path != path) return;
    swap_path.clear();
    swap();
}

template <typename F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Whichever name the C library gives stat on this target, the call is seen.
#define WRAP_STAT(name)                                                 \
    extern "C" int __wrap_##name(const char *path, void *status) {      \
        static auto fn = real<int (*)(const char *, void *)>(#name);    \
        if (fn == nullptr) return -1;                                   \
        int result = fn(path, status);                                  \
        after_look(path);                                               \
        return result;                                                  \
    }
WRAP_STAT(stat)
WRAP_STAT(stat64)
WRAP_STAT(__stat64_time64)

namespace {

constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";

class FifoPaths : public ::testing::Test {
protected:
    scratch_root root;
    struct sigaction old_pipe {};
    void SetUp() override {
        scratch_root_create(&root);
        config_forget_for_testing();
        // Code that took a FIFO for its file may write to it after its reader left.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old_pipe);
    }
    void TearDown() override {
        sigaction(SIGPIPE, &old_pipe, nullptr);
        swap_path.clear();
        rec_stop();
        rec_pb_stop();
        rec_lv_transcode = nullptr;
        config_forget_for_testing();
        scratch_root_remove(&root);
    }
    std::string host(const std::string &device_path) { return scratch_root_path(&root, device_path); }
    void make_fifo(const std::string &path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    }
};

TEST_F(FifoPaths, AFontPageSwappedForAFifoNeverBlocks) {
    const std::string device = "/storage/sdcard0/font_hd.bin";
    const std::string path = host(device);
    const std::string good(static_cast<size_t>(HD_FONT_FILE_SIZE), 'g');
    for (bool swapped_after_a_look : {false, true}) {
        SCOPED_TRACE(swapped_after_a_look ? "renamed over the good file after a look at it" : "there from the start");
        uint8_t *page = nullptr;
        std::filesystem::remove(path);
        if (swapped_after_a_look) {
            scratch_root_write(&root, device, good);
            swap_path = path;
            swap = [&] {
                const std::string fifo = path + ".fifo";
                ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                ASSERT_EQ(rename(fifo.c_str(), path.c_str()), 0);
            };
        } else {
            make_fifo(path);
        }
        int result = 1;
        EXPECT_TRUE(runs_without_blocking_on(path, [&] { result = load_font_page("/storage/sdcard0/font", &page, 0, 1, 0); }));
        // Loaded only as the whole good file it was before the swap, or not at all.
        if (result == 0) {
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(memcmp(page, good.data(), good.size()), 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(page, nullptr);
        }
        if (!swapped_after_a_look) {
            EXPECT_EQ(result, -1) << "a FIFO is no font";
        }
        font_page_release(&page);
        swap_path.clear();
    }
}

TEST_F(FifoPaths, TheRecordingPlaybackAndRadioFilesNeverBlock) {
    scratch_root_write(&root, CONFIG, "{\"rec_enabled\": true, \"rec_pb_enabled\": true}");
    rec_load_config();
    alignas(8) static uint8_t recorder[512], decoder[128], player[64], record[32 + 512];
    const std::string video = host("/storage/x/clip.mp4");
    const std::string osd = host("/storage/x/clip.osd");
    std::filesystem::create_directories(host("/storage/x"));

    struct {
        const char *name;
        std::string fifo;
        std::function<bool()> opened;  // runs the open; true when the file counts as open
    } cases[] = {
        {"the .osd file a recording writes", osd,
         [&] {
             memset(recorder, 0, sizeof recorder);
             memcpy(recorder + RECORDER_PATH_OFFSET, video.c_str(), video.size());
             rec_lv_transcode = recorder;
             rec_config config = {{30, 15, 36, 54, 180, 0, 0, 0, 1}};
             rec_start(&config);
             return rec_is_osd_recording() != 0;
         }},
        {"the .osd file a playback reads", osd,
         [&] {
             memset(record, 0, sizeof record);
             memcpy(record + PLAYER_RECORD_PATH_OFFSET, video.c_str(), video.size());
             void *record_pointer = record;
             memcpy(player + PLAYER_RECORD_OFFSET, &record_pointer, sizeof record_pointer);
             rec_pb_cp_vdec = decoder;
             rec_pb_vdec_local_player = player;
             return rec_pb_start() == 0;
         }},
        {"the radio page", host("/dev/mem"),
         [&] {
             radio_shm shm{};
             open_vendor_radio_shm(&shm);
             const bool open = radio_shm_is_open(&shm);
             close_vendor_radio_shm(&shm);
             return open;
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        make_fifo(c.fifo);
        bool opened = true;
        EXPECT_TRUE(runs_without_blocking_on(c.fifo, [&] { opened = c.opened(); }));
        EXPECT_FALSE(opened) << "a FIFO is no file of ours";
        rec_stop();
        rec_pb_stop();
        std::filesystem::remove(c.fifo);
    }
}

}  // namespace
