// SPDX-License-Identifier: GPL-3.0-or-later
// Picture read-back for the chain tests; see cell_readback.h.
#include "tests/common/cell_readback.h"

#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/msp.h"
#include "platform/hal_stub.h"
#include "tests/common/test_files.h"


// ------------------------------------------------------------- PNG reading
static uint32_t big_endian32(const uint8_t *p) {
    // Each byte is widened before its shift, since a plain uint8_t promotes to signed int and a
    // top byte of 0x80 or more would not fit there. Bytes 00 00 05 A0 give 1440.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// PNG's Paeth predictor: whichever of left (a), above (b) and upper left (c) lies nearest to a + b
// - c. Ties must go to a, then b, or the decoded bytes drift from the encoder's. With a = 10, b =
// 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c wins.
static int paeth(int a, int b, int c) {
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool read_png(const std::string &path, rgb_picture *picture, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || memcmp(file.data(), signature, 8) != 0) return *error = "not a PNG: " + path, false;
    std::vector<uint8_t> compressed;
    int channels = 0;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12 bytes
    // besides the data. The checksum is stepped over without being compared.
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = big_endian32(&file[at]);
        // The loop condition guarantees at + 12 <= file.size(), so this subtraction cannot wrap,
        // and a huge length is refused before data is read.
        if (length > file.size() - at - 12) return *error = "cut chunk", false;
        const uint8_t *type = &file[at + 4], *data = &file[at + 8];
        if (memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            picture->width = static_cast<int>(big_endian32(data));
            picture->height = static_cast<int>(big_endian32(data + 4));
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0)
                return *error = "not 8-bit RGB(A) without interlace", false;
            channels = data[9] == 2 ? 3 : 4;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            // The IDAT chunks together hold one zlib stream that may be split at any byte, so they
            // are joined before inflating.
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    // channels stays 0 until an IHDR has been accepted, so it also tells whether there was one.
    if (channels == 0 || picture->width <= 0 || picture->height <= 0) return *error = "no header", false;
    size_t stride = static_cast<size_t>(picture->width) * channels;
    // Every row starts with one filter byte, hence stride + 1: a 1440-pixel RGB row takes 4321
    // bytes.
    std::vector<uint8_t> raw((stride + 1) * picture->height);
    uLongf raw_size = raw.size();
    // raw_size goes in as the room available and comes back as the bytes produced; a stream that
    // inflates to less than the full picture is refused too.
    if (uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) != Z_OK || raw_size != raw.size())
        return *error = "bad image data", false;
    std::vector<uint8_t> previous(stride, 0), line(stride);
    picture->rgb.assign(static_cast<size_t>(picture->width) * picture->height * 3, 0);
    for (int y = 0; y < picture->height; ++y) {
        const uint8_t *row = &raw[y * (stride + 1)];
        for (size_t i = 0; i < stride; ++i) {
            // Filters work on the same channel of the neighbouring pixel, so left is channels
            // bytes back, not one. Neighbours outside the picture count as 0, which is why
            // previous starts zeroed.
            int a = i >= static_cast<size_t>(channels) ? line[i - channels] : 0;
            int b = previous[i];
            int c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
            int value = row[1 + i];
            switch (row[0]) {
            case 0: break;
            case 1: value += a; break;
            case 2: value += b; break;
            case 3: value += (a + b) / 2; break;
            case 4: value += paeth(a, b, c); break;
            default: return *error = "bad filter", false;
            }
            // Filter sums are modulo 256, which the cast provides: 200 + 100 is stored as 44.
            line[i] = static_cast<uint8_t>(value);
        }
        for (int x = 0; x < picture->width; ++x)
            memcpy(&picture->rgb[(static_cast<size_t>(y) * picture->width + x) * 3], &line[x * channels], 3);
        // The next row is predicted from reconstructed bytes, not from the filtered ones in raw.
        // The old buffer can be reused unclean, as each byte is written before a later one looks
        // back at it.
        previous.swap(line);
    }
    return true;
}

// ------------------------------------------------------------- screens drawn
// Screens the flight controller drew, from its log of DisplayPort frames:
// the map as it stood at each draw-screen message.
static cell_map decoding(MAP_CELLS, 0);
static std::vector<cell_map> *drawn_screens = nullptr;

static void log_write(uint8_t column, uint8_t row, uint16_t code) {
    // Positions come from the log, so those off the map are dropped. Storage runs down the
    // columns: column 2, row 3 is cell 2 * 22 + 3 = 47.
    if (column < 60 && row < MAP_ROWS) decoding[column * MAP_ROWS + row] = code;
}
static void log_clear() { decoding.assign(MAP_CELLS, 0); }
static void log_draw() { drawn_screens->push_back(decoding); }

static const displayport_handlers log_handlers = {
    .write_character = log_write, .clear_screen = log_clear, .draw_complete = log_draw, .set_options = nullptr};

static void on_logged_message(msp_message *message) { displayport_process_message(&log_handlers, message); }

