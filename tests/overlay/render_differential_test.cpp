// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer paints only what changed since a framebuffer last showed it;
// every frame it pushes must still be, byte for byte, the frame a render from
// scratch gives (clear, OSD map in the current mode, overlay map over it,
// blank while disabled). Random sequences of everything that changes what is
// shown -- writes, clears, options, FakeHD, toasts and the status overlay,
// the disabled state, font reloads on a variant change, compressed frames and
// playback -- drive the renderer, and each pushed frame is compared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "overlay/character_maps.h"
#include "overlay/compressed_osd.h"
#include "overlay/display_output.h"
#include "overlay/fakehd.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "overlay/playback.h"
#include "overlay/radio_shm.h"
#include "overlay/render.h"
#include "overlay/status_overlay.h"
#include "overlay/toast.h"
#include "platform/hal_stub.h"
#include "tests/common/scratch_root.h"
#include "tests/overlay/loop_harness.h"

namespace {

constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";
constexpr const char *VIDEO = "/storage/DCIM/100MEDIA/clip.mp4";
constexpr const char *RECORDING = "/storage/DCIM/100MEDIA/clip.osd";

// Every pushed frame against the frame drawn from scratch from the same state.
struct frame_checker {
    std::vector<uint8_t> reference = std::vector<uint8_t>(FRAMEBUFFER_BYTES);
    bool checking = true;
    int frames = 0;
    int mismatches = 0;
    std::string first_mismatch;
    std::string step;  // what the sequence did last, for the report
    // Playback: frames still to show before the player stops, and what the
    // decoder's position becomes at each frame.
    int playback_frames_left = 0;
    uint8_t *player = nullptr;
    uint8_t *decoder = nullptr;
    std::mt19937 *random = nullptr;
};
frame_checker *checker = nullptr;

void draw_from_scratch(std::vector<uint8_t> *frame) {
    memset(frame->data(), 0xFF, frame->size());
    if (osd_service.current_mode != nullptr)
        draw_character_map(osd_service.current_mode, frame->data(),
                           fakehd_is_enabled() ? fakehd_map.cells : main_character_map.cells);
    draw_character_map(&overlay_mode, frame->data(), overlay_character_map.cells);
    if (osd_service.osd_disabled) memset(frame->data(), 0xFF, frame->size());
}

void on_push(int plane, const uint8_t *pixels, int, void *) {
    frame_checker *c = checker;
    if (c == nullptr || plane != OSD_PLANE) return;
    if (c->checking) {
        ++c->frames;
        draw_from_scratch(&c->reference);
        if (memcmp(pixels, c->reference.data(), FRAMEBUFFER_BYTES) != 0) {
            if (c->mismatches++ == 0) {
                size_t at = 0;
                while (pixels[at] == c->reference[at]) ++at;
                c->first_mismatch = "frame " + std::to_string(c->frames) + " after " + c->step + ": pixel (" +
                                    std::to_string(at / 4 % FRAMEBUFFER_WIDTH) + ", " +
                                    std::to_string(at / 4 / FRAMEBUFFER_WIDTH) + ")";
            }
        }
    }
    if (c->playback_frames_left > 0 && --c->playback_frames_left == 0) c->player[57] = 0;  // the player stops
    if (c->decoder != nullptr && c->random != nullptr) {
        int64_t position = static_cast<int64_t>((*c->random)() % 4000);
        memcpy(c->decoder + DECODER_POSITION_OFFSET, &position, sizeof position);
    }
}

// A font page in the harness's pattern with its bytes changed, so that a
// variant's fonts draw differently from the plain ones.
std::string variant_font(int hd, int page, uint8_t flip) {
    std::string file = loop_harness_font_file(hd, page);
    for (char &b : file) b = static_cast<char>(b ^ flip);
    return file;
}

std::string osd_recording(const std::vector<uint8_t> &config, int records, std::mt19937 *random) {
    std::string f("VARNEL", 6);
    f.push_back('\0');
    f.push_back(1);
    f.push_back(0);
    f.append(config.begin(), config.end());
    for (int k = 0; k < records; ++k) {
        uint32_t counter = static_cast<uint32_t>(k * 30);
        uint8_t head[8] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8), 0, 0, 0x28, 0x05, 0, 0};
        f.append(reinterpret_cast<char *>(head), sizeof head);
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) {
            uint16_t code = (*random)() % 3 == 0 ? static_cast<uint16_t>((*random)() % 600) : 0;
            f.push_back(static_cast<char>(code & 0xFF));
            f.push_back(static_cast<char>(code >> 8));
        }
    }
    return f;
}

