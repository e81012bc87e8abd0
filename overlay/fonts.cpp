// SPDX-License-Identifier: GPL-3.0-or-later
// Font pages: raw files of 256 glyphs, searched under three prefixes, read
// into memory and drawn from there; pages of the same bytes are held once.
#include "fonts.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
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

// Every page the loader holds, once per distinct content: the 50 x 18, HD
// and overlay modes (and a playback) that load the same bytes share one
// read-only copy, counted by its holders. The glyph size its file size stands
// for lets the renderer refuse a mode whose glyphs would overrun the page.
struct font_page_record {
    uint8_t *page;
    uint32_t holders;
    uint8_t glyph_width;
    uint8_t glyph_height;
};
// Eight built-in slots and a playback's two, were every one distinct.
constexpr int FONT_PAGE_RECORDS = 32;

struct fonts_module {
    font_page_record records[FONT_PAGE_RECORDS];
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

font_page_record *record_of(const uint8_t *page) {
    if (page == nullptr) return nullptr;
    for (font_page_record &r : fonts.records)
        if (r.page == page) return &r;
    return nullptr;
}

// Pages are mapped, not taken from the heap: a released page goes back to
// the system at once (a heap would keep the 0.9 and 2 MB holes resident),
// and a shared page can be made read-only.
uint8_t *map_page(size_t length) {
    void *page = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<uint8_t *>(page);
}

size_t page_length(const font_page_record &r) {
    return static_cast<size_t>(r.glyph_width) * r.glyph_height * 1024;
}

// The held page with these bytes and this glyph size, or null.
font_page_record *identical_page(const uint8_t *bytes, size_t length, int glyph_width, int glyph_height) {
    for (font_page_record &r : fonts.records)
        if (r.page != nullptr && r.glyph_width == glyph_width && r.glyph_height == glyph_height &&
            page_length(r) == length && memcmp(r.page, bytes, length) == 0)
            return &r;
    return nullptr;
}

// Stores a freshly read page in the slot: the held copy when one has the
// same bytes (the read copy is dropped), else the read copy, now read-only.
// False when the table of pages is full (pages that were never released).
bool store_page(uint8_t **slot, uint8_t *read_copy, size_t length, int glyph_width, int glyph_height) {
    if (font_page_record *same = identical_page(read_copy, length, glyph_width, glyph_height)) {
        munmap(read_copy, length);
        same->holders++;
        *slot = same->page;
        return true;
    }
    for (font_page_record &r : fonts.records)
        if (r.page == nullptr) {
            // No holder may write: a write would change every mode's glyphs.
            mprotect(read_copy, length, PROT_READ);
            r = {read_copy, 1, static_cast<uint8_t>(glyph_width), static_cast<uint8_t>(glyph_height)};
            *slot = read_copy;
            return true;
        }
    munmap(read_copy, length);
    return false;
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
    uint8_t *buffer = map_page(static_cast<size_t>(expected));
    if (buffer == nullptr) {
        close(fd);
        return -1;
    }
    // Read, not mapped from the file: a file that shrinks under a mapping
    // faults the whole GUI process, while a read just comes back short. And
    // read anew on every load, so a file changed since is the page it is now.
    int result = read_whole_file(fd, buffer, static_cast<size_t>(expected));
    close(fd);
    if (result != 0) {
        munmap(buffer, static_cast<size_t>(expected));
        return result == 1 ? -1 : 0;
    }
    const int glyph_width = hd ? HD_GLYPH_WIDTH : SD_GLYPH_WIDTH;
    const int glyph_height = hd ? HD_GLYPH_HEIGHT : SD_GLYPH_HEIGHT;
    // A full table stops the search as an unreadable file does: the page stays absent.
    if (!store_page(slot, buffer, static_cast<size_t>(expected), glyph_width, glyph_height)) return 0;
    ++fonts.generation;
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
    const font_page_record *r = record_of(page);
    if (r == nullptr) return false;
    *glyph_width = r->glyph_width;
    *glyph_height = r->glyph_height;
    return true;
}

void font_page_release(uint8_t **slot) {
    if (*slot == nullptr) return;
    if (font_page_record *r = record_of(*slot)) {
        if (--r->holders == 0) {
            munmap(r->page, page_length(*r));
            *r = {};
        }
    } else {
        free(*slot);  // a buffer the caller made itself
    }
    *slot = nullptr;
    ++fonts.generation;
}

uint32_t font_pages_generation() { return fonts.generation; }

void fonts_set_read_for_testing(font_read_fn read) { fonts.read = read; }
