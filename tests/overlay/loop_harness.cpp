// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/overlay/loop_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lz4.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/msp.h"
#include "overlay/character_maps.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "platform/hal_stub.h"
#include "tests/common/test_files.h"

namespace {

// State of the one loop this process may have. The lock guards the other fields; `started` means a
// start was attempted, `ok` that the service was seen running, and `root` stays empty until the
// directory exists.
struct harness_state {
    std::mutex lock;
    bool started = false;
    bool ok = false;
    std::string root;
};

harness_state &harness() {
    static harness_state *s = new harness_state;  // outlives the detached loop thread
    return *s;
}

// The root lives as long as the process; each test program would otherwise
// leave its fonts (about 6 MB) in the temporary folder for good.
void remove_harness_root() {
    std::error_code ignored;
    if (!harness().root.empty()) std::filesystem::remove_all(harness().root, ignored);
}


}  // namespace

// The pattern makes each glyph recognisable from its pixels: byte 0 is the glyph, byte 1 holds
// page, size and a diagonal, byte 2 varies with position. Glyph 65 on SD page 1 at x 3, y 4 gives
// 65, 128 + 7 = 135, 15 + 12 = 27, 255.
void loop_harness_glyph_pixel(int hd, int page, int glyph, int x, int y, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(glyph);
    out[1] = static_cast<uint8_t>((page << 7) | (hd << 6) | ((x + y) & 63));
    out[2] = static_cast<uint8_t>(x * 5 + y * 3);
    out[3] = 255;
}

// The expected screen pixel swaps bytes 0 and 2 and inverts the last one, so 65, 135, 27, 255
// becomes 27, 135, 65, 0. That last 0 keeps a drawn test glyph from being taken for a blank cell,
// which is 0xFF throughout.
void loop_harness_framebuffer_pixel(int hd, int page, int glyph, int x, int y, uint8_t out[4]) {
    uint8_t in[4];
    loop_harness_glyph_pixel(hd, page, glyph, x, y, in);
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = static_cast<uint8_t>(255 - in[3]);
}

// Glyphs follow one another, each stored row by row, so a pixel starts at byte ((g * h + y) * w +
// x) * 4. The cell reader further down relies on the same layout.
std::string loop_harness_font_file(int hd, int page) {
    const int w = hd ? HD_GLYPH_WIDTH : SD_GLYPH_WIDTH;
    const int h = hd ? HD_GLYPH_HEIGHT : SD_GLYPH_HEIGHT;
    std::string file(static_cast<size_t>(w) * h * 4 * 256, '\0');
    size_t at = 0;
    for (int g = 0; g < 256; ++g)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, at += 4)
                loop_harness_glyph_pixel(hd, page, g, x, y, reinterpret_cast<uint8_t *>(&file[at]));
    return file;
}

// Also true after a start that failed. It waits for the lock, so during a start it blocks until
// that start is over.
bool loop_harness_started() {
    std::lock_guard<std::mutex> guard(harness().lock);
    return harness().started;
}

std::string loop_harness_root() {
    std::lock_guard<std::mutex> guard(harness().lock);
    return harness().root;
}

bool loop_harness_start(loop_harness_setup_fn setup) {
    harness_state &s = harness();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.started) return s.ok;
    s.started = true;

    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnel-loop-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    s.root = pattern;
    std::atexit(remove_harness_root);
    // The loop reads device paths under this root for the life of the process.
    setenv("VARNEL_ROOT", s.root.c_str(), 1);
    write_root_file(s.root, "/storage/sdcard0/font.bin", loop_harness_font_file(0, 0));
    write_root_file(s.root, "/storage/sdcard0/font_2.bin", loop_harness_font_file(0, 1));
    write_root_file(s.root, "/storage/sdcard0/font_hd.bin", loop_harness_font_file(1, 0));
    write_root_file(s.root, "/storage/sdcard0/font_hd_2.bin", loop_harness_font_file(1, 1));
    if (setup != nullptr) setup(s.root);

    duss_hal_obj_handle_t display_instance = nullptr, ion_device = nullptr;
    if (!hal_stub_open_gui_handles(&display_instance, &ion_device)) return false;
    std::thread([display_instance, ion_device] { osd_directfb(display_instance, ion_device); }).detach();

    for (int i = 0; i < 1000 && !osd_service_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.ok = osd_service_running();
    return s.ok;
}

// Sends one UDP datagram to the loopback address. True means that the system took the whole
// datagram, not that the loop has read it.
bool loop_harness_send(int port, const void *data, size_t length) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent = sendto(fd, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
    return sent == static_cast<ssize_t>(length);
}