class RenderDifferential : public ::testing::Test {
protected:
    static scratch_root root;
    static frame_checker check;
    alignas(8) uint8_t decoder[128] = {};
    alignas(8) uint8_t player[64] = {};
    alignas(8) uint8_t record[32 + 256] = {};
    radio_shm shm{};
    timespec status_clock{1000, 0};

    // One display for the whole process, as on the goggles.
    static void SetUpTestSuite() {
        scratch_root_create(&root);
        for (int hd : {0, 1})
            for (int page : {0, 1}) {
                std::string name = std::string("/storage/sdcard0/font") + (hd ? "_hd" : "") + (page ? "_2" : "");
                scratch_root_write(&root, name + ".bin", loop_harness_font_file(hd, page));
            }
        // INAV has its own HD page 0 and SD page 1; BTFL its own HD page 1.
        scratch_root_write(&root, "/opt/fonts/font_inav_hd.bin", variant_font(1, 0, 0x5A));
        scratch_root_write(&root, "/opt/fonts/font_inav_2.bin", variant_font(0, 1, 0x33));
        scratch_root_write(&root, "/opt/fonts/font_bf_hd_2.bin", variant_font(1, 1, 0x0F));
        scratch_root_write(&root, CONFIG, "{\"rec_pb_enabled\": true}");
        config_forget_for_testing();
        rec_pb_load_config();
        load_fonts(0);
        duss_hal_obj_handle_t display_instance = nullptr, ion_device = nullptr;
        ASSERT_TRUE(hal_stub_open_gui_handles(&display_instance, &ion_device));
        render_start(display_instance, ion_device);
        ASSERT_NE(osd_service.display, nullptr);
        checker = &check;
        hal_stub_set_push_observer(on_push, nullptr);
    }

    void SetUp() override {
        render_set_repaint_interval_for_testing(3600LL * 1000000000LL);  // no repaint on the clock's account
        osd_service.current_mode = &sd_mode;
        osd_service.osd_disabled = 0;
        osd_service.show_temperature_voltage = 1;
        fakehd_disable();
        clear_all_character_maps();
        check.checking = true;
        check.frames = check.mismatches = 0;
        check.first_mismatch.clear();
        check.random = nullptr;
        check.decoder = nullptr;
    }

    void expect_every_frame_matched() {
        EXPECT_EQ(check.mismatches, 0) << check.first_mismatch;
        EXPECT_GT(check.frames, 0);
    }

    // An air status datagram: temperature, voltage and a variant.
    void air_status(uint16_t temperature, uint16_t voltage, const char variant[4]) {
        uint8_t datagram[10] = {};
        memcpy(datagram, &temperature, 2);
        memcpy(datagram + 4, &voltage, 2);
        memcpy(datagram + 6, variant, 4);
        status_clock.tv_sec += 2;  // past the font reload's pause
        show_air_status_at(datagram, sizeof datagram, &shm, status_clock);
    }

    // Plays a recording in a random geometry until the player has shown
    // `frames` frames; every frame of it goes through the checker.
    void play(std::mt19937 *random, int frames) {
        static const std::vector<uint8_t> geometries[] = {
            {60, 22, 24, 36, 0, 0, 0, 0, 0}, {30, 15, 36, 54, 180, 0, 0, 0, 2}, {50, 18, 24, 36, 120, 0, 80, 0, 1}};
        scratch_root_write(&root, RECORDING, osd_recording(geometries[(*random)() % 3], 6, random));
        rec_pb_check();  // sees nothing playing: a new playback may start
        std::string path = scratch_root_path(&root, VIDEO);
        memset(record, 0, sizeof record);
        memcpy(record + PLAYER_RECORD_PATH_OFFSET, path.c_str(), path.size());
        void *r = record;
        memcpy(player + PLAYER_RECORD_OFFSET, &r, sizeof r);
        uint32_t state = 1;
        memcpy(player + PLAYER_STATE_OFFSET, &state, sizeof state);
        player[PLAYER_IDLE_OFFSET] = 0;
        player[PLAYER_ACTIVE_OFFSET] = 1;
        check.player = player;
        check.decoder = decoder;
        check.random = random;
        check.playback_frames_left = frames;
        rec_pb_cp_vdec = decoder;
        rec_pb_vdec_local_player = player;
        rec_pb_check();  // runs the playback until the checker stops the player
        check.playback_frames_left = 0;
        check.decoder = nullptr;
        // Back to the live view: the playback left the OSD disabled.
        render_frame();
        osd_service.osd_disabled = 0;
    }

