// SPDX-License-Identifier: GPL-3.0-or-later
// The tools' own PNG encoder against libpng with its default settings
// (compression level, filters, strategy: none set), one thread, on a picture
// read from a PNG file, such as a frame that varnel-osd rendered. Both encode
// into memory; each is timed with the monotonic clock over whole encodes.
//
//   build/host/bench/png_bench FRAME.png [REPETITIONS]
//
// Prints for each encoder the median and fastest time of one encode and the
// size of its file, then the ratios.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/monotonic.h"
#include "tools/files/png_io.h"

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

// libpng as an application that sets nothing but the picture would use it.
bool libpng_default_encode(const rgba_image &image, std::vector<uint8_t> *out) {
    out->clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct timing {
    double median_ms, fastest_ms;
    size_t bytes;
};

template <typename F>
timing time_encodes(int repetitions, std::vector<uint8_t> *out, F encode) {
    std::vector<int64_t> ns;
    for (int i = 0; i < repetitions; ++i) {
        const timespec start = monotonic_now();
        if (!encode()) {
            fprintf(stderr, "png_bench: an encode failed\n");
            exit(1);
        }
        ns.push_back(timespec_diff_ns(monotonic_now(), start));
    }
    std::sort(ns.begin(), ns.end());
    return {static_cast<double>(ns[ns.size() / 2]) / 1e6, static_cast<double>(ns.front()) / 1e6, out->size()};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
        fprintf(argc < 2 ? stderr : stdout,
                "usage: %s FRAME.png [REPETITIONS]\n"
                "Times the tools' PNG encoder against libpng's defaults on the picture in FRAME.png\n"
                "(one thread, into memory; default 30 repetitions each).\n",
                argv[0]);
        return argc < 2 ? 2 : 0;
    }
    int repetitions = argc == 3 ? atoi(argv[2]) : 30;
    if (repetitions < 1) {
        fprintf(stderr, "%s: repetitions must be a positive number\n", argv[0]);
        return 2;
    }
    rgba_image image;
    std::string error;
    if (!png_read_rgba(argv[1], &image, &error)) {
        fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::vector<uint8_t> scratch, own_file, libpng_file;
    // One encode of each first: buffers grown, pages touched.
    png_encode_rgba(image, &scratch, &own_file);
    libpng_default_encode(image, &libpng_file);
    timing own = time_encodes(repetitions, &own_file, [&] { return png_encode_rgba(image, &scratch, &own_file); });
    timing lib = time_encodes(repetitions, &libpng_file, [&] { return libpng_default_encode(image, &libpng_file); });

    printf("%s: %d x %d RGBA, %d encodes each\n", argv[1], image.width, image.height, repetitions);
    printf("  tools' encoder     median %8.2f ms  fastest %8.2f ms  %9zu bytes\n", own.median_ms, own.fastest_ms,
           own.bytes);
    printf("  libpng, defaults   median %8.2f ms  fastest %8.2f ms  %9zu bytes\n", lib.median_ms, lib.fastest_ms,
           lib.bytes);
    printf("  libpng / tools' time %.1f, tools' / libpng size %.2f\n", lib.median_ms / own.median_ms,
           static_cast<double>(own.bytes) / static_cast<double>(lib.bytes));
    return 0;
}
