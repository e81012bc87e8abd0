// SPDX-License-Identifier: GPL-3.0-or-later
// Greedy LZ77 with two candidate distances and the fixed Huffman codes of
// DEFLATE (RFC 1951, 3.2.6), in the zlib wrapper of RFC 1950, inside PNG's
// chunks (signature, IHDR, IDAT, IEND).
#include "desk/png_writer.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t MIN_MATCH = 3;
constexpr size_t MAX_MATCH = 258;
constexpr size_t MAX_DISTANCE = 32768;

struct code {
    uint32_t bits;   // written least significant bit first
    uint32_t count;  // number of bits
};

constexpr uint32_t reversed(uint32_t value, uint32_t count) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < count; ++i) out |= ((value >> i) & 1u) << (count - 1 - i);
    return out;
}

// Huffman codes are sent most significant bit first, hence reversed here.
constexpr code literal_code(uint32_t symbol) {
    if (symbol < 144) return {reversed(0x30 + symbol, 8), 8};
    if (symbol < 256) return {reversed(0x190 + symbol - 144, 9), 9};
    if (symbol < 280) return {reversed(symbol - 256, 7), 7};
    return {reversed(0xC0 + symbol - 280, 8), 8};
}

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr std::array<code, 256> make_literals() {
    std::array<code, 256> table{};
    for (uint32_t s = 0; s < 256; ++s) table[s] = literal_code(s);
    return table;
}

// Length code and its extra bits together, for every match length.
constexpr std::array<code, MAX_MATCH + 1> make_lengths() {
    std::array<code, MAX_MATCH + 1> table{};
    for (uint32_t length = MIN_MATCH; length <= MAX_MATCH; ++length) {
        int i = 28;
        while (LENGTH_BASE[i] > length) --i;
        code c = literal_code(257 + static_cast<uint32_t>(i));
        table[length] = {c.bits | (length - LENGTH_BASE[i]) << c.count, c.count + LENGTH_EXTRA[i]};
    }
    return table;
}

constexpr std::array<code, 256> LITERALS = make_literals();
constexpr std::array<code, MAX_MATCH + 1> LENGTHS = make_lengths();

code distance_code(uint32_t distance) {
    int i = 29;
    while (DISTANCE_BASE[i] > distance) --i;
    return {reversed(static_cast<uint32_t>(i), 5) | (distance - DISTANCE_BASE[i]) << 5, 5u + DISTANCE_EXTRA[i]};
}

// Bytes that a and b have in common from the start, at most limit. Most
// calls run the whole 258 bytes of a transparent stretch: 16 bytes a step.
size_t common_length(const uint8_t *a, const uint8_t *b, size_t limit) {
    size_t n = 0;
#if defined(__SSE2__)
    for (; n + 16 <= limit; n += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + n));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + n));
        unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (differ != 0) return n + static_cast<size_t>(std::countr_zero(differ));
    }
#endif
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
            break;
        }
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

struct bit_writer {
    uint8_t *out;
    uint64_t buffer = 0;
    uint32_t used = 0;

    // count + used stays below 64: every call is at most 31 bits.
    void put(uint32_t bits, uint32_t count) {
        buffer |= static_cast<uint64_t>(bits) << used;
        used += count;
        if (used >= 32) {
            for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(buffer >> (8 * i));
            buffer >>= 32;
            used -= 32;
        }
    }
    void finish() {
        while (used > 0) {
            *out++ = static_cast<uint8_t>(buffer);
            buffer >>= 8;
            used = used > 8 ? used - 8 : 0;
        }
    }
};

// Appends the zlib stream (header, one fixed-code DEFLATE block, Adler-32)
// of data: rows of row_bytes bytes, each a filter byte and pixel_bytes-byte
// pixels.
void deflate_scanlines(const uint8_t *data, size_t length, size_t row_bytes, size_t pixel_bytes,
                 std::vector<uint8_t> *out) {
    // At worst every byte is a 9-bit literal.
    size_t start = out->size();
    out->resize(start + 2 + length / 8 * 9 + 16 + 4);
    uint8_t *p = out->data() + start;
    *p++ = 0x78;  // DEFLATE, 32 KiB window
    *p++ = 0x01;  // no dictionary; header a multiple of 31

    const uint32_t near = static_cast<uint32_t>(pixel_bytes);
    const uint32_t above = row_bytes <= MAX_DISTANCE ? static_cast<uint32_t>(row_bytes) : 0;
    const code near_code = distance_code(near);
    const code above_code = above != 0 ? distance_code(above) : code{0, 0};

    bit_writer bits{p};
    bits.put(1, 1);  // the last block
    bits.put(1, 2);  // fixed Huffman codes
    size_t i = 0;
    while (i < length) {
        size_t limit = length - i < MAX_MATCH ? length - i : MAX_MATCH;
        size_t best = 0;
        const code *distance = nullptr;
        if (i >= near) {
            best = common_length(data + i, data + i - near, limit);
            distance = &near_code;
        }
        if (above != 0 && i >= above && best < limit) {
            size_t n = common_length(data + i, data + i - above, limit);
            if (n > best) {
                best = n;
                distance = &above_code;
            }
        }
        if (best >= MIN_MATCH) {
            const code &l = LENGTHS[best];
            bits.put(l.bits, l.count);
            bits.put(distance->bits, distance->count);
            i += best;
        } else {
            bits.put(LITERALS[data[i]].bits, LITERALS[data[i]].count);
            ++i;
        }
    }
    bits.put(literal_code(256).bits, literal_code(256).count);  // end of block
    bits.finish();
    p = bits.out;
    uint32_t adler = png_adler32(1, data, length);
    for (int k = 3; k >= 0; --k) *p++ = static_cast<uint8_t>(adler >> (8 * k));
    out->resize(static_cast<size_t>(p - out->data()));
}

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

