// SPDX-License-Identifier: GPL-3.0-or-later
// What the preview learns from the copies tapped from skyrelay: display
// resolution and written grid from DisplayPort batches, the air status
// fields, the compressed frames' resolution; from the serial line the flight
// controller's identity, whether it answers, its drawn screen and draw rate.
// Then what the page makes of a screen: runs, cells outside the shown grid,
// and the latency from datagram to push.
#include "tools/preview/preview_link.h"
#include "tools/preview/preview_chain.h"
#include "tools/preview/preview_layout.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/msp.h"

namespace {

// A tapped copy: the port, the send time (little-endian ns), the payload.
std::vector<uint8_t> tapped(int port, const std::vector<uint8_t> &payload, uint64_t sent_ns = 1) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    for (int i = 0; i < 8; ++i) d.push_back(static_cast<uint8_t>(sent_ns >> (8 * i)));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// MSP messages, framed, one after another.
std::vector<uint8_t> frames(uint8_t cmd, const std::vector<std::vector<uint8_t>> &payloads,
                            uint32_t direction = MSP_DIRECTION_REPLY) {
    std::vector<uint8_t> out;
    for (const auto &p : payloads) {
        uint8_t frame[MSP_MAX_FRAME];
        construct_msp_command(frame, cmd, p.data(), static_cast<uint8_t>(p.size()), direction);
        out.insert(out.end(), frame, frame + p.size() + MSP_FRAME_OVERHEAD);
    }
    return out;
}

// DisplayPort messages from the flight controller.
std::vector<uint8_t> batch(const std::vector<std::vector<uint8_t>> &payloads) { return frames(MSP_DISPLAYPORT, payloads); }

void take(const std::vector<uint8_t> &datagram) { link_take(datagram.data(), datagram.size()); }

TEST(PreviewLink, DisplayPortBatchesGiveResolutionAndWrittenGrid) {
    link_reset();
    // Options with resolution 3, then "AB" at row 21, column 58, then a draw.
    take(tapped(7654, batch({{MSP_DP_OPTIONS, 0, 3}, {MSP_DP_WRITE_STRING, 21, 58, 0, 'A', 'B'}, {MSP_DP_DRAW_SCREEN}})));
    link_view v = link_snapshot();
    EXPECT_EQ(v.osd_datagrams, 1u);
    EXPECT_NE(v.last_osd_ms, 0);
    EXPECT_TRUE(v.has_resolution);
    EXPECT_EQ(v.resolution, 3);
    EXPECT_EQ(v.columns_written, 60);
    EXPECT_EQ(v.rows_written, 22);
    EXPECT_FALSE(v.compressed);

    // A message cut between two datagrams is still read whole.
    std::vector<uint8_t> next = batch({{MSP_DP_OPTIONS, 0, 1}});
    std::vector<uint8_t> head(next.begin(), next.begin() + 4), rest(next.begin() + 4, next.end());
    take(tapped(7654, head));
    take(tapped(7654, rest));
    EXPECT_EQ(link_snapshot().resolution, 1);
    EXPECT_EQ(link_snapshot().osd_datagrams, 3u);
}

TEST(PreviewLink, AirStatusAndCompressedFrames) {
    struct status_case {
        const char *what;
        std::vector<uint8_t> payload;
        uint16_t temperature, voltage;
        const char *variant;
    } cases[] = {
        {"full datagram", {47, 0, 0xFF, 0xFF, 0x20, 0x04, 'I', 'N', 'A', 'V'}, 47, 1056, "INAV"},
        {"no variant yet", {30, 0, 0xFF, 0xFF, 0x00, 0x04, 0, 0, 0, 0}, 30, 1024, ""},
        {"sensors unreadable", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'B', 'T', 'F', 'L'}, 0xFFFF, 0xFFFF, "BTFL"},
    };
    for (const status_case &c : cases) {
        link_reset();
        take(tapped(7655, c.payload));
        link_view v = link_snapshot();
        EXPECT_TRUE(v.has_status) << c.what;
        EXPECT_EQ(v.status_datagrams, 1u) << c.what;
        EXPECT_EQ(v.temperature, c.temperature) << c.what;
        EXPECT_EQ(v.voltage, c.voltage) << c.what;
        EXPECT_STREQ(v.variant, c.variant) << c.what;
        EXPECT_EQ(v.osd_datagrams, 0u) << c.what << ": air status is not OSD";
    }
    // A 6-byte datagram leaves the variant known before.
    take(tapped(7655, {50, 0, 0xFF, 0xFF, 0x00, 0x04}));
    EXPECT_STREQ(link_snapshot().variant, "BTFL");
    EXPECT_EQ(link_snapshot().temperature, 50);

