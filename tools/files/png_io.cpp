// SPDX-License-Identifier: GPL-3.0-or-later
// PNG reading through libpng's simplified interface: it converts every colour
// type to straight (not premultiplied) 8-bit RGBA, so sheets edited in any
// program read back as they look. Writing is the project's one PNG writer
// (common/png_writer.h), made for the long transparent runs of OSD frames.
#include "tools/files/png_io.h"

#include <png.h>

#include <cstring>

#include "desk/png_writer.h"
#include "tools/files/tool_files.h"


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
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) return false;
    return png_encode_pixels(image.pixels.data(), image.width, image.height, 4, scratch, out);
}

bool png_encode_rgba_scanlines(const uint8_t *scanlines, int width, int height, std::vector<uint8_t> *out) {
    return png_encode_scanlines(scanlines, width, height, 4, out);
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
