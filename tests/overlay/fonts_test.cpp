// SPDX-License-Identifier: GPL-3.0-or-later
// Font file names, the search over the three prefixes, variants, and the
// glyph size a loaded page carries into the renderer.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/render.h"
#include "overlay/toast.h"
#include "tests/common/scratch_root.h"

namespace {

display_mode *const BUILTIN[4] = {&sd_mode, &mode_50x18, &hd_mode, &overlay_mode};

class Fonts : public ::testing::Test {
protected:
    scratch_root root;
    void SetUp() override {
        scratch_root_create(&root);
        release_all();
        toast_forget_for_testing();
        fonts_set_read_for_testing(nullptr);
    }
    void TearDown() override {
        release_all();
        toast_forget_for_testing();
        fonts_set_read_for_testing(nullptr);
        scratch_root_remove(&root);
    }
    static void release_all() {
        for (display_mode *m : BUILTIN) {
            font_page_release(&m->font_page_0);
            font_page_release(&m->font_page_1);
        }
    }
    // A page file whose every byte is tag, so a loaded page tells its file.
    void font(const std::string &path, char tag, int hd, long size_delta = 0) {
        long size = (hd ? HD_FONT_FILE_SIZE : SD_FONT_FILE_SIZE) + size_delta;
        scratch_root_write(&root, path, std::string(static_cast<size_t>(size), tag));
    }
    void plain_fonts(char tag) {
        font("/storage/sdcard0/font.bin", tag, 0);
        font("/storage/sdcard0/font_2.bin", tag, 0);
        font("/storage/sdcard0/font_hd.bin", tag, 1);
        font("/storage/sdcard0/font_hd_2.bin", tag, 1);
    }
    // The first prefix has no usable HD page 0; the second gives one tagged tag.
    static void expect_hd_page_0_from_second_prefix(char tag) {
        uint8_t *page = nullptr;
        EXPECT_EQ(load_font_page(FONT_PATH_PREFIXES[0], &page, 0, 1, 0), -1);
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(load_font_page(FONT_PATH_PREFIXES[1], &page, 0, 1, 0), 0);
        EXPECT_EQ(tag_of(page), tag);
        font_page_release(&page);
    }
    static char tag_of(const uint8_t *page) { return page == nullptr ? '-' : static_cast<char>(page[0]); }
    static std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (toast_node *n = bottomStackPointer; n != nullptr; n = n->next) out.emplace_back(n->text);
        return out;
    }
};

TEST(FontFilePath, BuildsPrefixVariantKindAndPage) {
    const struct {
        const char *prefix;
        int variant, hd, page;
        const char *path;
    } cases[] = {
        {"/storage/sdcard0/font", 0, 0, 0, "/storage/sdcard0/font.bin"},
        {"/storage/sdcard0/font", 0, 1, 1, "/storage/sdcard0/font_hd_2.bin"},
        {"/opt/fonts/font", 2, 1, 0, "/opt/fonts/font_inav_hd.bin"},
        {"/blackbox/font", 4, 0, 1, "/blackbox/font_ultra_2.bin"},
        {"/blackbox/font", 1, 0, 0, "/blackbox/font_bf.bin"},
        {"/blackbox/font", 3, 1, 7, "/blackbox/font_ardu_hd_2.bin"},
        {"/blackbox/font", 9, 0, 0, "/blackbox/font.bin"},
        {"FONT font", 2, 0, 0, "FONT font_inav.bin"},
    };
    for (const auto &c : cases) {
        char out[255];
        font_file_path(out, c.prefix, c.hd, c.variant, c.page);
        EXPECT_STREQ(out, c.path);
    }
    std::string long_prefix(400, 'p');
    char out[300];
    memset(out, 'x', sizeof out);
    font_file_path(out, long_prefix.c_str(), 1, 0, 1);
    EXPECT_EQ(strlen(out), 254u);  // cut, zero-terminated inside 255 bytes
}

TEST(FontVariantCode, AllFourBytesMustMatch) {
    const struct {
        const char *variant;
        uint8_t code;
    } cases[] = {{"BTFL", 1}, {"INAV", 2}, {"ARDU", 3}, {"ULTR", 4}, {"btfl", 0}, {"EMUF", 0}, {"INA\0", 0}};
    for (const auto &c : cases) EXPECT_EQ(font_variant_code(c.variant), c.code) << c.variant;
}

TEST_F(Fonts, WrongSizeFileIsSkippedForTheNextPrefix) {
    font("/storage/sdcard0/font_hd.bin", 'S', 1, -1);
    font("/opt/fonts/font_hd.bin", 'O', 1);
    expect_hd_page_0_from_second_prefix('O');
    // An SD-sized file is no HD font.
    font("/blackbox/font_hd.bin", 'B', 0);
    uint8_t *page = nullptr;
    EXPECT_EQ(load_font_page(FONT_PATH_PREFIXES[2], &page, 0, 1, 0), -1);
}

