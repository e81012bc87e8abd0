// SPDX-License-Identifier: GPL-3.0-or-later
// Font pages: raw files of 256 glyphs, searched under three prefixes, copied
// into memory once and drawn from there.
#include "fonts.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/platform_path.h"
#include "../common/regular_file.h"
#include "character_maps.h"
#include "toast.h"

const char *const FONT_PATH_PREFIXES[3] = {"/storage/sdcard0/font", "/opt/fonts/font", "/blackbox/font"};

namespace {

constexpr int FONT_PATH_MAX = 255;  // 254 characters and the terminating zero

// Every page the loader made, with the glyph size its file size stands for,
// so that the renderer can refuse a mode whose glyphs would overrun a page.
struct font_page_record {
    const uint8_t *page;
    uint32_t sequence;
    uint8_t glyph_width;
    uint8_t glyph_height;
};
constexpr int FONT_PAGE_RECORDS = 32;

struct fonts_module {
    font_page_record records[FONT_PAGE_RECORDS];
    uint32_t next_sequence;
    uint32_t generation;
    font_read_fn read;
};
constinit fonts_module fonts{};

// The eight pages of the built-in modes, in loading order, with their kind.
struct builtin_slot {
    display_mode *mode;
    int page;
    int hd;
};
constexpr builtin_slot BUILTIN_SLOTS[8] = {
    {&sd_mode, 0, 0},      {&sd_mode, 1, 0},      {&mode_50x18, 0, 1},   {&mode_50x18, 1, 1},
    {&hd_mode, 0, 1},      {&hd_mode, 1, 1},      {&overlay_mode, 0, 1}, {&overlay_mode, 1, 1},
};

uint8_t **slot_of(const builtin_slot &s) { return s.page ? &s.mode->font_page_1 : &s.mode->font_page_0; }

bool held_by_builtin_mode(const uint8_t *page) {
    for (const builtin_slot &s : BUILTIN_SLOTS)
        if (*slot_of(s) == page) return true;
    return false;
}

void record_page(const uint8_t *page, int glyph_width, int glyph_height) {
    font_page_record *target = nullptr;
    for (font_page_record &r : fonts.records)
        if (r.page == page || r.page == nullptr) {
            target = &r;
            break;
        }
    if (target == nullptr) {
        // Full only when pages were freed without font_page_release: reuse the
        // oldest record that no built-in mode holds (a stale one at worst).
        for (font_page_record &r : fonts.records)
            if (!held_by_builtin_mode(r.page) && (target == nullptr || r.sequence < target->sequence)) target = &r;
    }
    if (target == nullptr) return;
    *target = {page, ++fonts.next_sequence, static_cast<uint8_t>(glyph_width), static_cast<uint8_t>(glyph_height)};
}

void forget_page(const uint8_t *page) {
    for (font_page_record &r : fonts.records)
        if (r.page == page) r = {};
}

const char *variant_format(int variant) {
    switch (variant) {
    case FONT_VARIANT_BTFL: return "%s_bf";
    case FONT_VARIANT_INAV: return "%s_inav";
    case FONT_VARIANT_ARDU: return "%s_ardu";
    case FONT_VARIANT_ULTR: return "%s_ultra";
    default: return "%s";
    }
}

// 0 when all length bytes were read, 1 when the file ended first (it shrank
// since its size was checked), -1 on a read error.
int read_whole_file(int fd, uint8_t *buffer, size_t length) {
    font_read_fn read_at = fonts.read != nullptr ? fonts.read : pread;
    size_t done = 0;
    while (done < length) {
        ssize_t got = read_at(fd, buffer + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return 1;
        done += static_cast<size_t>(got);
    }
    // A file that grew since its size was checked is not the page it was.
    uint8_t extra;
    ssize_t more = read_at(fd, &extra, 1, static_cast<off_t>(length));
    return more == 0 ? 0 : more > 0 ? 1 : -1;
}

}  // namespace

uint8_t font_variant_code(const char fc_variant[4]) {
    if (memcmp(fc_variant, "BTFL", 4) == 0) return FONT_VARIANT_BTFL;
    if (memcmp(fc_variant, "INAV", 4) == 0) return FONT_VARIANT_INAV;
    if (memcmp(fc_variant, "ARDU", 4) == 0) return FONT_VARIANT_ARDU;
    if (memcmp(fc_variant, "ULTR", 4) == 0) return FONT_VARIANT_ULTR;
    return FONT_VARIANT_NONE;
}

void font_file_path(char *out, const char *prefix, int hd, int variant, int page) {
    char stem[FONT_PATH_MAX];
    char kind[FONT_PATH_MAX];
    // Each step is cut at 254 characters, as the file names have always been.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#ifndef __clang__  // clang has no such warning and would warn about the pragma
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    snprintf(stem, sizeof stem, variant_format(variant), prefix);
    snprintf(kind, sizeof kind, "%s", hd ? "_hd" : "");
    if (page == 0)
        snprintf(out, FONT_PATH_MAX, "%s%s.bin", stem, kind);
    else
        snprintf(out, FONT_PATH_MAX, "%s%s_%d.bin", stem, kind, 2);
#pragma GCC diagnostic pop
}

int load_font_page(const char *prefix, uint8_t **slot, int page, int hd, int variant) {
    char device_path[FONT_PATH_MAX];
    font_file_path(device_path, prefix, hd, variant, page);
    char path[FONT_PATH_MAX + 256];
    if (!platform_path(device_path, path, sizeof path)) return -1;

    const off_t expected = hd ? HD_FONT_FILE_SIZE : SD_FONT_FILE_SIZE;
    // Decided on the open file alone: a FIFO put in place must not hold the
    // OSD thread in open, as it would without O_NONBLOCK.
    struct stat info {};
    int fd = open_regular_file(path, O_RDONLY, 0, &info);
    if (fd < 0) return -1;
    if (info.st_size != expected) {
        close(fd);
        return -1;
    }
    auto *buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(expected)));
    if (buffer == nullptr) {
        close(fd);
        return -1;
    }
    // Read, not mapped: a file that shrinks under a mapping faults the whole
    // GUI process, while a read just comes back short.
    int result = read_whole_file(fd, buffer, static_cast<size_t>(expected));
    close(fd);
    if (result != 0) {
        free(buffer);
        return result == 1 ? -1 : 0;
    }
    *slot = buffer;
    ++fonts.generation;
    if (hd)
        record_page(buffer, HD_GLYPH_WIDTH, HD_GLYPH_HEIGHT);
    else
        record_page(buffer, SD_GLYPH_WIDTH, SD_GLYPH_HEIGHT);
    return 0;
}