// The handlers reach their output through file-level state, so calls must not overlap. The map is
// cleared first to keep one log's last screen out of the next. A file that cannot be opened reads
// as no bytes and gives no screens.
std::vector<cell_map> screens_of_log(const std::string &path) {
    std::vector<cell_map> screens;
    drawn_screens = &screens;
    log_clear();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    msp_parser parser{};
    parser.callback = on_logged_message;
    for (uint8_t byte : bytes) msp_process_data(&parser, byte);
    drawn_screens = nullptr;
    return screens;
}

// ------------------------------------------------------------- fonts

constexpr size_t GLYPH_BYTES = static_cast<size_t>(GLYPH_WIDTH) * GLYPH_HEIGHT * 4;

// Bit 8 of the code picks the page and the low byte the glyph: 321 is glyph 65 of page 1. The code
// must be below 512, as there are two pages.
static const uint8_t *glyph_of(const sd_font &font, int code) {
    return &font.pages[code >> 8][static_cast<size_t>(code & 255) * GLYPH_BYTES];
}

// Glyph pixels as they show: colour is irrelevant where opacity is 0.
static bool same_look(const uint8_t *a, const uint8_t *b) {
    for (size_t i = 0; i < GLYPH_BYTES; i += 4) {
        bool clear_a = a[i + 3] == 0, clear_b = b[i + 3] == 0;
        if (clear_a != clear_b || (!clear_a && memcmp(a + i, b + i, 4) != 0)) return false;
    }
    return true;
}

bool load_sd_font(const std::string &directory, sd_font *font, const std::string &stem) {
    // A missing file reads as empty, which the size check below refuses.
    font->pages[0] = read_binary_file(directory + "/" + stem + ".bin");
    font->pages[1] = read_binary_file(directory + "/" + stem + "_2.bin");
    // The exact size matters because glyph_of does no bounds check: a page is 256 glyphs of 7776
    // bytes, 1990656 in all.
    if (font->pages[0].size() != 256 * GLYPH_BYTES || font->pages[1].size() != 256 * GLYPH_BYTES) return false;
    static const uint8_t clear[GLYPH_BYTES] = {};
    font->canonical[0] = 0;
    for (int code = 1; code < 512; ++code) {
        const uint8_t *glyph = glyph_of(*font, code);
        font->canonical[code] = same_look(glyph, clear) ? 0 : static_cast<uint16_t>(code);
        // Comparing only with codes that stand for themselves makes each entry point straight at
        // the lowest lookalike, never through a chain. If 65 and 321 look the same, canonical[321]
        // becomes 65. The loop stops at the first hit and does not start for invisible glyphs.
        for (int earlier = 1; earlier < code && font->canonical[code] == code; ++earlier)
            if (font->canonical[earlier] == earlier && same_look(glyph, glyph_of(*font, earlier)))
                font->canonical[code] = static_cast<uint16_t>(earlier);
    }
    return true;
}

// Codes above 255 draw glyph code & 255 of page 1.
static uint16_t canonical_code(const sd_font &font, uint16_t code) {
    // Folds page bits 8-9 down to the two pages there are, keeping the index below 512: 0x341
    // becomes 256 | 65 = 321.
    return font.canonical[code > 255 ? 256 | (code & 255) : code];
}

