// SPDX-License-Identifier: GPL-3.0-or-later
// Resampling the OSD plane to a picture size, around the drawn cells only.
#include "tools/osd/osd_scale.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/vendor_hal.h"

bool osd_parse_size(const std::string &text, int *width, int *height, std::string *error) {
    const char *p = text.c_str();
    char *end = nullptr;
    errno = 0;
    long w = strtol(p, &end, 10);
    bool ok = end != p && (*end == 'x' || *end == 'X' || *end == ':') && errno == 0;
    long h = 0;
    if (ok) {
        const char *q = end + 1;
        h = strtol(q, &end, 10);
        ok = end != q && *end == '\0' && errno == 0;
    }
    if (!ok) {
        *error = "--size takes WIDTHxHEIGHT in pixels, such as 1920x1080, not \"" + text + "\"";
        return false;
    }
    if (w < OSD_SIZE_MIN_WIDTH || w > OSD_SIZE_MAX_WIDTH || h < OSD_SIZE_MIN_HEIGHT || h > OSD_SIZE_MAX_HEIGHT ||
        w % 2 != 0 || h % 2 != 0) {
        *error = "--size " + text + ": width and height must be even, from " + std::to_string(OSD_SIZE_MIN_WIDTH) +
                 "x" + std::to_string(OSD_SIZE_MIN_HEIGHT) + " to " + std::to_string(OSD_SIZE_MAX_WIDTH) + "x" +
                 std::to_string(OSD_SIZE_MAX_HEIGHT);
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

osd_placement osd_placement_for(int width, int height) {
    osd_placement p{width, height, 0, 0, width, height};
    const long long wide = static_cast<long long>(width) * FRAMEBUFFER_HEIGHT;
    const long long tall = static_cast<long long>(height) * FRAMEBUFFER_WIDTH;
    if (wide > tall) {  // wider than 16:9: bars left and right
        p.w = static_cast<int>((tall + FRAMEBUFFER_HEIGHT / 2) / FRAMEBUFFER_HEIGHT);
        p.x = (width - p.w) / 2 & ~1;
    } else if (wide < tall) {  // taller: bars above and below
        p.h = static_cast<int>((wide + FRAMEBUFFER_WIDTH / 2) / FRAMEBUFFER_WIDTH);
        p.y = (height - p.h) / 2 & ~1;
    }
    return p;
}

namespace {

float catmull_rom(float x) {
    x = std::fabs(x);
    if (x < 1) return (1.5f * x - 2.5f) * x * x + 1;
    if (x < 2) return ((-0.5f * x + 2.5f) * x - 4) * x + 2;
    return 0;
}

// The taps of each of length picture pixels over source pixels 0 ..
// source - 1. Pixel centres line up: picture pixel X sits at source
// position (X + 0.5) * source / length - 0.5. Shrinking stretches the filter
// by the ratio, so that every source pixel counts.
void make_axis(osd_axis *axis, int offset, int length, int source) {
    const double ratio = static_cast<double>(source) / length;
    const double stretch = std::max(1.0, ratio);
    const double support = 2 * stretch;
    axis->offset = offset;
    axis->taps.assign(static_cast<size_t>(length), {});
    axis->weights.clear();
    axis->reach_low.assign(static_cast<size_t>(length), 0);
    axis->reach_high.assign(static_cast<size_t>(length), 0);
    std::vector<float> w;
    for (int X = 0; X < length; ++X) {
        const double centre = (X + 0.5) * ratio - 0.5;
        int low = static_cast<int>(std::ceil(centre - support));
        int high = static_cast<int>(std::floor(centre + support));
        low = std::max(low, 0);
        high = std::min(high, source - 1);
        w.clear();
        double sum = 0;
        for (int k = low; k <= high; ++k) {
            float v = catmull_rom(static_cast<float>((k - centre) / stretch));
            w.push_back(v);
            sum += v;
        }
        // Taps of no weight at either end are not read (an exact scale of 1
        // keeps one tap a pixel, so the plane's own size is a plain copy).
        size_t first = 0, last = w.size();
        while (first < last && w[first] == 0) ++first;
        while (last > first && w[last - 1] == 0) --last;
        osd_taps &t = axis->taps[static_cast<size_t>(X)];
        t.first = low + static_cast<int>(first);
        t.count = static_cast<int>(last - first);
        t.at = static_cast<uint32_t>(axis->weights.size());
        for (size_t k = first; k < last; ++k) axis->weights.push_back(static_cast<float>(w[k] / sum));
        axis->reach_low[static_cast<size_t>(X)] = low;
        axis->reach_high[static_cast<size_t>(X)] = high;
    }
}

// The picture pixels (of the plane's length) whose filter reaches into
// source pixels [b0, b1): [*low, *high).
void reach(const osd_axis &axis, int b0, int b1, int *low, int *high) {
    *low = static_cast<int>(std::lower_bound(axis.reach_high.begin(), axis.reach_high.end(), b0) - axis.reach_high.begin());
    *high = static_cast<int>(std::lower_bound(axis.reach_low.begin(), axis.reach_low.end(), b1) - axis.reach_low.begin());
}

struct interval {
    int x0, x1;
};

// Sorts and joins touching or overlapping intervals in place.
void merge(std::vector<interval> *list) {
    std::sort(list->begin(), list->end(), [](const interval &a, const interval &b) { return a.x0 < b.x0; });
    size_t out = 0;
    for (const interval &i : *list) {
        if (out > 0 && i.x0 <= (*list)[out - 1].x1)
            (*list)[out - 1].x1 = std::max((*list)[out - 1].x1, i.x1);
        else
            (*list)[out++] = i;
    }
    list->resize(out);
}

uint8_t to_byte(float v, float high) {
    v = std::min(std::max(v, 0.0f), high);
    return static_cast<uint8_t>(v + 0.5f);
}

// A band of picture rows that the same grid row of boxes reaches: its
// columns, and the source rows its filter reads.
struct band {
    int y0, y1;
    std::vector<interval> runs;
    int s0, s1;
};

// Working space of one thread, kept between pictures.
struct scale_scratch {
    std::vector<float> premultiplied;  // one source row: R, G, B times alpha, and alpha
    std::vector<float> rows;           // a ring of source rows filtered across, 4 floats a picture column
    std::vector<int> held;             // the source row in each ring row, -1 none
    std::vector<interval> runs;
    std::vector<band> bands;
};

// Source row r filtered across into ring row `into`, at the picture columns
// of every band that reads it: the first of the two separable passes.
void filter_across(const osd_scaler &s, const uint8_t *framebuffer, const std::vector<band> &bands, int r,
                   scale_scratch *k, float *into) {
    k->runs.clear();
    for (const band &b : bands)
        if (b.s0 <= r && r <= b.s1) k->runs.insert(k->runs.end(), b.runs.begin(), b.runs.end());
    merge(&k->runs);
    if (k->runs.empty()) return;
    const osd_taps &left = s.x.taps[static_cast<size_t>(k->runs.front().x0)];
    const osd_taps &right = s.x.taps[static_cast<size_t>(k->runs.back().x1 - 1)];
    const int c0 = left.first, c1 = std::max(right.first + right.count, c0);
    const uint8_t *line = framebuffer + static_cast<size_t>(r) * FRAMEBUFFER_STRIDE;
    float *pm = k->premultiplied.data();
    for (int c = c0; c < c1; ++c) {
        const uint8_t *p = line + c * 4;
        const float a = static_cast<float>(255u - p[3]);
        pm[c * 4 + 0] = a * p[2];
        pm[c * 4 + 1] = a * p[1];
        pm[c * 4 + 2] = a * p[0];
        pm[c * 4 + 3] = a;
    }
    for (const interval &i : k->runs)
        for (int X = i.x0; X < i.x1; ++X) {
            const osd_taps &t = s.x.taps[static_cast<size_t>(X)];
            const float *w = &s.x.weights[t.at];
            const float *src = pm + t.first * 4;
            float acc[4] = {0, 0, 0, 0};
            for (int n = 0; n < t.count; ++n, src += 4)
                for (int q = 0; q < 4; ++q) acc[q] += w[n] * src[q];
            memcpy(into + X * 4, acc, sizeof acc);
        }
}

}  // namespace

bool osd_scaler_init(osd_scaler *scaler, int width, int height, std::string *error) {
    if (width < OSD_SIZE_MIN_WIDTH || width > OSD_SIZE_MAX_WIDTH || height < OSD_SIZE_MIN_HEIGHT ||
        height > OSD_SIZE_MAX_HEIGHT) {
        *error = std::to_string(width) + "x" + std::to_string(height) + ", outside the sizes the OSD is drawn at (" +
                 std::to_string(OSD_SIZE_MIN_WIDTH) + "x" + std::to_string(OSD_SIZE_MIN_HEIGHT) + " to " +
                 std::to_string(OSD_SIZE_MAX_WIDTH) + "x" + std::to_string(OSD_SIZE_MAX_HEIGHT) + ")";
        return false;
    }
    scaler->place = osd_placement_for(width, height);
    make_axis(&scaler->x, scaler->place.x, scaler->place.w, FRAMEBUFFER_WIDTH);
    make_axis(&scaler->y, scaler->place.y, scaler->place.h, FRAMEBUFFER_HEIGHT);
    return true;
}

void osd_scale_boxes(const osd_scaler &s, const uint8_t *framebuffer, const std::vector<osd_box> &boxes,
                     osd_sparse_picture *out) {
    thread_local scale_scratch k;
    out->width = s.place.width;
    out->height = s.place.height;
    out->spans.clear();
    out->pixels.clear();
    // Boxes of one grid row share their rows in the picture: one band each,
    // with its runs of columns.
    std::vector<band> &bands = k.bands;
    bands.clear();
    for (const osd_box &b : boxes) {
        int y0, y1, x0, x1;
        reach(s.y, b.y0, b.y1, &y0, &y1);
        reach(s.x, b.x0, b.x1, &x0, &x1);
        if (y0 >= y1 || x0 >= x1) continue;
        auto same = std::find_if(bands.begin(), bands.end(), [&](const band &g) { return g.y0 == y0 && g.y1 == y1; });
        if (same == bands.end()) same = bands.insert(bands.end(), band{y0, y1, {}, 0, 0});
        same->runs.push_back({x0, x1});
    }
    if (bands.empty()) return;
    size_t most_taps = 1;
    for (band &g : bands) {
        merge(&g.runs);
        g.s0 = FRAMEBUFFER_HEIGHT;
        g.s1 = -1;
        for (int Y = g.y0; Y < g.y1; ++Y) {
            const osd_taps &t = s.y.taps[static_cast<size_t>(Y)];
            g.s0 = std::min(g.s0, t.first);
            g.s1 = std::max(g.s1, t.first + t.count - 1);
            most_taps = std::max(most_taps, static_cast<size_t>(t.count));
        }
    }
    std::sort(bands.begin(), bands.end(), [](const band &a, const band &b) { return a.y0 < b.y0; });
    // The rows a picture row reads lie within most_taps of each other and
    // move down with it: a ring a little larger holds every row until done.
    const size_t ring = most_taps + 4, width = static_cast<size_t>(s.place.w) * 4;
    k.premultiplied.resize(static_cast<size_t>(FRAMEBUFFER_WIDTH) * 4);
    k.rows.resize(ring * width);
    k.held.assign(ring, -1);
    std::vector<interval> row;
    const int first = bands.front().y0;
    int last = 0;
    for (const band &g : bands) last = std::max(last, g.y1);
    for (int Y = first; Y < last; ++Y) {
        row.clear();
        for (const band &g : bands)
            if (g.y0 <= Y && Y < g.y1) row.insert(row.end(), g.runs.begin(), g.runs.end());
        if (row.empty()) continue;
        merge(&row);
        const osd_taps &ty = s.y.taps[static_cast<size_t>(Y)];
        const float *wy = &s.y.weights[ty.at];
        const float *across[64];
        const int taps = std::min(ty.count, 64);
        for (int j = 0; j < taps; ++j) {
            const int r = ty.first + j;
            const size_t slot = static_cast<size_t>(r) % ring;
            float *held = &k.rows[slot * width];
            if (k.held[slot] != r) {
                filter_across(s, framebuffer, bands, r, &k, held);
                k.held[slot] = r;
            }
            across[j] = held;
        }
        for (const interval &i : row) {
            const size_t at = out->pixels.size();
            out->pixels.resize(at + static_cast<size_t>(i.x1 - i.x0) * 4);
            uint8_t *o = &out->pixels[at];
            for (int X = i.x0; X < i.x1; ++X, o += 4) {
                float acc[4] = {0, 0, 0, 0};
                for (int j = 0; j < taps; ++j)
                    for (int q = 0; q < 4; ++q) acc[q] += wy[j] * across[j][X * 4 + q];
                // The negative lobes can overshoot: alpha stays 0-255, colour 0-alpha.
                const uint8_t alpha = to_byte(acc[3], 255);
                o[3] = alpha;
                for (int q = 0; q < 3; ++q) o[q] = to_byte(acc[q] / 255, alpha);
            }
            out->spans.push_back({Y + s.y.offset, i.x0 + s.x.offset, i.x1 + s.x.offset, static_cast<uint32_t>(at)});
        }
    }
}

void osd_sparse_to_rgba(const osd_sparse_picture &picture, int first_row, int rows, uint8_t *dst, size_t stride,
                        const uint8_t *background) {
    const size_t line = static_cast<size_t>(picture.width) * 4;
    for (int r = 0; r < rows; ++r) {
        uint8_t *d = dst + stride * static_cast<size_t>(r);
        if (background == nullptr) {
            memset(d, 0, line);
        } else {
            for (int x = 0; x < picture.width; ++x) {
                memcpy(d + x * 4, background, 3);
                d[x * 4 + 3] = 255;
            }
        }
    }
    auto from = std::lower_bound(picture.spans.begin(), picture.spans.end(), first_row,
                                 [](const osd_sparse_picture::span &s, int y) { return s.y < y; });
    for (auto s = from; s != picture.spans.end() && s->y < first_row + rows; ++s) {
        uint8_t *d = dst + stride * static_cast<size_t>(s->y - first_row) + static_cast<size_t>(s->x0) * 4;
        const uint8_t *p = &picture.pixels[s->at];
        for (int x = s->x0; x < s->x1; ++x, d += 4, p += 4) {
            const unsigned a = p[3];
            if (a == 0) continue;
            if (background == nullptr) {
                for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((p[k] * 255u + a / 2) / a);
                d[3] = static_cast<uint8_t>(a);
            } else {
                // Premultiplied colour over the background: c + b * (1 - a).
                for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(p[k] + (background[k] * (255u - a) + 127) / 255);
            }
        }
    }
}
