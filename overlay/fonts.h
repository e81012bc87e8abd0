// SPDX-License-Identifier: GPL-3.0-or-later
// Raw bitmap font pages: file names, search order, size check, and loading
// them into the built-in display modes per flight-controller variant.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "../common/display_mode.h"
#include "../common/export.h"

// Font variant codes, also stored in recordings.
constexpr uint8_t FONT_VARIANT_NONE = 0;
constexpr uint8_t FONT_VARIANT_BTFL = 1;
constexpr uint8_t FONT_VARIANT_INAV = 2;
constexpr uint8_t FONT_VARIANT_ARDU = 3;
constexpr uint8_t FONT_VARIANT_ULTR = 4;

// File sizes of the two kinds of font (glyph sizes in display_mode.h).
constexpr int SD_FONT_FILE_SIZE = SD_GLYPH_WIDTH * SD_GLYPH_HEIGHT * 1024;  // 1,990,656
constexpr int HD_FONT_FILE_SIZE = HD_GLYPH_WIDTH * HD_GLYPH_HEIGHT * 1024;  // 884,736

// Search order of the font path prefixes (device paths).
extern const char *const FONT_PATH_PREFIXES[3];

// Code of a four-byte variant ("BTFL" 1, "INAV" 2, "ARDU" 3, "ULTR" 4, else 0).
uint8_t font_variant_code(const char fc_variant[4]);

VARNEL_EXPORT void font_file_path(char *out, const char *prefix, int hd, int variant, int page);
// 0 when the search can stop (page loaded, or the file could not be read),
// -1 when this prefix has no usable file (missing, of another size, or one
// that changed size while it was read). slot is a display_mode font page field.
// The file is read on every call; when a page of the same bytes is already
// held, slot gets that page (read-only, shared) and the copy just read is
// dropped. Release it with font_page_release, never free().
VARNEL_EXPORT int load_font_page(const char *prefix, uint8_t **slot, int page, int hd, int variant);
VARNEL_EXPORT void load_fonts(int variant);
// Releases all eight pages of the built-in modes, then load_fonts(code), load_fonts(0).
void fonts_variant_change(uint8_t variant_code);

// The glyph size a page was loaded with by load_font_page. False for a buffer
// the loader did not make (or has released): its owner vouches for its size.
bool font_page_glyph_size(const uint8_t *page, int *glyph_width, int *glyph_height);
// Gives up slot's hold on a page that load_font_page stored there and marks
// the slot absent; the page goes when its last holder lets go, so other slots
// that share it keep their glyphs. A page the loader did not make is freed.
void font_page_release(uint8_t **slot);

// Counts every page stored or released by the loader, so that a renderer can
// tell a reloaded page from the old one even at the same address.
uint32_t font_pages_generation();

// Test support only: the call that reads a font file (null: pread).
typedef ssize_t (*font_read_fn)(int fd, void *buffer, size_t length, off_t offset);
void fonts_set_read_for_testing(font_read_fn read);
