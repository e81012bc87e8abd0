// SPDX-License-Identifier: GPL-3.0-or-later
// Blend tables of a sparse OSD picture, and their blend into 4:2:0 frames.
#include "tools/osd/osd_composite.h"

#include <algorithm>
#include <cstring>

namespace {

// Limited range: luma 16-235 (219 steps), chroma 16-240 around 128 (224).
constexpr osd_yuv_matrix matrix_of(double kr, double kb) {
    // Green takes what red and blue leave, so the weights sum to 1: white gets the full 219 luma
    // steps, and the chroma rows sum to zero, which leaves greys without colour.
    const double kg = 1 - kr - kb;
    const double ys = 219.0 / 255, cs = 224.0 / 255;
    const double cb = 2 * (1 - kb), cr = 2 * (1 - kr);
    return {{float(kr * ys), float(kg * ys), float(kb * ys)},
            {float(-kr / cb * cs), float(-kg / cb * cs), float(0.5 * cs)},
            {float(0.5 * cs), float(-kg / cr * cs), float(-kb / cr * cs)}};
}

// round(x / 255) for x up to 65535, without a division.
inline unsigned divide_255(unsigned x) {
    // Adding 128 rounds to nearest, and x >> 8 corrects for dividing by 256 instead of 255: 382
    // gives 1, 383 gives 2.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// What a premultiplied pixel adds to one plane, times 255, rounded.
inline uint16_t contribution(const float k[3], const uint8_t *p, float offset) {
    // The colour is already multiplied by alpha, so the offset must be too. Opaque white in luma
    // gives 16 * 255 + 255 * 219 = 59925, which is 235 * 255. The clamp keeps rounding errors and
    // odd colours inside what uint16_t can hold.
    if (p[3] == 0) return 0;
    const float v = offset * p[3] + 255 * (k[0] * p[0] + k[1] * p[1] + k[2] * p[2]);
    return static_cast<uint16_t>(std::min(std::max(v, 0.0f), 65025.0f) + 0.5f);
}

}  // namespace

const osd_yuv_matrix OSD_YUV_BT601 = matrix_of(0.299, 0.114);
const osd_yuv_matrix OSD_YUV_BT709 = matrix_of(0.2126, 0.0722);

const osd_yuv_matrix &osd_yuv_matrix_for(const char *color_space, int width, int height) {
    // A tag that is neither this nor one of the SD names falls through to the size rule, just as
    // an empty one does.
    if (strcmp(color_space, "bt709") == 0) return OSD_YUV_BT709;
    for (const char *sd : {"smpte170m", "bt470bg", "fcc", "smpte240m"})
        if (strcmp(color_space, sd) == 0) return OSD_YUV_BT601;
    // Either dimension is enough: 960 x 720 takes BT.709, 720 x 576 takes BT.601.
    return width >= 1280 || height >= 720 ? OSD_YUV_BT709 : OSD_YUV_BT601;
}

// Builds the luma tables span by span, then the chroma tables one chroma row at a time. The tables
// are cleared, not replaced, so an overlay that is reused keeps its memory. The picture's spans
// must come ordered by row, since the chroma pass gathers only neighbouring spans.
void osd_yuv_overlay_make(const osd_sparse_picture &picture, const osd_yuv_matrix &m, osd_yuv_overlay *out) {
    out->width = picture.width;
    out->height = picture.height;
    out->luma.clear();
    out->chroma.clear();
    out->luma_keep.clear();
    out->luma_add.clear();
    out->chroma_keep.clear();
    out->u_add.clear();
    out->v_add.clear();
    for (const osd_sparse_picture::span &s : picture.spans) {
        // The table size before the pixels are pushed is the index of the span's first entry; x1
        // is exclusive.
        out->luma.push_back({s.y, s.x0, s.x1, static_cast<uint32_t>(out->luma_keep.size())});
        const uint8_t *p = &picture.pixels[s.at];
        for (int x = s.x0; x < s.x1; ++x, p += 4) {
            out->luma_keep.push_back(static_cast<uint8_t>(255 - p[3]));
            out->luma_add.push_back(contribution(m.y, p, 16));
        }
    }
    // Chroma row c covers luma rows 2c and 2c + 1: their spans, in chroma
    // columns, joined; the sums of the pixels under each sample.
    const int chroma_width = (picture.width + 1) / 2;
    // One sum per chroma column of a whole row, reused for each row. Four contributions can reach
    // 260100, so 16 bits would not hold them.
    std::vector<uint32_t> sum_alpha(static_cast<size_t>(chroma_width)), sum_u(sum_alpha.size()), sum_v(sum_alpha.size());
    std::vector<uint8_t> covered(sum_alpha.size());
    struct run {
        int x0, x1;
    };
    std::vector<run> runs;
    const auto &spans = picture.spans;
    for (size_t i = 0; i < spans.size();) {
        const int c = spans[i].y / 2;
        size_t end = i;
        while (end < spans.size() && spans[end].y / 2 == c) ++end;
        runs.clear();
        // The start rounds down and the end up, so a half-covered sample is included: luma columns
        // 3 to 5 (x0 3, x1 6) become chroma 1 to 2 (x0 1, x1 3).
        for (size_t k = i; k < end; ++k) runs.push_back({spans[k].x0 / 2, (spans[k].x1 + 1) / 2});
        // The spans of the upper luma row come before those of the lower one, so their columns are
        // not in order until sorted.
        std::sort(runs.begin(), runs.end(), [](const run &a, const run &b) { return a.x0 < b.x0; });
        // Joins in place; the write position never passes the read position. Runs that overlap or
        // touch become one: 1-3, 3-5, 8-9 give 1-5 and 8-9. Left apart, overlapping runs would
        // make the apply step blend the same samples twice.
        size_t joined = 0;
        for (const run &r : runs) {
            if (joined > 0 && r.x0 <= runs[joined - 1].x1)
                runs[joined - 1].x1 = std::max(runs[joined - 1].x1, r.x1);
            else
                runs[joined++] = r;
        }
        runs.resize(joined);
        // Clears only the samples this row uses, as earlier rows left their sums there. The end is
        // formed by pointer arithmetic because x1 may equal the vector's size, which must not be
        // indexed.
        for (const run &r : runs) {
            std::fill(&sum_alpha[r.x0], &sum_alpha[r.x0] + (r.x1 - r.x0), 0);
            std::fill(&sum_u[r.x0], &sum_u[r.x0] + (r.x1 - r.x0), 0);
            std::fill(&sum_v[r.x0], &sum_v[r.x0] + (r.x1 - r.x0), 0);
        }
        // Pixels outside the spans add nothing, so they count as transparent in the mean.
        for (size_t k = i; k < end; ++k) {
            const uint8_t *p = &picture.pixels[spans[k].at];
            for (int x = spans[k].x0; x < spans[k].x1; ++x, p += 4) {
                const size_t at = static_cast<size_t>(x / 2);
                sum_alpha[at] += p[3];
                sum_u[at] += contribution(m.u, p, 128);
                sum_v[at] += contribution(m.v, p, 128);
            }
        }
        // Pixels a sample covers inside the frame: 4, fewer on an odd last column or row.
        const int rows = std::min(2, picture.height - 2 * c);
        for (const run &r : runs) {
            out->chroma.push_back({c, r.x0, r.x1, static_cast<uint32_t>(out->chroma_keep.size())});
            for (int x = r.x0; x < r.x1; ++x) {
                const unsigned n = static_cast<unsigned>(std::min(2, picture.width - 2 * x) * rows);
                const size_t at = static_cast<size_t>(x);
                // The mean of 255 - alpha over n pixels, rounded. One opaque pixel of four gives
                // (1020 - 255 + 2) / 4 = 191, so about three quarters of the video's colour stays.
                out->chroma_keep.push_back(static_cast<uint8_t>((255 * n - sum_alpha[at] + n / 2) / n));
                out->u_add.push_back(static_cast<uint16_t>((sum_u[at] + n / 2) / n));
                out->v_add.push_back(static_cast<uint16_t>((sum_v[at] + n / 2) / n));
            }
        }
        i = end;
    }
}

// The frame must have the overlay's width and height, as the strides come from the overlay and
// nothing is checked against the planes.
void osd_yuv_overlay_apply(const osd_yuv_overlay &o, uint8_t *y, uint8_t *u, uint8_t *v) {
    const size_t luma_stride = static_cast<size_t>(o.width);
    for (const osd_yuv_overlay::span &s : o.luma) {
        uint8_t *d = y + luma_stride * static_cast<size_t>(s.y) + static_cast<size_t>(s.x0);
        const uint8_t *keep = &o.luma_keep[s.at];
        const uint16_t *add = &o.luma_add[s.at];
        const int n = s.x1 - s.x0;
        // Black at alpha 128 over luma 100 is 100 * 127 + 2048 = 14748, which gives 58. Where the
        // OSD is transparent, keep is 255 and add 0, so the video's value comes back unchanged.
        for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(divide_255(d[i] * keep[i] + add[i]));
    }
    const size_t chroma_stride = static_cast<size_t>((o.width + 1) / 2);
    for (const osd_yuv_overlay::span &s : o.chroma) {
        // Both chroma planes have the same layout, so one offset and one keep table serve U and V.
        const size_t row = chroma_stride * static_cast<size_t>(s.y) + static_cast<size_t>(s.x0);
        uint8_t *du = u + row, *dv = v + row;
        const uint8_t *keep = &o.chroma_keep[s.at];
        const uint16_t *au = &o.u_add[s.at], *av = &o.v_add[s.at];
        const int n = s.x1 - s.x0;
        for (int i = 0; i < n; ++i) {
            du[i] = static_cast<uint8_t>(divide_255(du[i] * keep[i] + au[i]));
            dv[i] = static_cast<uint8_t>(divide_255(dv[i] * keep[i] + av[i]));
        }
    }
}
