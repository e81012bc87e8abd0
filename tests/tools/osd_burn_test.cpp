// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD at other picture sizes and burned into video: cells land where the
// goggles' plane puts them, scaled; the sparse resampling misses no pixel;
// the 4:2:0 blend matches blending the picture over the video in full
// resolution; the YUV4MPEG2 reader; a burned frame against the tool's own
// picture at the video's size.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/vendor_hal.h"
#include "overlay/render.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/osd_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/files/png_io.h"
#include "tools/osd/osd_composite.h"
#include "tools/osd/osd_render.h"
#include "tools/osd/osd_scale.h"
#include "tools/osd/y4m_pipe.h"

namespace {

class osd_sizes : public osd_tool_fixture {};

// A layout touching every edge of the grid and neighbours of other codes.
record edge_layout(int columns, int rows) {
    record r{0, {}};
    for (int x = 0; x < columns; ++x)
        for (int y = 0; y < rows; ++y)
            if (x == 0 || y == 0 || x == columns - 1 || y == rows - 1 || (x * 7 + y * 3) % 5 == 0)
                r.map.cells[character_map_index(x, y)] = static_cast<uint16_t>(1 + (x * 31 + y * 17) % 500);
    return r;
}

rgba_image read_png(const std::string &path) {
    rgba_image image;
    std::string error;
    EXPECT_TRUE(png_read_rgba(path, &image, &error)) << error;
    return image;
}

}  // namespace

// Each cell of a picture at another size lies where the plane's cell does,
// scaled, with the 16:9 plane fitted into the picture: inside the scaled box
// (clear of the filter's reach into the neighbours) it is the glyph's own
// colour, and an empty cell is transparent.
TEST_F(osd_sizes, every_cell_lands_where_the_plane_puts_it_scaled) {
    std::filesystem::create_directories(root.path + "/fonts");
    write_coded_fonts(root.path + "/fonts", 0, true);
    write_coded_fonts(root.path + "/fonts", 0, false);
    struct {
        const uint8_t *config;
        const char *size;
        int width, height;
        int plane_x, plane_y, plane_w;  // where the 1440 x 810 plane lands
    } cases[] = {
        {HD_CONFIG, "3840x2160", 3840, 2160, 0, 0, 3840},
        {SD_CONFIG, "3840x2160", 3840, 2160, 0, 0, 3840},
        {HD_CONFIG, "1280x720", 1280, 720, 0, 0, 1280},     // 8/9: boxes on fractional pixels
        {HD_CONFIG, "1440x1080", 1440, 1080, 0, 134, 1440},  // 4:3 footage: bars above and below
        {HD_CONFIG, "2560x1080", 2560, 1080, 320, 0, 1920},  // 21:9: bars left and right
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const int columns = c.config[0], rows = c.config[1], gw = c.config[2], gh = c.config[3], x_offset = c.config[4];
        uint8_t config[9];
        memcpy(config, c.config, 9);
        config[8] = 0;
        std::string file = write("l.osd", osd_bytes(config, {edge_layout(columns, rows)}));
        std::filesystem::remove_all(root.path + "/plane");
        std::filesystem::remove_all(root.path + "/sized");
        tool_result r = osd({"render", file, "-o", root.path + "/plane", "-f", root.path + "/fonts"});
        ASSERT_EQ(r.status, 0) << r.output;
        r = osd({"render", file, "-o", root.path + "/sized", "-f", root.path + "/fonts", "--size", c.size});
        ASSERT_EQ(r.status, 0) << r.output;
        rgba_image plane = read_png(root.path + "/plane/frame_000000.png");
        rgba_image sized = read_png(root.path + "/sized/frame_000000.png");
        ASSERT_EQ(sized.width, c.width);
        ASSERT_EQ(sized.height, c.height);
        const double s = static_cast<double>(c.plane_w) / FRAMEBUFFER_WIDTH;
        // The filter reads 2 plane pixels each side, more when shrinking.
        const int margin = static_cast<int>(std::ceil(3 * std::max(s, 1.0)));
        int wrong = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const int px = x_offset + x * gw, py = y * gh;
                const uint8_t *expected = &plane.pixels[((py + gh / 2) * plane.width + px + gw / 2) * 4];
                const int x0 = c.plane_x + static_cast<int>(std::ceil(px * s)) + margin;
                const int x1 = c.plane_x + static_cast<int>(std::floor((px + gw) * s)) - margin;
                const int y0 = c.plane_y + static_cast<int>(std::ceil(py * s)) + margin;
                const int y1 = c.plane_y + static_cast<int>(std::floor((py + gh) * s)) - margin;
                ASSERT_LT(x0, x1);
                for (int Y = y0; Y < y1; ++Y)
                    for (int X = x0; X < x1; ++X) {
                        const uint8_t *got = &sized.pixels[(static_cast<size_t>(Y) * sized.width + X) * 4];
                        const bool same = expected[3] == 0 ? got[3] == 0 : memcmp(got, expected, 4) == 0;
                        if (!same && ++wrong <= 3)
                            ADD_FAILURE() << "cell (" << x << ", " << y << ") at pixel (" << X << ", " << Y << ")";
                    }
            }
        EXPECT_EQ(wrong, 0);
        // Nothing in the bars beside the plane.
        const int plane_h = c.height - 2 * c.plane_y;
        size_t in_bars = 0;
        for (int Y = 0; Y < c.height; ++Y)
            for (int X = 0; X < c.width; ++X) {
                const bool outside = X < c.plane_x || X >= c.plane_x + c.plane_w || Y < c.plane_y || Y >= c.plane_y + plane_h;
                if (outside && sized.pixels[(static_cast<size_t>(Y) * sized.width + X) * 4 + 3] != 0) ++in_bars;
            }
        EXPECT_EQ(in_bars, 0u);
    }
}

