// PNG through libpng's simplified interface: it converts every colour type
// to straight (not premultiplied) 8-bit RGBA, so sheets edited in any program
// read back as they look.
#include "png_io.h"

#include <png.h>

#include <cstring>

bool png_read_rgba(const std::string &path, rgba_image *image, std::string *error) {
    png_image reader;
    memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&reader, path.c_str())) {
        *error = path + ": " + reader.message;
        return false;
    }
    reader.format = PNG_FORMAT_RGBA;
    // Glyph sheets are small; a picture this large is not one of ours.
    if (reader.width == 0 || reader.height == 0 || reader.width > 16384 || reader.height > 16384) {
        *error = path + ": picture of " + std::to_string(reader.width) + " x " + std::to_string(reader.height) +
                 " pixels is out of range";
        png_image_free(&reader);
        return false;
    }
    image->width = static_cast<int>(reader.width);
    image->height = static_cast<int>(reader.height);
    image->pixels.assign(PNG_IMAGE_SIZE(reader), 0);
    if (!png_image_finish_read(&reader, nullptr, image->pixels.data(), 0, nullptr)) {
        *error = path + ": " + reader.message;
        png_image_free(&reader);
        return false;
    }
    return true;
}

bool png_write_rgba(const std::string &path, const rgba_image &image, std::string *error) {
    png_image writer;
    memset(&writer, 0, sizeof writer);
    writer.version = PNG_IMAGE_VERSION;
    writer.width = static_cast<png_uint_32>(image.width);
    writer.height = static_cast<png_uint_32>(image.height);
    writer.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&writer, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        *error = path + ": " + writer.message;
        png_image_free(&writer);
        return false;
    }
    return true;
}
