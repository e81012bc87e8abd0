// SPDX-License-Identifier: GPL-3.0-or-later
// Blending a sparse OSD picture into decoded 8-bit 4:2:0 video frames, the
// way it would look laid over the video in full resolution: each luma pixel
// blended with its OSD pixel, each chroma sample with the mean of the blends
// of the (up to) four pixels it covers. Only the pixels under the picture's
// spans are touched. Colours are limited-range Y'CbCr of the video's matrix.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/osd/osd_scale.h"

// Rows of the RGB to Y'CbCr matrix (limited range, offsets 16 and 128 aside)
// for R, G, B of 0-255.
struct osd_yuv_matrix {
    float y[3], u[3], v[3];
};
extern const osd_yuv_matrix OSD_YUV_BT601;
extern const osd_yuv_matrix OSD_YUV_BT709;
// The matrix a video of this colour-space tag (ffprobe's name, "" when
// untagged) is shown with: BT.709 when tagged so, BT.601 for the SD tags,
// and for untagged video what players assume, BT.709 from 1280 x 720 up.
const osd_yuv_matrix &osd_yuv_matrix_for(const char *color_space, int width, int height);

// A sparse picture made into blend tables: per pixel of its spans, what is
// kept of the video (255 - alpha) and what the OSD adds (times 255).
struct osd_yuv_overlay {
    struct span {
        int y, x0, x1;
        uint32_t at;  // index into the span's plane tables
    };
    int width = 0, height = 0;  // luma size
    std::vector<span> luma, chroma;
    std::vector<uint8_t> luma_keep, chroma_keep;
    std::vector<uint16_t> luma_add, u_add, v_add;
};
void osd_yuv_overlay_make(const osd_sparse_picture &picture, const osd_yuv_matrix &matrix, osd_yuv_overlay *out);

// Blends the overlay into a frame of its size: planes y, u, v of widths
// width and (width + 1) / 2, rows one after the other.
void osd_yuv_overlay_apply(const osd_yuv_overlay &overlay, uint8_t *y, uint8_t *u, uint8_t *v);