// As above, but from a chosen source address, which must belong to this machine for the bind to
// succeed. The local port stays 0, so the system picks a free one.
bool loop_harness_send_from(const char *source, int port, const std::vector<uint8_t> &datagram) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The && chain skips the bind when the address does not parse, and the send when either
    // failed, while the socket is still closed below.
    bool ok = inet_pton(AF_INET, source, &local.sin_addr) == 1 &&
              bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                   static_cast<ssize_t>(datagram.size());
    close(fd);
    return ok;
}

bool loop_harness_send(int port, const std::vector<uint8_t> &datagram) {
    return loop_harness_send(port, datagram.data(), datagram.size());
}

// The payload may have at most 255 bytes, as its size is passed on in a single byte.
std::vector<uint8_t> msp_frame(uint8_t command, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> frame(payload.size() + MSP_FRAME_OVERHEAD);
    construct_msp_command(frame.data(), command, payload.data(), static_cast<uint8_t>(payload.size()),
                          MSP_DIRECTION_REPLY);
    return frame;
}

std::vector<uint8_t> dp_clear() { return msp_frame(MSP_DISPLAYPORT, {MSP_DP_CLEAR_SCREEN}); }
std::vector<uint8_t> dp_draw() { return msp_frame(MSP_DISPLAYPORT, {MSP_DP_DRAW_SCREEN}); }
std::vector<uint8_t> dp_options(uint8_t font, uint8_t resolution) {
    return msp_frame(MSP_DISPLAYPORT, {MSP_DP_OPTIONS, font, resolution});
}
// The row comes before the column, unlike the x, y order of the cell functions. Four bytes precede
// the text, which leaves room for 251 characters.
std::vector<uint8_t> dp_write(uint8_t row, uint8_t column, uint8_t page, const std::string &text) {
    std::vector<uint8_t> payload = {MSP_DP_WRITE_STRING, row, column, page};
    payload.insert(payload.end(), text.begin(), text.end());
    return msp_frame(MSP_DISPLAYPORT, payload);
}

// Joins frames in the given order, so that several can travel in one datagram.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

uint64_t loop_harness_push_count() { return hal_stub_push_count(LOOP_HARNESS_PLANE); }

// Waits until the push count exceeds `after`, then copies the latest frame, which may be newer
// than the one directly following. On a timeout `frame` is left as it was.
bool loop_harness_wait_frame(uint64_t after, loop_frame *frame, int timeout_ms) {
    if (hal_stub_wait_for_push(LOOP_HARNESS_PLANE, after, timeout_ms) <= after) return false;
    frame->pixels.assign(FRAMEBUFFER_BYTES, 0);
    return hal_stub_copy_last_frame(LOOP_HARNESS_PLANE, frame->pixels.data(), frame->pixels.size(), &frame->sequence,
                                    &frame->buffer_index);
}

// Returns true with the first examined frame that passes `check`. After a false result `frame` may
// hold the last one that did not.
bool loop_harness_wait_for(loop_frame_check check, void *user, loop_frame *frame, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint64_t seen = loop_harness_push_count();
    // The frame on screen may already be the one asked for.
    if (seen > 0 && loop_harness_wait_frame(seen - 1, frame, 0) && check(*frame, user)) return true;
    // One deadline covers all the waits, so a stream of unsuitable frames cannot extend the
    // timeout.
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // The deadline can pass between the loop test and this subtraction, so a negative
        // remainder becomes 0.
        if (!loop_harness_wait_frame(seen, frame, left > 0 ? left : 0)) return false;
        seen = loop_harness_push_count();
        if (check(*frame, user)) return true;
    }
    return false;
}

// The bounds are not checked: x and y must lie inside the framebuffer.
const uint8_t *frame_pixel(const loop_frame &frame, int x, int y) {
    return frame.pixels.data() + (static_cast<size_t>(y) * FRAMEBUFFER_WIDTH + x) * 4;
}

// Both corners are included, so a cell's far corner is left + w - 1, top + h - 1.
bool frame_region_blank(const loop_frame &frame, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint8_t *p = frame_pixel(frame, x, y);
            if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF || p[3] != 0xFF) return false;
        }
    return true;
}

// Not the opposite of the blank test: it asks that no pixel be blank, so a partly covered region
// fails both.
bool frame_region_drawn(const loop_frame &frame, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint8_t *p = frame_pixel(frame, x, y);
            if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) return false;
        }
    return true;
}