void load_fonts(int variant) {
    char text[FONT_PATH_MAX];
    font_file_path(text, "FONT font", 0, variant, 0);
    toast("%s", text);
    for (const builtin_slot &s : BUILTIN_SLOTS) {
        uint8_t **slot = slot_of(s);
        if (*slot != nullptr) continue;
        for (const char *prefix : FONT_PATH_PREFIXES)
            if (load_font_page(prefix, slot, s.page, s.hd, variant) == 0) break;
    }
}

void fonts_variant_change(uint8_t variant_code) {
    for (const builtin_slot &s : BUILTIN_SLOTS) font_page_release(slot_of(s));
    load_fonts(variant_code);
    load_fonts(FONT_VARIANT_NONE);
}

bool font_page_glyph_size(const uint8_t *page, int *glyph_width, int *glyph_height) {
    if (page == nullptr) return false;
    for (const font_page_record &r : fonts.records)
        if (r.page == page) {
            *glyph_width = r.glyph_width;
            *glyph_height = r.glyph_height;
            return true;
        }
    return false;
}

void font_page_release(uint8_t **slot) {
    if (*slot == nullptr) return;
    forget_page(*slot);
    free(*slot);
    *slot = nullptr;
    ++fonts.generation;
}

uint32_t font_pages_generation() { return fonts.generation; }

void fonts_set_read_for_testing(font_read_fn read) { fonts.read = read; }