    link_reset();
    take(tapped(7656, {1, 0, 3, 0, 0x11, 0x22}));
    link_view v = link_snapshot();
    EXPECT_EQ(v.osd_datagrams, 1u);
    EXPECT_TRUE(v.compressed);
    EXPECT_TRUE(v.has_resolution);
    EXPECT_EQ(v.resolution, 3);
}

// The firmware as it calls itself: Betaflight 2025.12 and later send the year
// less 2000 and a version string; older firmware three numbers.
TEST(PreviewLink, FirmwareVersionAsTheFirmwareNamesIt) {
    struct version_case {
        const char *what;
        std::vector<uint8_t> variant, payload;
        const char *shown;
    } cases[] = {
        {"Betaflight 2025.12.5 with its string", {'B', 'T', 'F', 'L'},
         {0x19, 0x0c, 0x05, 9, '2', '0', '2', '5', '.', '1', '2', '.', '5'}, "2025.12.5"},
        {"Betaflight by year, without the string", {'B', 'T', 'F', 'L'}, {0x1a, 0x03, 0x01}, "2026.3.1"},
        {"Betaflight 4.5", {'B', 'T', 'F', 'L'}, {4, 5, 1}, "4.5.1"},
        {"INAV 9", {'I', 'N', 'A', 'V'}, {9, 0, 1}, "9.0.1"},
        {"a string longer than the reply", {'B', 'T', 'F', 'L'}, {0x19, 0x0c, 0x05, 40, '2', '0'}, "2025.12.5"},
        {"a string that is no text", {'B', 'T', 'F', 'L'}, {0x19, 0x0c, 0x05, 2, 0x1b, '['}, "2025.12.5"},
    };
    for (const version_case &c : cases) {
        link_reset();
        std::vector<uint8_t> line = frames(MSP_FC_VARIANT, {c.variant});
        std::vector<uint8_t> version = frames(MSP_FC_VERSION, {c.payload});
        line.insert(line.end(), version.begin(), version.end());
        take(tapped(TAP_SERIAL_PORT, line));
        EXPECT_EQ(link_snapshot().fc_version, c.shown) << c.what;
    }
}

TEST(PreviewLink, SerialLineGivesIdentityAnswersAndTheDrawnScreen) {
    link_reset();
    // A request on the line (as the relay's own) is not an answer.
    take(tapped(TAP_SERIAL_PORT, frames(MSP_FC_VARIANT, {{}}, MSP_DIRECTION_REQUEST)));
    EXPECT_EQ(link_snapshot().fc_messages, 0u);
    EXPECT_EQ(link_snapshot().serial_bytes, 6u);

    std::vector<uint8_t> line = frames(MSP_FC_VARIANT, {{'I', 'N', 'A', 'V'}});
    for (auto part : {frames(MSP_API_VERSION, {{0, 2, 5}}), frames(MSP_FC_VERSION, {{7, 1, 2}})})
        line.insert(line.end(), part.begin(), part.end());
    // Split in the middle of a frame, as reads of 256 bytes split the line.
    take(tapped(TAP_SERIAL_PORT, std::vector<uint8_t>(line.begin(), line.begin() + 13)));
    take(tapped(TAP_SERIAL_PORT, std::vector<uint8_t>(line.begin() + 13, line.end())));
    link_view v = link_snapshot();
    EXPECT_STREQ(v.variant, "INAV");
    EXPECT_EQ(v.api_version, "2.5");
    EXPECT_EQ(v.fc_version, "7.1.2");
    EXPECT_EQ(v.fc_messages, 3u);
    EXPECT_EQ(v.displayport_messages, 0u) << "answers MSP, no DisplayPort";
    EXPECT_EQ(v.osd_datagrams, 0u) << "the line is not the link";

    // A screen counts once drawn; a cell in row 15 is kept for the warning.
    take(tapped(TAP_SERIAL_PORT, batch({{MSP_DP_CLEAR_SCREEN}, {MSP_DP_WRITE_STRING, 15, 2, 0, 'A', 'B'}})));
    v = link_snapshot();
    EXPECT_FALSE(v.has_screen) << "not drawn yet";
    EXPECT_EQ(v.draw_screens, 0u);
    take(tapped(TAP_SERIAL_PORT, batch({{MSP_DP_DRAW_SCREEN}})));
    v = link_snapshot();
    EXPECT_TRUE(v.has_screen);
    EXPECT_EQ(v.draw_screens, 1u);
    EXPECT_EQ(v.displayport_messages, 3u);
    EXPECT_EQ(v.screen.cells[character_map_index(2, 15)], 'A');
    EXPECT_EQ(v.screen.cells[character_map_index(3, 15)], 'B');
    // The next screen replaces it only at its own draw.
    take(tapped(TAP_SERIAL_PORT, batch({{MSP_DP_CLEAR_SCREEN}, {MSP_DP_WRITE_STRING, 0, 0, 1, 0x10}})));
    EXPECT_EQ(link_snapshot().screen.cells[character_map_index(2, 15)], 'A');
    take(tapped(TAP_SERIAL_PORT, batch({{MSP_DP_DRAW_SCREEN}})));
    v = link_snapshot();
    EXPECT_EQ(v.screen.cells[character_map_index(2, 15)], 0);
    EXPECT_EQ(v.screen.cells[character_map_index(0, 0)], 0x110) << "page bits of the attribute";
}