TEST_F(Fonts, OnlyBlackboxHdPageZero) {
    font("/blackbox/font_hd.bin", 'B', 1);
    load_fonts(0);
    for (display_mode *m : {&mode_50x18, &hd_mode, &overlay_mode}) {
        EXPECT_EQ(tag_of(m->font_page_0), 'B');
        EXPECT_EQ(m->font_page_1, nullptr);
    }
    // The same bytes are held once, whichever mode loaded them.
    EXPECT_EQ(mode_50x18.font_page_0, hd_mode.font_page_0);
    EXPECT_EQ(overlay_mode.font_page_0, hd_mode.font_page_0);
    EXPECT_EQ(sd_mode.font_page_0, nullptr);
    EXPECT_EQ(sd_mode.font_page_1, nullptr);
    EXPECT_EQ(toasts(), std::vector<std::string>{"FONT FONT.BIN"});
}

TEST_F(Fonts, VariantFilesOverridePlainOnesPageByPage) {
    plain_fonts('P');
    font("/opt/fonts/font_inav_hd.bin", 'I', 1);
    load_fonts(0);
    fonts_variant_change(FONT_VARIANT_INAV);
    for (display_mode *m : {&mode_50x18, &hd_mode, &overlay_mode}) {
        EXPECT_EQ(tag_of(m->font_page_0), 'I');
        EXPECT_EQ(tag_of(m->font_page_1), 'P');
    }
    EXPECT_EQ(tag_of(sd_mode.font_page_0), 'P');
    EXPECT_EQ(tag_of(sd_mode.font_page_1), 'P');
    EXPECT_EQ(toasts(), (std::vector<std::string>{"FONT FONT.BIN", "FONT FONT_INAV.BIN", "FONT FONT.BIN"}));
}

TEST_F(Fonts, UltraSuffixAndVariantChangeToTheSameCodeReloads) {
    plain_fonts('P');
    font("/blackbox/font_ultra.bin", 'U', 0);
    load_fonts(0);
    EXPECT_EQ(tag_of(sd_mode.font_page_0), 'P');
    fonts_variant_change(FONT_VARIANT_ULTR);
    EXPECT_EQ(tag_of(sd_mode.font_page_0), 'U');
    EXPECT_EQ(tag_of(sd_mode.font_page_1), 'P');
    // Files changed on disk show only after a change, even from code 0 to 0.
    plain_fonts('Q');
    fonts_variant_change(FONT_VARIANT_NONE);
    for (display_mode *m : BUILTIN) {
        EXPECT_EQ(tag_of(m->font_page_0), 'Q');
        EXPECT_EQ(tag_of(m->font_page_1), 'Q');
    }
}

// Modes share a page while its bytes are the same; one holder's reload, or a
// variant change while another holder (a playback's mode) keeps its page,
// leaves the other holders' glyphs as they were. The sanitizer build would
// report a page freed under a holder.
TEST_F(Fonts, SharedPageStaysWithEveryOtherHolderThroughReloads) {
    plain_fonts('P');
    font("/opt/fonts/font_inav_hd.bin", 'I', 1);
    load_fonts(0);
    uint8_t *playback = nullptr;
    ASSERT_EQ(load_font_page(FONT_PATH_PREFIXES[0], &playback, 0, 1, FONT_VARIANT_NONE), 0);
    EXPECT_EQ(playback, hd_mode.font_page_0);

    // One mode reloads from a file that changed: it alone gets the new bytes.
    font("/storage/sdcard0/font_hd.bin", 'Q', 1);
    font_page_release(&hd_mode.font_page_0);
    load_fonts(0);
    EXPECT_EQ(tag_of(hd_mode.font_page_0), 'Q');
    EXPECT_EQ(tag_of(mode_50x18.font_page_0), 'P');
    EXPECT_EQ(tag_of(overlay_mode.font_page_0), 'P');

    // A variant change replaces every built-in page; the playback keeps its own,
    // whole, with its glyph size still known to the renderer.
    fonts_variant_change(FONT_VARIANT_INAV);
    for (display_mode *m : {&mode_50x18, &hd_mode, &overlay_mode}) EXPECT_EQ(tag_of(m->font_page_0), 'I');
    EXPECT_EQ(playback[0], 'P');
    EXPECT_EQ(playback[HD_FONT_FILE_SIZE - 1], 'P');
    int w = 0, h = 0;
    EXPECT_TRUE(font_page_glyph_size(playback, &w, &h));
    font_page_release(&playback);

    // Back to plain: the file that changed is what loads, for every mode.
    fonts_variant_change(FONT_VARIANT_NONE);
    for (display_mode *m : {&mode_50x18, &hd_mode, &overlay_mode}) EXPECT_EQ(tag_of(m->font_page_0), 'Q');
    EXPECT_EQ(tag_of(hd_mode.font_page_1), 'P');
    EXPECT_NE(hd_mode.font_page_0, hd_mode.font_page_1);  // other bytes, another page
}