void write_pattern_fonts(const std::string &directory) {
    struct page_file {
        const char *name;
        int width, height, page;
    } files[] = {{"font.bin", GLYPH_WIDTH, GLYPH_HEIGHT, 0},
                 {"font_2.bin", GLYPH_WIDTH, GLYPH_HEIGHT, 1},
                 {"font_hd.bin", HD_GLYPH_WIDTH, HD_GLYPH_HEIGHT, 0},
                 {"font_hd_2.bin", HD_GLYPH_WIDTH, HD_GLYPH_HEIGHT, 1}};
    for (const page_file &file : files) {
        std::vector<uint8_t> bytes(static_cast<size_t>(256) * file.width * file.height * 4, 0);
        for (int glyph = 0; glyph < 256; ++glyph) {
            for (int y = 0; y < file.height; ++y) {
                for (int x = 0; x < file.width; ++x) {
                    // The hash depends on page, glyph and block, not on the single pixel, so all
                    // 36 pixels of a block agree: (7, 13) and (11, 17) both fall in block (1, 2).
                    // The unsigned arithmetic wraps by design and gives the same fonts on every
                    // run.
                    uint32_t h = static_cast<uint32_t>((file.page * 256 + glyph) * 2654435761u) ^
                                 static_cast<uint32_t>((x / 6) * 40503u + (y / 6) * 9973u);
                    h ^= h >> 13;
                    h *= 0x5bd1e995u;
                    h ^= h >> 15;
                    uint8_t *p = &bytes[((static_cast<size_t>(glyph) * file.height + y) * file.width + x) * 4];
                    // A block is either opaque white or left at the zeroes of the buffer, fully
                    // transparent.
                    if (h & 1) p[0] = p[1] = p[2] = p[3] = 255;
                }
            }
        }
        std::ofstream(directory + "/" + file.name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// ------------------------------------------------------------- read-back
// A box matches a glyph when every pixel is the glyph composited over the
// test picture, as the HAL stand-in writes its PNG (±1 for rounding).
static bool box_shows(const rgb_picture &png, int left, int top, const uint8_t *glyph) {
    for (int r = 0; r < GLYPH_HEIGHT; ++r) {
        for (int c = 0; c < GLYPH_WIDTH; ++c) {
            const uint8_t *seen = &png.rgb[(static_cast<size_t>(top + r) * png.width + left + c) * 3];
            uint8_t background[3];
            hal_stub_test_picture_pixel(left + c, top + r, background);
            const uint8_t *g = glyph + (static_cast<size_t>(r) * GLYPH_WIDTH + c) * 4;
            unsigned alpha = g[3];
            for (int k = 0; k < 3; ++k) {
                // Adding 127 before the division rounds to nearest. Glyph 200 at alpha 128 over
                // background 100 gives (25600 + 12700 + 127) / 255 = 150, so 149 to 151 is
                // accepted.
                int expected = static_cast<int>((g[k] * alpha + background[k] * (255u - alpha) + 127u) / 255u);
                if (abs(expected - seen[k]) > 1) return false;
            }
        }
    }
    return true;
}

cell_map read_cells(const rgb_picture &png, const sd_font &font) {
    static const uint8_t clear[GLYPH_BYTES] = {};
    cell_map cells(MAP_CELLS, 0);
    for (int x = 0; x < SD_COLUMNS; ++x) {
        for (int y = 0; y < SD_ROWS; ++y) {
            // The last box starts at (1224, 756), so the picture must be at least 1260 x 810;
            // box_shows does not check its bounds.
            int left = X_OFFSET + x * GLYPH_WIDTH, top = Y_OFFSET + y * GLYPH_HEIGHT;
            uint16_t found = UNMATCHED;
            // A transparent glyph composites to the bare test picture, so this recognises an empty
            // cell, and spares it the search through the font.
            if (box_shows(png, left, top, clear)) found = 0;
            // Only canonical codes are tried, in rising order, so lookalikes read back as the same
            // code that compare derives from the drawn one.
            for (int code = 1; code < 512 && found == UNMATCHED; ++code)
                if (font.canonical[code] == code && box_shows(png, left, top, glyph_of(font, code)))
                    found = static_cast<uint16_t>(code);
            cells[x * MAP_ROWS + y] = found;
        }
    }
    return cells;
}

// Toasts take overlay rows 5-8, columns 0-19 (24 x 36 boxes from (0, 0)),
// which cover SD cells 0-8 of rows 3-5; they come and go with the fonts and
// the variant, so those cells are not compared.
bool under_toasts(int x, int y) { return x <= 8 && y >= 3 && y <= 5; }


comparison compare(const cell_map &read, const cell_map &drawn, const sd_font &font) {
    comparison result;
    result.mismatches = 0;
    for (int y = 0; y < SD_ROWS; ++y) {
        for (int x = 0; x < SD_COLUMNS; ++x) {
            if (under_toasts(x, y)) continue;
            // The drawn code is reduced to its canonical form because a picture cannot tell
            // lookalikes apart. The result is below 512, so an UNMATCHED cell always counts as a
            // mismatch.
            uint16_t want = canonical_code(font, drawn[x * MAP_ROWS + y]);
            uint16_t got = read[x * MAP_ROWS + y];
            if (want == got) continue;
            // Every mismatch is counted, but only the first six are described, to keep the message
            // short.
            if (++result.mismatches <= 6) {
                char line[96];
                snprintf(line, sizeof line, " (%d,%d) drawn %d read %d;", x, y, want, got == UNMATCHED ? -1 : got);
                result.first += line;
            }
        }
    }
    return result;
}


int last_matching_screen(const cell_map &read, const std::vector<cell_map> &screens, const sd_font &font,
                         comparison *best) {
    int last = -1;
    *best = comparison{};
    for (size_t i = 0; i < screens.size(); ++i) {
        comparison candidate = compare(read, screens[i], font);
        // With <= the later of two equally close screens wins. The initial 451 exceeds any real
        // count, so the first screen always replaces it; with no screens *best keeps that value
        // and -1 is returned.
        if (candidate.mismatches <= best->mismatches) *best = candidate;
        if (candidate.mismatches == 0) last = static_cast<int>(i);
    }
    return last;
}

// Anything but 0 counts, including UNMATCHED cells, so this needs no font.
int text_cells(const cell_map &read) {
    int count = 0;
    for (int x = 0; x < SD_COLUMNS; ++x)
        for (int y = 0; y < SD_ROWS; ++y)
            if (!under_toasts(x, y) && read[x * MAP_ROWS + y] != 0) ++count;
    return count;
}