TEST(PreviewLink, OsdRateCountsTheDrawsOfTheLastTwoSecondsOnly) {
    link_reset();
    int64_t now = monotonic_ns();
    const int64_t MS = 1000000;
    // Drawing without a draw-screen is no frame; then draws 100 ms apart,
    // one of them too old to count.
    take(tapped(TAP_SERIAL_PORT, batch({{MSP_DP_WRITE_STRING, 0, 0, 0, 'A'}}), static_cast<uint64_t>(now - 50 * MS)));
    EXPECT_EQ(link_snapshot().osd_fps, 0.0);
    for (int64_t ago : {LINK_FPS_WINDOW_MS + 500, int64_t{400}, int64_t{300}, int64_t{200}, int64_t{100}})
        take(tapped(TAP_SERIAL_PORT, batch({{MSP_DP_DRAW_SCREEN}}), static_cast<uint64_t>(now - ago * MS)));
    link_view v = link_snapshot();
    EXPECT_EQ(v.draw_screens, 5u);
    EXPECT_DOUBLE_EQ(v.osd_fps, 10.0);
    // The relay's datagrams and the goggles' pushes are not the flight controller's frames.
    take(tapped(7654, batch({{MSP_DP_DRAW_SCREEN}}), static_cast<uint64_t>(now)));
    EXPECT_DOUBLE_EQ(link_snapshot().osd_fps, 10.0);
}

TEST(PreviewLink, OsdDatagramsKeepTheirSendTimes) {
    link_reset();
    int64_t now = monotonic_ns();
    take(tapped(7654, batch({{MSP_DP_DRAW_SCREEN}}), static_cast<uint64_t>(now - LINK_LATENCY_WINDOW_NS - 1000000)));
    take(tapped(7656, {1, 0, 0, 0}, static_cast<uint64_t>(now - 5000000)));
    take(tapped(7655, {47, 0, 0xFF, 0xFF, 0x20, 0x04, 'I', 'N', 'A', 'V'}, static_cast<uint64_t>(now - 4000000)));
    take(tapped(7654, batch({{MSP_DP_DRAW_SCREEN}}), static_cast<uint64_t>(now - 3000000)));
    std::vector<int64_t> times = link_osd_send_times(now);
    EXPECT_EQ(times, (std::vector<int64_t>{now - 5000000, now - 3000000})) << "old ones and air status left out";
}

// A screen with "AB" at (2, 15), "XYZ" at (52, 3), one symbol at (0, 0).
character_map sample_screen() {
    character_map screen{};
    screen.cells[character_map_index(2, 15)] = 'A';
    screen.cells[character_map_index(3, 15)] = 'B';
    for (int i = 0; i < 3; ++i) screen.cells[character_map_index(52 + i, 3)] = static_cast<uint16_t>('X' + i);
    screen.cells[character_map_index(0, 0)] = 0x17E;
    return screen;
}