    void random_step(std::mt19937 &random) {
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        switch (pick(16)) {
        case 0:
        case 1:
        case 2: {
            check.step = "writes";
            int count = 1 + pick(20);
            for (int i = 0; i < count; ++i)
                write_character(static_cast<uint8_t>(pick(60)), static_cast<uint8_t>(pick(22)),
                                static_cast<uint16_t>(pick(4) == 0 ? 0 : pick(1024)));
            break;
        }
        case 3:
            check.step = "clear";
            clear_screen();
            break;
        case 4:
            check.step = "options";
            set_options(0, static_cast<uint8_t>(pick(5)));
            break;
        case 5:
            check.step = "FakeHD on/off";
            if (fakehd_is_enabled()) {
                fakehd_disable();
            } else {
                fakehd_enable();
                osd_service.current_mode = &hd_mode;
            }
            break;
        case 6:
            check.step = "toast";
            toast("TOAST %d", pick(1000));
            do_toast(overlay_write_text);
            break;
        case 7: {
            check.step = "air status";
            static const char *variants[] = {"INAV", "BTFL", "\0\0\0\0", "ARDU"};
            air_status(static_cast<uint16_t>(pick(100)), static_cast<uint16_t>(pick(1000)), variants[pick(4)]);
            break;
        }
        case 8:
            check.step = "disabled on/off";
            osd_service.osd_disabled = osd_service.osd_disabled ? 0 : 1;
            break;
        case 9: {
            check.step = "compressed frame";
            character_map map{};
            for (uint16_t &cell : map.cells) cell = pick(3) == 0 ? static_cast<uint16_t>(pick(600)) : 0;
            std::vector<uint8_t> frame = compressed_osd_frame(COMPRESSED_OSD_FORMAT, static_cast<uint16_t>(pick(5)), map);
            compressed_osd_receive(frame.data(), static_cast<int>(frame.size()), nullptr, 0);
            break;
        }
        case 10:
            check.step = "playback";
            play(&random, 2 + pick(3));
            break;
        case 11:
            check.step = "overlay text";
            overlay_write_text(pick(60), pick(22), "AB12", 4);
            break;
        default:
            check.step = "render";
            render_frame();
            break;
        }
    }
};

scratch_root RenderDifferential::root;
frame_checker RenderDifferential::check;

TEST_F(RenderDifferential, EveryPushedFrameEqualsARenderFromScratch) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        for (int step = 0; step < 150; ++step) {
            random_step(random);
            if (random() % 3 == 0) render_frame();  // several changes in one frame, or one
        }
        render_frame();
        render_frame();
    }
    expect_every_frame_matched();
}

// The bytes a frame paints when it is not repainted whole: only changed boxes.
TEST_F(RenderDifferential, AFrameThatChangesCellsPaintsOnlyTheirBoxes) {
    osd_service.current_mode = &hd_mode;
    write_character(3, 4, 'A');
    render_invalidate();
    render_frame();
    render_frame();  // both framebuffers show the screen
    render_frame();
    EXPECT_FALSE(render_last_frame_stats().full);
    EXPECT_EQ(render_last_frame_stats().bytes_written, 0);  // idle: nothing painted

    write_character(10, 10, 'B');
    render_frame();
    EXPECT_FALSE(render_last_frame_stats().full);
    EXPECT_EQ(render_last_frame_stats().bytes_written, 24 * 36 * 4);
    render_frame();  // the other framebuffer catches up with the same box
    EXPECT_EQ(render_last_frame_stats().bytes_written, 24 * 36 * 4);

    // An SD glyph box of 36 x 54 under the overlay's grid: still one box.
    set_options(0, 0);
    render_frame();
    EXPECT_TRUE(render_last_frame_stats().full);  // the mode changed
    render_frame();
    write_character(5, 5, 'C');
    render_frame();
    EXPECT_EQ(render_last_frame_stats().bytes_written, 36 * 54 * 4);
    expect_every_frame_matched();
}

