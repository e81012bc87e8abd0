// SPDX-License-Identifier: GPL-3.0-or-later
// Greedy LZ77 with two candidate distances and the fixed Huffman codes of
// DEFLATE (RFC 1951, 3.2.6), in the zlib wrapper of RFC 1950.
#include "tools/files/png_deflate.h"

#include <libdeflate.h>

#include <array>
#include <bit>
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

}  // namespace

void png_deflate(const uint8_t *data, size_t length, size_t row_bytes, size_t pixel_bytes,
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
    uint32_t adler = libdeflate_adler32(1, data, length);
    for (int k = 3; k >= 0; --k) *p++ = static_cast<uint8_t>(adler >> (8 * k));
    out->resize(static_cast<size_t>(p - out->data()));
}
