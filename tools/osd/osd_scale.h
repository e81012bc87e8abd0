// SPDX-License-Identifier: GPL-3.0-or-later
// The goggles' 1440 x 810 OSD plane drawn at another picture size: the 16:9
// plane fitted into the picture (centred, never stretched), resampled with a
// Catmull-Rom filter on premultiplied colour (widened when shrinking), and
// computed only around the cells that hold a glyph: the rest of the picture
// is transparent, exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sizes that --size takes: even (4:2:0 video), from a quarter of the plane
// to 8K.
constexpr int OSD_SIZE_MIN_WIDTH = 320, OSD_SIZE_MIN_HEIGHT = 180;
constexpr int OSD_SIZE_MAX_WIDTH = 7680, OSD_SIZE_MAX_HEIGHT = 4320;

// Parses "WxH" (also "W:H"); false with a reason in *error.
bool osd_parse_size(const std::string &text, int *width, int *height, std::string *error);

// Where the plane lands in a picture: the largest 16:9 rectangle that fits,
// centred on even pixels.
struct osd_placement {
    int width, height;  // the picture
    int x, y, w, h;     // the plane in it
};
osd_placement osd_placement_for(int width, int height);

// A source rectangle of the plane: [x0, x1) x [y0, y1).
struct osd_box {
    int x0, y0, x1, y1;
};

// The filter taps of one picture row or column: source pixels first ..
// first + count - 1, their weights from `at` of the axis' weights.
struct osd_taps {
    int first, count;
    uint32_t at;
};
struct osd_axis {
    int offset = 0;               // where the plane starts in the picture
    std::vector<osd_taps> taps;   // per pixel of the plane's length in the picture
    std::vector<float> weights;   // summing to 1 per pixel
    std::vector<int> reach_low;   // per pixel: first and last source pixel of
    std::vector<int> reach_high;  // the filter's whole support, ascending
};

// The weights of one picture size, made once and shared by every thread.
struct osd_scaler {
    osd_placement place{};
    osd_axis x, y;
};
// False (and *error) for a size outside the limits above.
bool osd_scaler_init(osd_scaler *scaler, int width, int height, std::string *error);

// A picture that is transparent outside its spans: each span a run of
// premultiplied RGBA pixels (colour at most its alpha) of one row, spans
// ordered by row, then column, never overlapping.
struct osd_sparse_picture {
    struct span {
        int y, x0, x1;
        uint32_t at;  // byte offset in pixels
    };
    int width = 0, height = 0;
    std::vector<span> spans;
    std::vector<uint8_t> pixels;
};

// Resamples the plane's framebuffer (B, G, R, 255 - alpha per pixel, as the
// renderer draws it) into *out at the scaler's size. Only the picture pixels
// whose filter reaches into one of boxes (the glyph boxes drawn; anything
// drawn outside them is not looked at) are computed.
void osd_scale_boxes(const osd_scaler &scaler, const uint8_t *framebuffer, const std::vector<osd_box> &boxes,
                     osd_sparse_picture *out);

// The sparse picture as straight-alpha RGBA rows (R, G, B, A) of its width,
// rows first_row .. first_row + rows - 1 into dst (stride bytes a row),
// transparent black outside the spans. Over an opaque background colour
// when background is not null.
void osd_sparse_to_rgba(const osd_sparse_picture &picture, int first_row, int rows, uint8_t *dst, size_t stride,
                        const uint8_t *background);
