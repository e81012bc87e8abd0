// SPDX-License-Identifier: GPL-3.0-or-later
// PNG by hand: signature, IHDR, one zlib-compressed IDAT of filter-0 rows, IEND.
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Turns RGB pixels into a complete PNG in memory, which the path variant then saves to disk. Rows
// are copied into PNG's filtered layout, deflated in one call and wrapped into chunks by the
// helpers here. Integers go out most significant byte first, as PNG requires.
void put_be32(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 24));
    out->push_back(static_cast<uint8_t>(v >> 16));
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t> *out, const char type[4], const uint8_t *data, size_t size) {
    put_be32(out, static_cast<uint32_t>(size));
    // The CRC covers type and data but not the length, so the start is noted after the length. It
    // is an index because inserting may reallocate the vector.
    size_t type_at = out->size();
    out->insert(out->end(), type, type + 4);
    if (size > 0) out->insert(out->end(), data, data + size);
    uLong crc = crc32(0L, out->data() + type_at, static_cast<uInt>(4 + size));
    put_be32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool png_encode_rgb(const uint8_t *rgb, int width, int height, int level, std::vector<uint8_t> *file) {
    if (rgb == nullptr || width <= 0 || height <= 0 || file == nullptr) return false;
    size_t row = static_cast<size_t>(width) * 3;
    // One extra byte per row holds the filter type: a 2 x 2 picture takes (6 + 1) * 2 = 14 bytes.
    std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t *dst = raw.data() + (row + 1) * static_cast<size_t>(y);
        dst[0] = 0;  // filter: none
        const uint8_t *src = rgb + row * static_cast<size_t>(y);
        std::copy(src, src + row, dst + 1);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    // compress2 replaces packed_size with the real length, so IDAT uses that and not
    // packed.size(). A failure returns before *file is touched.
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) return false;

    *file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_be32(&header, static_cast<uint32_t>(width));
    put_be32(&header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter 0, no interlace
    put_chunk(file, "IHDR", header.data(), header.size());
    put_chunk(file, "IDAT", packed.data(), packed_size);
    put_chunk(file, "IEND", nullptr, 0);
    return true;
}

bool png_write_rgb(const char *path, const uint8_t *rgb, int width, int height) {
    std::vector<uint8_t> file;
    if (path == nullptr || !png_encode_rgb(rgb, width, height, 6, &file)) return false;
    FILE *f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    // Buffered bytes may reach the disk only at fclose, so its failure counts too.
    if (fclose(f) != 0) ok = false;
    return ok;
}