TEST_F(osd_sizes, size_is_refused_where_it_cannot_apply) {
    std::string file = write("l.osd", osd_bytes(HD_CONFIG, {edge_layout(60, 22)}));
    write("v.mp4", "not a video");
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"render", file, "-o", root.path + "/o", "--size", "1920"}, "--size takes WIDTHxHEIGHT"},
        {{"render", file, "-o", root.path + "/o", "--size", "1921x1080"}, "must be even"},
        {{"render", file, "-o", root.path + "/o", "--size", "160x90"}, "must be even, from 320x180"},
        {{"render", file, "-o", root.path + "/o", "--size", "8000x4500"}, "to 7680x4320"},
        {{"render", file, "--video", root.path + "/v.mp4", "-o", root.path + "/o.mp4", "--size", "1920x1080"},
         "the OSD is drawn at the video's own size"},
        {{"burn", root.path, "--size", "1920x1080"}, "--size does not apply"},
    };
    for (const auto &c : cases) {
        tool_result r = osd(c.args);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

namespace {

// An in-memory page of glyphs of the mode's size with every kind of pixel:
// opaque, partly transparent and transparent, of many colours.
std::vector<uint8_t> random_page(unsigned seed, const display_mode &mode) {
    std::mt19937 random(seed);
    std::vector<uint8_t> page(256u * mode.glyph_width * mode.glyph_height * 4);
    for (size_t i = 0; i < page.size(); i += 4) {
        const unsigned kind = random() % 4;
        for (int k = 0; k < 3; ++k) page[i + k] = static_cast<uint8_t>(random());
        page[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(random());
    }
    return page;
}

// Straight-alpha RGBA of the whole picture, computed pixel by pixel from the
// framebuffer with the scaler's taps, without bands, runs or the ring.
std::vector<uint8_t> dense_reference(const osd_scaler &s, const uint8_t *fb) {
    std::vector<uint8_t> out(static_cast<size_t>(s.place.width) * s.place.height * 4, 0);
    for (int Y = 0; Y < s.place.h; ++Y)
        for (int X = 0; X < s.place.w; ++X) {
            const osd_taps &ty = s.y.taps[Y], &tx = s.x.taps[X];
            double acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < ty.count; ++j)
                for (int i = 0; i < tx.count; ++i) {
                    const uint8_t *p = fb + (ty.first + j) * FRAMEBUFFER_STRIDE + (tx.first + i) * 4;
                    const double w = s.y.weights[ty.at + j] * s.x.weights[tx.at + i], a = 255 - p[3];
                    acc[0] += w * a * p[2];
                    acc[1] += w * a * p[1];
                    acc[2] += w * a * p[0];
                    acc[3] += w * a;
                }
            const double alpha = std::min(std::max(acc[3], 0.0), 255.0);
            uint8_t *o = &out[(static_cast<size_t>(Y + s.place.y) * s.place.width + X + s.place.x) * 4];
            o[3] = static_cast<uint8_t>(alpha + 0.5);
            for (int k = 0; k < 3; ++k)
                o[k] = static_cast<uint8_t>(std::min(std::max(acc[k] / 255, 0.0), static_cast<double>(o[3])) + 0.5);
        }
    return out;
}

}  // namespace

// The sparse picture is the whole picture resampled: no pixel near a glyph
// is left out (a cell at the plane's edge, a band that neighbours another,
// a row read by two bands), and every pixel outside its spans is empty.
TEST(osd_scale_boxes, the_sparse_picture_is_the_whole_picture_resampled) {
    struct {
        display_mode geometry;
        int width, height;
    } cases[] = {
        {HD_MODE_GEOMETRY, 1920, 1080}, {HD_MODE_GEOMETRY, 1280, 720}, {SD_MODE_GEOMETRY, 1920, 1080},
        {MODE_50X18_GEOMETRY, 640, 360},  // shrunk: the filter widens
        {HD_MODE_GEOMETRY, 1000, 1000},   // bars above and below
    };
    std::vector<uint8_t> framebuffer(FRAMEBUFFER_BYTES);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        osd_scaler scaler;
        std::string error;
        ASSERT_TRUE(osd_scaler_init(&scaler, c.width, c.height, &error)) << error;
        std::vector<uint8_t> page = random_page(7, c.geometry);
        osd_renderer renderer;
        renderer.mode = c.geometry;
        renderer.mode.font_page_0 = page.data();
        renderer.scaler = &scaler;
        record layout = edge_layout(c.geometry.columns, c.geometry.rows);
        osd_sparse_picture sparse;
        osd_render_sparse(&renderer, layout.map.cells, framebuffer.data(), &sparse);
        std::vector<uint8_t> dense = dense_reference(scaler, framebuffer.data());
        std::vector<uint8_t> drawn(static_cast<size_t>(c.width) * c.height * 4, 0);
        for (size_t i = 0; i + 1 < sparse.spans.size(); ++i) {
            const auto &a = sparse.spans[i], &b = sparse.spans[i + 1];
            ASSERT_TRUE(a.y < b.y || (a.y == b.y && a.x1 <= b.x0)) << "spans out of order or overlapping";
        }
        for (const auto &span : sparse.spans)
            memcpy(&drawn[(static_cast<size_t>(span.y) * c.width + span.x0) * 4], &sparse.pixels[span.at],
                   static_cast<size_t>(span.x1 - span.x0) * 4);
        int worst = 0;
        size_t drawn_pixels = 0;
        for (size_t i = 0; i < dense.size(); ++i) {
            worst = std::max(worst, std::abs(dense[i] - drawn[i]));
            if (i % 4 == 3 && dense[i] != 0) ++drawn_pixels;
        }
        EXPECT_LE(worst, 1) << "a pixel differs from the whole picture resampled";
        EXPECT_GT(drawn_pixels, 1000u);
    }
}