void put32(std::vector<uint8_t> *out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Length, type, data and CRC; the data is already at the end of *out, after
// the 8 bytes reserved for length and type at start.
void close_chunk(std::vector<uint8_t> *out, size_t start, const char type[4]) {
    uint32_t length = static_cast<uint32_t>(out->size() - start - 8);
    for (int k = 0; k < 4; ++k) (*out)[start + k] = static_cast<uint8_t>(length >> (8 * (3 - k)));
    memcpy(out->data() + start + 4, type, 4);
    put32(out, png_crc32(0, out->data() + start + 4, length + 4));
}

}  // namespace

uint32_t png_crc32(uint32_t crc, const uint8_t *data, size_t length) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t png_adler32(uint32_t adler, const uint8_t *data, size_t length) {
    constexpr uint32_t MOD = 65521;
    constexpr size_t BLOCK = 32;
    constexpr size_t NMAX = 5552 / BLOCK * BLOCK;  // the sums of a run stay below 2^32
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (length > 0) {
        size_t run = length < NMAX ? length : NMAX;
        length -= run;
        // Over n whole blocks of 32 bytes, s2 gains 32 n times s1 at the
        // start, 32 times the byte sums of the blocks before each block,
        // and each block's bytes weighted 32 down to 1.
        const size_t blocks = run / BLOCK;
        uint64_t sums = 0, earlier = 0, weighted = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i w1 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25), w2 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
        const __m128i w3 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), w4 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
        __m128i v_sums = zero, v_earlier = zero, v_weighted = zero;
        for (size_t i = 0; i < blocks; ++i, data += BLOCK) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16));
            v_earlier = _mm_add_epi32(v_earlier, v_sums);
            v_sums = _mm_add_epi32(v_sums, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            __m128i w = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), w1),
                                      _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), w2));
            w = _mm_add_epi32(w, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), w3));
            w = _mm_add_epi32(w, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), w4));
            v_weighted = _mm_add_epi32(v_weighted, w);
        }
        alignas(16) uint32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[0]), v_sums);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[1]), v_earlier);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[2]), v_weighted);
        for (int k = 0; k < 4; ++k) {
            sums += lanes[0][k];
            earlier += lanes[1][k];
            weighted += lanes[2][k];
        }
#else
        for (size_t i = 0; i < blocks; ++i, data += BLOCK) {
            uint32_t sum = 0, weight = 0;
            for (size_t j = 0; j < BLOCK; ++j) {
                sum += data[j];
                weight += static_cast<uint32_t>(BLOCK - j) * data[j];
            }
            earlier += sums;
            sums += sum;
            weighted += weight;
        }
#endif
        s2 += BLOCK * blocks * s1 + BLOCK * earlier + weighted;
        s1 += sums;
        for (run -= blocks * BLOCK; run > 0; --run) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= MOD;
        s2 %= MOD;
    }
    return static_cast<uint32_t>(s2 << 16 | s1);
}

bool png_encode_scanlines(const uint8_t *scanlines, int width, int height, int channels, std::vector<uint8_t> *file) {
    if (scanlines == nullptr || file == nullptr || width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return false;
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file->assign(signature, signature + 8);
    size_t start = file->size();
    file->resize(start + 8);
    put32(file, static_cast<uint32_t>(width));
    put32(file, static_cast<uint32_t>(height));
    // 8 bits, RGB (2) or RGBA (6), deflate, filter set 0, not interlaced
    const uint8_t header_rest[5] = {8, static_cast<uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0};
    file->insert(file->end(), header_rest, header_rest + 5);
    close_chunk(file, start, "IHDR");
    start = file->size();
    file->resize(start + 8);
    deflate_scanlines(scanlines, (row + 1) * static_cast<size_t>(height), row + 1, static_cast<size_t>(channels), file);
    close_chunk(file, start, "IDAT");
    start = file->size();
    file->resize(start + 8);
    close_chunk(file, start, "IEND");
    return true;
}

bool png_encode_pixels(const uint8_t *pixels, int width, int height, int channels, std::vector<uint8_t> *scratch,
                       std::vector<uint8_t> *file) {
    if (pixels == nullptr || scratch == nullptr || width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        return false;
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
    scratch->resize((row + 1) * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        uint8_t *line = scratch->data() + (row + 1) * y;
        line[0] = 0;  // filter: none
        memcpy(line + 1, pixels + row * y, row);
    }
    return png_encode_scanlines(scratch->data(), width, height, channels, file);
}

bool png_encode_rgb(const uint8_t *rgb, int width, int height, std::vector<uint8_t> *file) {
    std::vector<uint8_t> scratch;
    return png_encode_pixels(rgb, width, height, 3, &scratch, file);
}

bool png_write_rgb(const char *path, const uint8_t *rgb, int width, int height) {
    std::vector<uint8_t> file;
    if (path == nullptr || !png_encode_rgb(rgb, width, height, &file)) return false;
    FILE *f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    if (fclose(f) != 0) ok = false;
    return ok;
}