struct full_repaint_case {
    const char *name;
    void (*change)();
};

TEST_F(RenderDifferential, ChangesBesideTheCellsRepaintWhole) {
    const full_repaint_case cases[] = {
        {"mode", [] { osd_service.current_mode = &mode_50x18; }},
        {"FakeHD", [] { fakehd_enable(); }},
        {"disabled", [] { osd_service.osd_disabled = 1; }},
        {"fonts", [] { fonts_variant_change(FONT_VARIANT_INAV); }},
        {"invalidated", [] { render_invalidate(); }},
    };
    for (const full_repaint_case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        osd_service.current_mode = &hd_mode;
        write_character(1, 1, 'A');
        render_frame();
        render_frame();
        c.change();
        check.step = c.name;
        render_frame();
        EXPECT_TRUE(render_last_frame_stats().full);
        render_frame();
        EXPECT_TRUE(render_last_frame_stats().full);  // in the other framebuffer too
        if (osd_service.osd_disabled) {
            render_frame();
            EXPECT_EQ(render_last_frame_stats().bytes_written, 0);  // still blank: not painted again
        }
    }
    fonts_variant_change(FONT_VARIANT_NONE);
    expect_every_frame_matched();
}

// A map whose mode draws nothing (no mode yet, no font, pages of the other
// glyph size) leaves the frame to the other layer, in full and partial frames.
TEST_F(RenderDifferential, AModeThatDrawsNothingLeavesTheFrameToTheOverlay) {
    static display_mode without_fonts = HD_MODE_GEOMETRY;
    static display_mode other_glyph_size = SD_MODE_GEOMETRY;
    const full_repaint_case cases[] = {
        {"no mode", [] { osd_service.current_mode = nullptr; }},
        {"no font page", [] { osd_service.current_mode = &without_fonts; }},
        {"pages of the other glyph size", [] {
             other_glyph_size.font_page_0 = hd_mode.font_page_0;
             other_glyph_size.font_page_1 = hd_mode.font_page_1;
             osd_service.current_mode = &other_glyph_size;
         }},
    };
    for (const full_repaint_case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write_character(1, 1, 'A');
        overlay_write_text(2, 3, "OSD", 3);
        c.change();
        check.step = c.name;
        render_frame();
        render_frame();
        write_character(2, 1, 'B');
        overlay_write_text(2, 4, "NEW", 3);
        render_frame();
        EXPECT_FALSE(render_last_frame_stats().full);
        EXPECT_EQ(render_last_frame_stats().bytes_written, 3 * 24 * 36 * 4);  // the overlay's three boxes only
    }
    expect_every_frame_matched();
}

// Whatever a framebuffer held before, a full repaint writes all of it, and
// damage that something else did to it is repaired within a few seconds.
TEST_F(RenderDifferential, AFullRepaintWritesEveryByteAndDamageDoesNotLast) {
    osd_service.current_mode = &sd_mode;
    for (int x = 0; x < 30; x += 2) write_character(static_cast<uint8_t>(x), 7, static_cast<uint16_t>('A' + x));
    overlay_write_text(0, 21, "OSD", 3);
    for (int which : {0, 1})
        memset(vendor_display_get_fb_address(osd_service.display, static_cast<uint8_t>(which)), 0x5A, FRAMEBUFFER_BYTES);
    render_invalidate();
    render_frame();
    render_frame();
    expect_every_frame_matched();

    render_set_repaint_interval_for_testing(200 * 1000000LL);
    check.checking = false;  // the damaged frames are known to be wrong
    for (int which : {0, 1}) {
        auto *fb = static_cast<uint8_t *>(vendor_display_get_fb_address(osd_service.display, static_cast<uint8_t>(which)));
        memset(fb + 100 * FRAMEBUFFER_STRIDE, 0x00, FRAMEBUFFER_STRIDE);
    }
    render_frame();
    render_frame();
    EXPECT_FALSE(render_last_frame_stats().full);  // not yet: the damage shows
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    check.checking = true;
    render_frame();
    render_frame();
    expect_every_frame_matched();
}

}  // namespace