namespace {

double luma_of(const osd_yuv_matrix &m, const uint8_t *rgb) {
    return 16 + m.y[0] * rgb[0] + m.y[1] * rgb[1] + m.y[2] * rgb[2];
}

}  // namespace

// Blending the tables into a 4:2:0 frame gives, within a level, the picture
// laid over the video in full resolution: each luma pixel blended with the
// picture's pixel, each chroma sample the mean of the blends of the pixels
// it covers (fewer at an odd last column or row). Pixels away from the OSD
// keep their bytes.
TEST(osd_yuv_overlay, blends_as_the_picture_over_the_video_in_full_resolution) {
    std::vector<uint8_t> page = random_page(11, HD_MODE_GEOMETRY);
    std::vector<uint8_t> framebuffer(FRAMEBUFFER_BYTES);
    for (const osd_yuv_matrix *matrix : {&OSD_YUV_BT601, &OSD_YUV_BT709}) {
        const int width = 651, height = 367;  // odd: the last chroma column and row cover fewer pixels
        osd_scaler scaler;
        std::string error;
        ASSERT_TRUE(osd_scaler_init(&scaler, width, height, &error)) << error;
        osd_renderer renderer;
        renderer.mode = HD_MODE_GEOMETRY;
        renderer.mode.font_page_0 = page.data();
        renderer.scaler = &scaler;
        record layout = edge_layout(60, 22);
        osd_sparse_picture sparse;
        osd_render_sparse(&renderer, layout.map.cells, framebuffer.data(), &sparse);
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        osd_sparse_to_rgba(sparse, 0, height, rgba.data(), static_cast<size_t>(width) * 4, nullptr);
        osd_yuv_overlay overlay;
        osd_yuv_overlay_make(sparse, *matrix, &overlay);

        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(static_cast<size_t>(cw) * ch), v(u.size());
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(16 + (i * 7) % 220);
        for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(16 + (i * 5) % 225), v[i] = static_cast<uint8_t>(240 - (i * 3) % 225);
        const std::vector<uint8_t> y0 = y, u0 = u, v0 = v;
        osd_yuv_overlay_apply(overlay, y.data(), u.data(), v.data());

        int worst = 0;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const uint8_t *p = &rgba[(static_cast<size_t>(r) * width + c) * 4];
                const double a = p[3] / 255.0, video = y0[r * width + c];
                const double expected = video * (1 - a) + luma_of(*matrix, p) * a;
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(expected - y[r * width + c]))));
            }
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                double eu = 0, ev = 0;
                int n = 0;
                for (int dy = 0; dy < 2 && 2 * r + dy < height; ++dy)
                    for (int dx = 0; dx < 2 && 2 * c + dx < width; ++dx, ++n) {
                        const uint8_t *p = &rgba[(static_cast<size_t>(2 * r + dy) * width + 2 * c + dx) * 4];
                        const double a = p[3] / 255.0;
                        const double po = 128 + matrix->u[0] * p[0] + matrix->u[1] * p[1] + matrix->u[2] * p[2];
                        const double pv = 128 + matrix->v[0] * p[0] + matrix->v[1] * p[1] + matrix->v[2] * p[2];
                        eu += u0[r * cw + c] * (1 - a) + po * a;
                        ev += v0[r * cw + c] * (1 - a) + pv * a;
                    }
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(eu / n - u[r * cw + c]))));
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(ev / n - v[r * cw + c]))));
            }
        EXPECT_LE(worst, 1);
        // The blank middle of the grid is not touched at all.
        size_t changed = 0;
        for (size_t i = 0; i < y.size(); ++i) changed += y[i] != y0[i];
        EXPECT_GT(changed, 10000u);
        EXPECT_EQ(y[183 * width + 325], y0[183 * width + 325]);
    }
}

