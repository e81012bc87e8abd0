// SPDX-License-Identifier: GPL-3.0-or-later
// Font pages and the LZ4 dictionary read from files of any size and content
// under the three font folders and the dictionary folder.
//
// Input: a choice byte (bit 0 HD, bit 1 page 1, bits 2-4 variant 0-7, bits
// 5-6 prefix, 3 meaning the first prefix; bit 7: the dictionary instead of a
// font), a size byte (0: the exact font size, 1: one byte short, 2: one byte
// over, 3: a directory in the file's place, 4: a symbolic link to an exact
// file, 5: empty, else: the content as it is), then the content, repeated to
// fill the chosen size. Bit 7 of the size byte also loads a font file that
// is accepted into the built-in modes through a variant change.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dictionary.h"
#include "fuzz/fuzz_support.h"
#include "overlay/character_maps.h"
#include "overlay/fonts.h"
#include "overlay/toast.h"

namespace {

enum file_kind : uint8_t { EXACT, ONE_SHORT, ONE_OVER, DIRECTORY, LINK_TO_EXACT, EMPTY };

// What the file should hold; false when nothing was written as a file.
bool make_file(const std::string &path, uint8_t kind, size_t expected, const uint8_t *content, size_t content_size,
               std::vector<uint8_t> *held) {
    size_t size = content_size;
    switch (kind) {
    case EXACT: size = expected; break;
    case ONE_SHORT: size = expected - 1; break;
    case ONE_OVER: size = expected + 1; break;
    case EMPTY: size = 0; break;
    case DIRECTORY:
        fuzz_remove(path);
        fuzz_make_parents(path + "/x");
        return false;
    case LINK_TO_EXACT: size = expected; break;
    default: break;
    }
    // The content repeated, by doubling: the files run to megabytes.
    held->assign(size, 0);
    if (content_size > 0 && size > 0) {
        size_t filled = content_size < size ? content_size : size;
        memcpy(held->data(), content, filled);
        while (filled < size) {
            size_t more = filled < size - filled ? filled : size - filled;
            memcpy(held->data() + filled, held->data(), more);
            filled += more;
        }
    }
    if (kind == LINK_TO_EXACT) {
        const std::string target = path + ".target";
        FUZZ_CHECK(fuzz_write_file(target, held->data(), size));
        fuzz_remove(path);
        FUZZ_CHECK(symlink(target.c_str(), path.c_str()) == 0);
        return true;
    }
    FUZZ_CHECK(fuzz_write_file(path, held->data(), size));
    return true;
}

void fuzz_font(uint8_t choice, uint8_t size_byte, const uint8_t *content, size_t content_size) {
    const uint8_t kind = size_byte & 0x7F;
    const bool through_variant_change = (size_byte & 0x80) != 0;
    const int hd = choice & 1, page = (choice >> 1) & 1, variant = (choice >> 2) & 7;
    const int prefix_index = (choice >> 5) & 3;
    const char *prefix = FONT_PATH_PREFIXES[prefix_index < 3 ? prefix_index : 0];
    const size_t expected = hd ? HD_FONT_FILE_SIZE : SD_FONT_FILE_SIZE;
    char device_path[256];
    font_file_path(device_path, prefix, hd, variant, page);
    const std::string path = fuzz_root_path(device_path);
    std::vector<uint8_t> held;
    const bool is_file = make_file(path, kind, expected, content, content_size, &held);
    const bool loadable = is_file && held.size() == expected;

    uint8_t *slot = nullptr;
    const int result = load_font_page(prefix, &slot, page, hd, variant);
    FUZZ_CHECK((result == 0) == loadable);
    FUZZ_CHECK((slot != nullptr) == loadable);
    if (slot != nullptr) {
        FUZZ_CHECK(memcmp(slot, held.data(), expected) == 0);
        int width = 0, height = 0;
        FUZZ_CHECK(font_page_glyph_size(slot, &width, &height));
        FUZZ_CHECK(width == (hd ? HD_GLYPH_WIDTH : SD_GLYPH_WIDTH) && height == (hd ? HD_GLYPH_HEIGHT : SD_GLYPH_HEIGHT));
        font_page_release(&slot);
    }

    // The same file through a variant change into the built-in modes.
    if (loadable && through_variant_change) {
        const uint8_t code = variant <= FONT_VARIANT_ULTR ? static_cast<uint8_t>(variant) : FONT_VARIANT_NONE;
        fonts_variant_change(code);
        display_mode *const modes[] = {&sd_mode, &mode_50x18, &hd_mode, &overlay_mode};
        for (display_mode *mode : modes) {
            const bool same_kind = (mode == &sd_mode) == (hd == 0);
            uint8_t *loaded = page ? mode->font_page_1 : mode->font_page_0;
            FUZZ_CHECK((loaded != nullptr) == same_kind);
            if (loaded != nullptr) FUZZ_CHECK(memcmp(loaded, held.data(), expected) == 0);
        }
        fonts_variant_change(FONT_VARIANT_NONE);
    }
    fuzz_remove(path);
    fuzz_remove(path + ".target");
    // Nothing is left loaded for the next input: no font files remain.
    fonts_variant_change(FONT_VARIANT_NONE);
    FUZZ_CHECK(sd_mode.font_page_0 == nullptr && hd_mode.font_page_1 == nullptr);
}

void fuzz_dictionary(uint8_t kind, const uint8_t *content, size_t content_size) {
    const std::string path = fuzz_root_path("/opt/mspdictionaries/dictionary_1.bin");
    std::vector<uint8_t> held;
    // A dictionary has no fixed size; "exact" here is a large one.
    const bool is_file = make_file(path, kind, 64 * 1024, content, content_size, &held);
    int size = -1;
    void *dictionary = open_dict(1, &size);
    if (is_file && !held.empty()) {
        // A larger file gives its last DICTIONARY_MAX_BYTES, all that LZ4 uses.
        const size_t kept = std::min(held.size(), static_cast<size_t>(DICTIONARY_MAX_BYTES));
        FUZZ_CHECK(size == static_cast<int>(kept));
        FUZZ_CHECK(dictionary != nullptr && memcmp(dictionary, held.data() + held.size() - kept, kept) == 0);
    } else {
        FUZZ_CHECK(size == 0);
    }
    free(dictionary);
    fuzz_remove(path);
    fuzz_remove(path + ".target");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_root();
    fuzz_input in{data, size, 0};
    const uint8_t choice = fuzz_take_u8(&in);
    const uint8_t kind = fuzz_take_u8(&in);
    const uint8_t *content;
    const size_t content_size = fuzz_take_bytes(&in, fuzz_remaining(&in), &content);
    toast_forget_for_testing();
    if (choice & 0x80)
        fuzz_dictionary(kind & 0x7F, content, content_size);
    else
        fuzz_font(choice, kind, content, content_size);
    return 0;
}