TEST(PreviewLayout, OutsideCellsDependOnTheShownGrid) {
    struct grid_case {
        int resolution;
        bool fakehd;
        const char *name;
        std::vector<std::pair<int, int>> outside;
        const char *advice;
        const char *variant = "";
    } cases[] = {
        {-1, false, "SD 30 x 15", {{52, 3}, {53, 3}, {54, 3}, {2, 15}, {3, 15}}, "row 16 is not shown in the SD grid"},
        {0, true, "FakeHD", {{52, 3}, {53, 3}, {54, 3}}, "outside the FakeHD grid"},
        {1, false, "50 x 18", {{52, 3}, {53, 3}, {54, 3}}, "60 x 22 grid"},
        {2, true, "50 x 18", {{52, 3}, {53, 3}, {54, 3}}, "columns 50 and up"},
        {3, false, "HD 60 x 22", {}, ""},
        {2, false, "HD 60 x 22", {}, "", "INAV"},  // INAV's 60 x 22 canvas
        {2, false, "50 x 18", {{52, 3}, {53, 3}, {54, 3}}, "get osd_video_system", "BTFL"},
        {7, false, "SD 30 x 15", {{52, 3}, {53, 3}, {54, 3}, {2, 15}, {3, 15}}, "use FakeHD"},
    };
    character_map screen = sample_screen();
    for (const grid_case &c : cases) {
        shown_grid grid = layout_shown_grid(c.resolution, c.fakehd, c.variant);
        EXPECT_STREQ(grid.name, c.name) << c.resolution << " " << c.variant;
        EXPECT_EQ(layout_outside(screen, grid), c.outside) << c.name;
        std::string advice = layout_outside_advice(layout_outside(screen, grid), grid);
        if (c.outside.empty())
            EXPECT_EQ(advice, "") << c.name;
        else
            EXPECT_NE(advice.find(c.advice), std::string::npos) << c.name << ": " << advice;
    }
}

TEST(PreviewLayout, ExportHasEachRunWithCodesAndAsciiText) {
    character_map screen = sample_screen();
    nlohmann::json layout = nlohmann::json::parse(layout_json(screen, layout_shown_grid(-1, false), "INAV"));
    EXPECT_EQ(layout["mode"], "SD 30 x 15");
    EXPECT_EQ(layout["variant"], "INAV");
    EXPECT_EQ(layout["columns"], 30);
    EXPECT_EQ(layout["rows"], 15);
    nlohmann::json expected = nlohmann::json::parse(R"([
        {"row": 0, "column": 0, "codes": [382], "shown": true},
        {"row": 3, "column": 52, "codes": [88, 89, 90], "text": "XYZ", "shown": false},
        {"row": 15, "column": 2, "codes": [65, 66], "text": "AB", "shown": false}])");
    EXPECT_EQ(layout["elements"], expected) << layout["elements"].dump();
    EXPECT_EQ(layout_ascii({'a', ' ', '~'}), "a ~");
    EXPECT_EQ(layout_ascii({'1', '6', 0x06}), std::string("16") + LAYOUT_NOT_ASCII) << "a value with its symbol";
    EXPECT_EQ(layout_ascii({0x7F, 0x17E}), "") << "symbols only: codes only";
}