namespace {

// Bytes written into a pipe, read back by a y4m_reader.
struct pipe_stream {
    int fds[2] = {-1, -1};
    explicit pipe_stream(const std::string &bytes) {
        EXPECT_EQ(pipe(fds), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds[1]);
    }
    ~pipe_stream() { close(fds[0]); }
};

}  // namespace

TEST(y4m_reader, takes_8_bit_420_frames_and_tells_a_cut_one_from_the_end) {
    const std::string frame = "FRAME\n" + std::string(4 * 2 + 2 * 2 * 1, 'y');  // 4 x 2: 8 luma, 2 x 1 chroma twice
    struct {
        std::string stream;
        const char *header_error;  // null: a header read
        int frames;
        bool cut;
    } cases[] = {
        {"YUV4MPEG2 W4 H2 F60000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n" + frame + frame, nullptr, 2, false},
        {"YUV4MPEG2 W4 H2 F25:1\n" + frame + frame.substr(0, 10), nullptr, 1, true},
        {"YUV4MPEG2 W4 H2 F25:1\n" + frame + "FRAMX\n", nullptr, 1, true},
        {"YUV4MPEG2 W4 H2 F25:1 C444\n", "C444, not 8-bit 4:2:0", 0, false},
        {"YUV4MPEG2 W4 H2 F25:1 C420p10\n", "not 8-bit 4:2:0", 0, false},
        {"YUV4MPEG2 H2 F25:1\n", "without its size", 0, false},
        {"YUV4MPEG2 W4 H2 F25:0\n", "is not valid", 0, false},
        {"", "no frames", 0, false},
        {"RIFF", "cannot read", 0, false},  // no line end: a cut header
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream.substr(0, 40));
        pipe_stream input(c.stream);
        y4m_reader reader;
        reader.fd = input.fds[0];
        y4m_header header;
        std::string error;
        const bool read = y4m_read_header(&reader, &header, &error);
        if (c.header_error != nullptr) {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.header_error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(header.frame_bytes(), 12u);
        std::vector<uint8_t> planes(header.frame_bytes());
        int frames = 0;
        y4m_read got;
        while ((got = y4m_read_frame(&reader, header, planes.data(), &error)) == y4m_read::frame) ++frames;
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(got, c.cut ? y4m_read::fault : y4m_read::end) << error;
    }
}