ssize_t failing_read(int, void *, size_t, off_t) {
    errno = EIO;
    return -1;
}

TEST_F(Fonts, FileThatCannotBeReadEndsTheSearchForThatPage) {
    font("/storage/sdcard0/font_hd.bin", 'S', 1);
    font("/opt/fonts/font_hd.bin", 'O', 1);
    fonts_set_read_for_testing(failing_read);
    uint8_t *page = nullptr;
    EXPECT_EQ(load_font_page(FONT_PATH_PREFIXES[0], &page, 0, 1, 0), 0);
    EXPECT_EQ(page, nullptr);
    load_fonts(0);
    EXPECT_EQ(hd_mode.font_page_0, nullptr);  // /opt/fonts was not tried
}

// The file at the first prefix changes size after its size was checked, in
// the middle of the read: the page is not taken from it and the next prefix
// is tried. Were it mapped, the copy would fault on the vanished pages.
std::string *resized_file = nullptr;
long resized_to = 0;

ssize_t read_then_resize(int fd, void *buffer, size_t length, off_t offset) {
    if (resized_file != nullptr) {
        if (truncate(resized_file->c_str(), resized_to) != 0) return -1;
        resized_file = nullptr;
    }
    return pread(fd, buffer, length, offset);
}

TEST_F(Fonts, FileThatChangesSizeWhileReadIsSkipped) {
    const long sizes[] = {0, HD_FONT_FILE_SIZE / 2, HD_FONT_FILE_SIZE + 1};
    for (long size : sizes) {
        SCOPED_TRACE(size);
        font("/storage/sdcard0/font_hd.bin", 'S', 1);
        font("/opt/fonts/font_hd.bin", 'O', 1);
        std::string path = root.path + "/storage/sdcard0/font_hd.bin";
        resized_file = &path;
        resized_to = size;
        fonts_set_read_for_testing(read_then_resize);
        expect_hd_page_0_from_second_prefix('O');
        fonts_set_read_for_testing(nullptr);
    }
}

// A font file cut to nothing and written again, over and over, while the
// fonts reload: no load may fault (the sanitizer build reports the bus error
// of a copy out of a mapping), and every page that loads is whole.
TEST_F(Fonts, FileRewrittenWhileFontsReloadNeverFaults) {
    font("/storage/sdcard0/font_hd.bin", 'A', 1);
    const std::string path = root.path + "/storage/sdcard0/font_hd.bin";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string whole(HD_FONT_FILE_SIZE, 'A');
        while (!stop.load()) {
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            for (size_t done = 0; done < whole.size();) {
                ssize_t wrote = write(fd, whole.data() + done, whole.size() - done);
                if (wrote <= 0) break;
                done += static_cast<size_t>(wrote);
            }
            close(fd);
        }
    });
    for (int i = 0; i < 300; ++i) {
        fonts_variant_change(i % 2 ? FONT_VARIANT_BTFL : FONT_VARIANT_INAV);
        toast_forget_for_testing();
        const uint8_t *page = hd_mode.font_page_0;
        if (page == nullptr) continue;
        // Bytes not yet written again read as zeros: a torn page, never a fault.
        ASSERT_TRUE(page[0] == 'A' || page[0] == 0);
    }
    stop.store(true);
    writer.join();
    fonts_variant_change(FONT_VARIANT_NONE);
    EXPECT_EQ(tag_of(hd_mode.font_page_0), 'A');  // the file is whole again: it loads
}

TEST_F(Fonts, LoadedPageCarriesItsGlyphSizeAndAMismatchedModeDrawsNothing) {
    font("/storage/sdcard0/font_hd.bin", 'H', 1);
    load_fonts(0);
    int w = 0, h = 0;
    ASSERT_TRUE(font_page_glyph_size(hd_mode.font_page_0, &w, &h));
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 36);

    // A recorded mode of SD glyphs that got HD pages would read 2.25 times
    // past them: it is refused.
    display_mode recorded{30, 15, 36, 54, 180, 0, hd_mode.font_page_0, nullptr};
    std::vector<uint16_t> cells(CHARACTER_MAP_CELLS, 255);
    std::vector<uint8_t> fb(FRAMEBUFFER_BYTES, 0xFF);
    draw_character_map(&recorded, fb.data(), cells.data());
    for (uint8_t b : fb) ASSERT_EQ(b, 0xFF);
    display_mode matching = hd_mode;
    draw_character_map(&matching, fb.data(), cells.data());
    EXPECT_EQ(fb[0], 'H');  // the same page in a matching mode draws

    uint8_t *released = hd_mode.font_page_0;
    font_page_release(&hd_mode.font_page_0);
    EXPECT_EQ(hd_mode.font_page_0, nullptr);
    EXPECT_TRUE(font_page_glyph_size(released, &w, &h));  // the other HD modes still hold it
    release_all();
    EXPECT_FALSE(font_page_glyph_size(released, &w, &h));
}

}  // namespace
