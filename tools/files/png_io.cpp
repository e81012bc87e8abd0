// SPDX-License-Identifier: GPL-3.0-or-later
// PNG reading through libpng's simplified interface: it converts every colour
// type to straight (not premultiplied) 8-bit RGBA, so sheets edited in any
// program read back as they look. Writing is our own: rendering frames is
// bound by PNG compression, and general compressors spend most of their time
// on the long transparent runs of an OSD frame (see png_deflate.h).
#include "tools/files/png_io.h"

#include <libdeflate.h>
#include <png.h>

#include <cstring>

#include "tools/files/png_deflate.h"
#include "tools/files/tool_files.h"

namespace {

void put32(std::vector<uint8_t> *out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Length, type, data and CRC; the data is already at the end of *out, after
// the 8 bytes reserved for length and type at start.
void close_chunk(std::vector<uint8_t> *out, size_t start, const char type[4]) {
    uint32_t length = static_cast<uint32_t>(out->size() - start - 8);
    for (int k = 0; k < 4; ++k) (*out)[start + k] = static_cast<uint8_t>(length >> (8 * (3 - k)));
    memcpy(out->data() + start + 4, type, 4);
    put32(out, libdeflate_crc32(0, out->data() + start + 4, length + 4));
}

}  // namespace

bool png_read_rgba(const std::string &path, rgba_image *image, std::string *error) {
    FILE *file = tool_fopen_input(path, error);
    if (file == nullptr) return false;
    png_image reader;
    memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    bool ok = false;
    if (!png_image_begin_read_from_stdio(&reader, file)) {
        *error = path + ": " + reader.message;
    } else if (reader.width == 0 || reader.height == 0 || reader.width > 16384 || reader.height > 16384) {
        // Glyph sheets are small; a picture this large is not one of ours.
        *error = path + ": picture of " + std::to_string(reader.width) + " x " + std::to_string(reader.height) +
                 " pixels is out of range";
        png_image_free(&reader);
    } else {
        reader.format = PNG_FORMAT_RGBA;
        image->width = static_cast<int>(reader.width);
        image->height = static_cast<int>(reader.height);
        image->pixels.assign(PNG_IMAGE_SIZE(reader), 0);
        ok = png_image_finish_read(&reader, nullptr, image->pixels.data(), 0, nullptr) != 0;
        if (!ok) {
            *error = path + ": " + reader.message;
            png_image_free(&reader);
        }
    }
    fclose(file);
    return ok;
}

bool png_encode_rgba(const rgba_image &image, std::vector<uint8_t> *scratch, std::vector<uint8_t> *out) {
    const size_t row = static_cast<size_t>(image.width) * 4;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != row * static_cast<size_t>(image.height))
        return false;
    scratch->resize((row + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        uint8_t *line = scratch->data() + (row + 1) * static_cast<size_t>(y);
        line[0] = 0;
        memcpy(line + 1, image.pixels.data() + row * static_cast<size_t>(y), row);
    }
    return png_encode_rgba_scanlines(scratch->data(), image.width, image.height, out);
}

bool png_encode_rgba_scanlines(const uint8_t *scanlines, int width, int height, std::vector<uint8_t> *out) {
    if (width <= 0 || height <= 0) return false;
    const size_t row = static_cast<size_t>(width) * 4;
    // Scanlines with filter 0: the encoder's two match distances already do
    // what the Sub and Up filters would, without their arithmetic.
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out->assign(signature, signature + 8);
    size_t start = out->size();
    out->resize(start + 8);
    put32(out, static_cast<uint32_t>(width));
    put32(out, static_cast<uint32_t>(height));
    const uint8_t header_rest[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, filter set 0, not interlaced
    out->insert(out->end(), header_rest, header_rest + 5);
    close_chunk(out, start, "IHDR");
    start = out->size();
    out->resize(start + 8);
    png_deflate(scanlines, (row + 1) * static_cast<size_t>(height), row + 1, 4, out);
    close_chunk(out, start, "IDAT");
    start = out->size();
    out->resize(start + 8);
    close_chunk(out, start, "IEND");
    return true;
}

bool png_write_bytes(const std::string &path, const std::vector<uint8_t> &png, std::string *error) {
    return tool_write_file(path, png.data(), png.size(), error);
}

bool png_write_rgba(const std::string &path, const rgba_image &image, std::string *error) {
    // Frames are written by several threads, each keeping its buffers.
    thread_local std::vector<uint8_t> scratch, encoded;
    if (!png_encode_rgba(image, &scratch, &encoded)) {
        *error = path + ": picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 " pixels does not hold its " + std::to_string(image.pixels.size()) + " bytes";
        return false;
    }
    return tool_write_file(path, encoded.data(), encoded.size(), error);
}