namespace {

// A grey video with the given colour tag ("" none), 1 s at 10 frames a second.
void write_grey_video(const std::string &path, const std::string &size, const std::string &color_space) {
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=0x808080:size=" + size + ":rate=10:duration=1", "-pix_fmt", "yuv420p",
                                     "-preset", "ultrafast"};
    if (!color_space.empty()) args.insert(args.end(), {"-colorspace", color_space});
    args.push_back("file:" + path);
    tool_result r = tool_run("/usr/bin/ffmpeg", args);
    ASSERT_EQ(r.status, 0) << r.output;
}

// The luma plane of the video's frame at 0.5 s, as coded (ffmpeg's "gray"
// would stretch it to full range).
std::string luma_at_half_a_second(const std::string &video, size_t pixels) {
    tool_result r = tool_run("/usr/bin/ffmpeg", {"-v", "error", "-ss", "0.5", "-i", "file:" + video, "-frames:v", "1",
                                                 "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 300);
    return r.output.substr(0, pixels);
}

}  // namespace

// A burned frame is the tool's own picture at the video's size laid over the
// video, with the colours of the video's matrix (BT.601 for SD, BT.709 for
// HD video, tagged or not), and the copy keeps the video's colour tag.
TEST_F(osd_sizes, a_burned_frame_is_the_picture_at_the_video_size_over_the_video) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root.path + "/fonts");
    // Red glyph bodies in a half-transparent white frame, the rest clear:
    // red is where the matrices differ most (luma 81 against 63).
    write_hd_fonts(root.path + "/fonts", 0, [](int, int g, int x, int y, uint8_t *px) {
        if (g == 0) return;
        const bool body = x >= 6 && x < 18 && y >= 8 && y < 28, frame = x >= 3 && x < 21 && y >= 4 && y < 32;
        if (body) px[0] = 255, px[3] = 255;
        else if (frame) memset(px, 255, 3), px[3] = 128;
    });
    uint8_t config[9];
    memcpy(config, HD_CONFIG, 9);
    config[8] = 0;
    std::string file = write("f.osd", osd_bytes(config, {edge_layout(60, 22)}));
    struct {
        const char *size;
        const char *tag;
        const osd_yuv_matrix *matrix;
    } cases[] = {
        {"960x540", "", &OSD_YUV_BT601},
        {"1280x720", "", &OSD_YUV_BT709},
        {"960x540", "bt709", &OSD_YUV_BT709},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.tag);
        const std::string video = root.path + "/v.mp4", burned = root.path + "/b.mp4";
        write_grey_video(video, c.size, c.tag);
        std::filesystem::remove(burned);
        std::filesystem::remove_all(root.path + "/osd");
        tool_result r = osd({"render", file, "--video", video, "-o", burned, "-f", root.path + "/fonts", "--crf", "1"});
        ASSERT_EQ(r.status, 0) << r.output;
        r = osd({"render", file, "-o", root.path + "/osd", "-f", root.path + "/fonts", "--size", c.size});
        ASSERT_EQ(r.status, 0) << r.output;
        rgba_image picture = read_png(root.path + "/osd/frame_000000.png");
        const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
        const std::string before = luma_at_half_a_second(video, pixels), after = luma_at_half_a_second(burned, pixels);
        ASSERT_EQ(before.size(), pixels);
        ASSERT_EQ(after.size(), before.size());
        double total = 0;
        size_t far = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            const uint8_t *p = &picture.pixels[i * 4];
            const double a = p[3] / 255.0;
            const double expected = static_cast<uint8_t>(before[i]) * (1 - a) + luma_of(*c.matrix, p) * a;
            const double error = std::fabs(expected - static_cast<uint8_t>(after[i]));
            total += error;
            far += error > 6;
        }
        EXPECT_LT(total / before.size(), 1.0) << "mean luma error";
        EXPECT_LT(far, before.size() / 200) << "pixels more than 6 levels off";
        tool_result tag = tool_run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                                        "stream=color_space", "-of", "csv=p=0", "file:" + burned});
        EXPECT_EQ(tag.output, std::string(*c.tag ? c.tag : "unknown") + "\n");
    }
}