namespace {

// Compares with the font as loaded, applying the same byte swap and inversion as the expected
// framebuffer pixel.
bool box_equals_glyph(const loop_frame &frame, int left, int top, int w, int h, const uint8_t *glyph) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint8_t *p = frame_pixel(frame, left + c, top + r);
            const uint8_t *g = glyph + (static_cast<size_t>(r) * w + c) * 4;
            if (p[0] != g[2] || p[1] != g[1] || p[2] != g[0] || p[3] != static_cast<uint8_t>(255 - g[3]))
                return false;
        }
    return true;
}

}  // namespace

// Turns a frame back into character codes by comparing each cell with the mode's glyphs. A code is
// page * 256 + glyph, so glyph 65 on page 1 reads as 321. Cells outside the mode's grid or the
// framebuffer stay 0.
std::vector<uint16_t> loop_harness_read_cells(const loop_frame &frame, const display_mode *mode) {
    std::vector<uint16_t> cells(CHARACTER_MAP_CELLS, 0);
    const int w = mode->glyph_width, h = mode->glyph_height;
    if (w == 0 || h == 0 || frame.pixels.size() < static_cast<size_t>(FRAMEBUFFER_BYTES)) return cells;
    const uint8_t *pages[2] = {mode->font_page_0, mode->font_page_1};
    const size_t glyph_bytes = static_cast<size_t>(w) * h * 4;
    for (int x = 0; x < mode->columns && x < CHARACTER_MAP_COLUMNS; ++x)
        for (int y = 0; y < mode->rows && y < CHARACTER_MAP_ROWS; ++y) {
            int left = mode->x_offset + x * w, top = mode->y_offset + y * h;
            if (left + w > FRAMEBUFFER_WIDTH || top + h > FRAMEBUFFER_HEIGHT) continue;
            uint16_t code = LOOP_HARNESS_UNMATCHED;
            // Blank is tried before the fonts and reads as 0, the same code as glyph 0 of page 0.
            if (frame_region_blank(frame, left, top, left + w - 1, top + h - 1)) code = 0;
            // The search ends at the first match, so of two identical glyphs the lower code is
            // reported.
            for (int p = 0; p < 2 && code == LOOP_HARNESS_UNMATCHED; ++p) {
                if (pages[p] == nullptr) continue;
                for (int g = 0; g < 256; ++g)
                    if (box_equals_glyph(frame, left, top, w, h, pages[p] + g * glyph_bytes)) {
                        code = static_cast<uint16_t>(p * 256 + g);
                        break;
                    }
            }
            cells[character_map_index(x, y)] = code;
        }
    return cells;
}

// Builds a datagram of a four-byte header, format then resolution, followed by the LZ4-compressed
// map. The receiver needs the same dictionary to unpack it.
std::vector<uint8_t> compressed_osd_frame(uint16_t format, uint16_t resolution, const character_map &map,
                                          const std::string &dictionary) {
    LZ4_stream_t *stream = LZ4_createStream();
    // LZ4 refers to the dictionary's bytes instead of copying them, so they must stay in place
    // until the compression is done.
    LZ4_loadDict(stream, dictionary.data(), static_cast<int>(dictionary.size()));
    std::vector<uint8_t> datagram(4 + LZ4_compressBound(CHARACTER_MAP_BYTES));
    int n = LZ4_compress_fast_continue(stream, reinterpret_cast<const char *>(map.cells),
                                       reinterpret_cast<char *>(datagram.data() + 4), CHARACTER_MAP_BYTES,
                                       LZ4_compressBound(CHARACTER_MAP_BYTES), 1);
    LZ4_freeStream(stream);
    // LZ4 returns 0 on failure, which leaves a datagram with just the header.
    datagram.resize(4 + (n > 0 ? n : 0));
    // Low byte first whatever the host's byte order: 0x0102 is stored as 02 01.
    datagram[0] = static_cast<uint8_t>(format);
    datagram[1] = static_cast<uint8_t>(format >> 8);
    datagram[2] = static_cast<uint8_t>(resolution);
    datagram[3] = static_cast<uint8_t>(resolution >> 8);
    return datagram;
}

// A check for loop_harness_wait_for; `user` must point to a wanted_cells. Cells that are not
// listed there may show anything.
bool frame_shows_cells(const loop_frame &frame, void *user) {
    const auto *want = static_cast<const wanted_cells *>(user);
    std::vector<uint16_t> cells = loop_harness_read_cells(frame, want->mode);
    for (const cell_code &c : want->cells)
        if (cells[character_map_index(c.x, c.y)] != c.code) return false;
    return true;
}