TEST(PreviewLayout, LatencyPairsEachDatagramWithTheFirstPushAfterIt) {
    constexpr int64_t MS = 1000000;
    struct latency_case {
        const char *what;
        std::vector<int64_t> sent, pushed;
        size_t samples;
        double median, p90;
    } cases[] = {
        {"nothing sent", {}, {10 * MS}, 0, 0, 0},
        {"not pushed yet", {10 * MS}, {5 * MS}, 0, 0, 0},
        {"one each", {10 * MS}, {9 * MS, 14 * MS}, 1, 4, 4},
        // Sent before any push seen: its push may have gone unseen.
        {"before the first push known", {10 * MS, 20 * MS}, {14 * MS, 23 * MS}, 1, 3, 3},
        // A push before the datagram (a refresh) is not its push.
        {"refresh between", {10 * MS, 20 * MS}, {9 * MS, 12 * MS, 19 * MS, 26 * MS}, 2, 2, 6},
        // Ten datagrams 1..10 ms from their push: median 5, p90 9.
        {"ten",
         {0, 100 * MS, 200 * MS, 300 * MS, 400 * MS, 500 * MS, 600 * MS, 700 * MS, 800 * MS, 900 * MS},
         {-5 * MS, 10 * MS, 101 * MS, 209 * MS, 302 * MS, 408 * MS, 503 * MS, 607 * MS, 704 * MS, 806 * MS, 905 * MS},
         10, 5, 9},
        // Two datagrams before one push: both wait for it.
        {"coalesced", {10 * MS, 12 * MS}, {5 * MS, 15 * MS}, 2, 3, 5},
    };
    for (const latency_case &c : cases) {
        latency_figures f = layout_latency(c.sent, c.pushed);
        EXPECT_EQ(f.samples, c.samples) << c.what;
        EXPECT_DOUBLE_EQ(f.median_ms, c.median) << c.what;
        EXPECT_DOUBLE_EQ(f.p90_ms, c.p90) << c.what;
    }
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A font maker that refuses --variant and makes only the page-0 files.
const char OLD_FONT_MAKER[] = R"(#!/bin/sh
case " $* " in *" --variant "*) echo "unknown option --variant" >&2; exit 2;; esac
while [ $# -gt 0 ]; do [ "$1" = -o ] && out=$2; shift; done
printf plain-sd > "$out/font.bin"; printf plain-hd > "$out/font_hd.bin"
)";

TEST(PreviewFonts, EachVariantGetsItsChoiceAndNoPageThatIsNotThere) {
    std::string work = std::filesystem::temp_directory_path() / ("preview-fonts-" + std::to_string(getpid()));
    std::filesystem::create_directories(work + "/given");
    write_text(work + "/maker.sh", OLD_FONT_MAKER);
    chmod((work + "/maker.sh").c_str(), 0755);
    // The pilot's folder: an INAV set with its second SD page, no HD pages.
    write_text(work + "/given/font_inav.bin", "inav-sd");
    write_text(work + "/given/font_inav_2.bin", "inav-sd-2");
    write_text(work + "/given/readme.txt", "not a font");
    chain_programs programs;
    programs.font_maker = work + "/maker.sh";
    programs.ttf = "/nonexistent.ttf";
    std::string error;
    std::string root = chain_make_root(programs, work + "/given", &error);
    ASSERT_FALSE(root.empty()) << error;
    EXPECT_EQ(chain_font_sets(root), std::vector<std::string>{"font_inav"});

    chain_settings settings;
    settings.fonts = {{"inav", "font_inav"}};
    ASSERT_TRUE(chain_write_config(root, "", settings, &error)) << error;
    std::vector<std::string> installed;
    for (const auto &entry : std::filesystem::directory_iterator(root + "/opt/fonts")) {
        installed.push_back(entry.path().filename());
        EXPECT_GT(entry.file_size(), 0u) << entry.path() << ": an empty page stands in for a missing one";
    }
    std::sort(installed.begin(), installed.end());
    // The symbol font (here the refused maker's plain pages) for every other
    // variant; the folder's set for INAV, without the pages it lacks.
    EXPECT_EQ(installed, (std::vector<std::string>{"font.bin", "font_ardu.bin", "font_ardu_hd.bin", "font_bf.bin",
                                                   "font_bf_hd.bin", "font_hd.bin", "font_inav.bin", "font_inav_2.bin",
                                                   "font_ultra.bin", "font_ultra_hd.bin"}));
    EXPECT_EQ(read_text(root + "/opt/fonts/font_inav.bin"), "inav-sd");
    EXPECT_EQ(read_text(root + "/opt/fonts/font_bf_hd.bin"), "plain-hd");

    // Back to the symbol font: the folder's pages go.
    settings.fonts = {{"inav", CHAIN_SYMBOL_FONT}};
    ASSERT_TRUE(chain_write_config(root, "", settings, &error)) << error;
    EXPECT_EQ(read_text(root + "/opt/fonts/font_inav.bin"), "plain-sd");
    EXPECT_FALSE(std::filesystem::exists(root + "/opt/fonts/font_inav_2.bin"));
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(work);
}

}  // namespace
