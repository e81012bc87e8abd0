// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated flight controller's layouts: what it draws must be valid
// DisplayPort text on its canvas, in its own firmware's symbol codes, and
// must change as the flight goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/fc_symbols.h"
#include "sim/fc_layouts.h"

namespace {

// Checks what the simulated flight controller draws for its three styles, both as the string list
// of fc_layout_build and as the map of fc_layout_fill_map. The flight time is an argument, so the
// tests step through a flight by passing other seconds and can ask for the same moment again.
// Geometry is checked on the string list, symbol codes and coordinates on the map. The last test
// overrides positions through fc_layout_places and compares the result with the plain build.
const char *style_name(fc_layout_style style) {
    switch (style) {
    case fc_layout_style::inav: return "inav";
    case fc_layout_style::ardupilot: return "ardupilot";
    default: return "betaflight";
    }
}

constexpr fc_layout_style STYLES[] = {fc_layout_style::betaflight, fc_layout_style::inav, fc_layout_style::ardupilot};
// Columns first, then rows. The occupancy grid in the next test is sized for the larger canvas and
// must grow with this table.
constexpr int CANVASES[][2] = {{30, 16}, {60, 22}};

TEST(FcLayoutsTest, StringsStayOnTheCanvasNeverOverlapAndCarryNoZeroCode) {
    for (fc_layout_style style : STYLES)
        for (const auto &canvas : CANVASES) {
            const int columns = canvas[0], rows = canvas[1];
            SCOPED_TRACE(testing::Message() << style_name(style) << " " << columns << "x" << rows);
            // Steps of 7.3 s up to 1200 s give 165 screens per style and canvas, so texts are
            // checked at many widths as the values change.
            for (double t = 0; t < 1200; t += 7.3) {
                fc_osd_screen screen;
                fc_layout_build(&screen, style, t, columns, rows);
                ASSERT_GE(screen.count, 12);
                bool page_one = false;
                // One flag per cell, fresh for each screen. The row and column limits are asserted
                // before the grid is indexed; with EXPECT in their place a bad string would write
                // outside it.
                bool written[60][22] = {};
                for (int i = 0; i < screen.count; i++) {
                    const fc_osd_string &s = screen.strings[i];
                    ASSERT_LT(s.row, rows);
                    ASSERT_GE(s.length, 1);
                    ASSERT_LE(s.column + s.length, columns);
                    ASSERT_EQ(memchr(s.text, 0, s.length), nullptr) << "a zero would end the text early";
                    // The low two bits of the attribute select the symbol page, and 1 is the
                    // second page.
                    page_one |= (s.attribute & 3) == 1;
                    for (int k = 0; k < s.length; k++) {
                        ASSERT_FALSE(written[s.column + k][s.row])
                            << "two elements share cell " << s.column + k << "," << int(s.row) << " at " << t << " s";
                        written[s.column + k][s.row] = true;
                    }
                }
                // Only INAV keeps symbols (crosshair, horizon, arrows) on the second page.
                EXPECT_EQ(page_one, style == fc_layout_style::inav);
            }
        }
}

// The text of row y from column x on, as far as the next empty cell.
std::string run_at(const character_map &map, int x, int y) {
    std::string out;
    // Stops at an empty cell or at the edge of the map, which may lie beyond the canvas. Only the
    // low byte of a code is kept, so 0x141 would read as 'A'.
    for (; x < CHARACTER_MAP_COLUMNS && map.cells[character_map_index(x, y)] != 0; ++x)
        out += static_cast<char>(map.cells[character_map_index(x, y)]);
    return out;
}

TEST(FcLayoutsTest, EachFirmwareUsesItsOwnSymbolCodes) {
    struct expected {
        fc_layout_style style;
        fc_firmware firmware;
        uint16_t crosshair_centre;  // 0: none of the firmware's own
        uint16_t lat, lon;
    } cases[] = {
        {fc_layout_style::betaflight, fc_firmware::betaflight, bf_sym::AH_CENTER, bf_sym::LAT, bf_sym::LON},
        {fc_layout_style::inav, fc_firmware::inav, inav_sym::AH_CH_CENTER, inav_sym::LAT, inav_sym::LON},
        {fc_layout_style::ardupilot, fc_firmware::ardupilot, 0, ardu_sym::LAT, ardu_sym::LON},
    };
    for (const expected &e : cases)
        for (const auto &canvas : CANVASES) {
            const int columns = canvas[0], rows = canvas[1];
            SCOPED_TRACE(testing::Message() << style_name(e.style) << " " << columns << "x" << rows);
            character_map map;
            fc_layout_fill_map(&map, e.style, 10.0, columns, rows);
            // The centre is cell 15,8 on the small canvas and 30,11 on the large one. ArduPilot
            // has 0 in the table and skips the check.
            if (e.crosshair_centre != 0) {
                EXPECT_EQ(map.cells[character_map_index(columns / 2, rows / 2)], e.crosshair_centre);
            }
            // Every code outside plain text is a symbol of the firmware's table,
            // and the coordinates follow their own symbols as realistic numbers
            // (what hiding the GPS position looks for), on a row the SD mode shows.
            const fc_symbol_table table = fc_symbols_of(e.firmware);
            int lat_found = 0, lon_found = 0;
            for (int x = 0; x < columns; ++x)
                for (int y = 0; y < rows; ++y) {
                    const uint16_t code = map.cells[character_map_index(x, y)];
                    int step;
                    // Empty cells and plain text from 0x20 to 0x5F need no lookup, so 'A' (0x41)
                    // is passed over. 0x24 is the exception inside that range: it has to be in the
                    // symbol table, like the codes from 0x60 up.
                    if (code == 0 || (code >= 0x20 && code < 0x60 && code != 0x24)) continue;
                    EXPECT_NE(fc_symbol_for_code(table, code, &step), nullptr)
                        << "code 0x" << std::hex << code << " at " << std::dec << x << "," << y;
                    // The number starts right after its symbol, and padding spaces are dropped
                    // before it is compared.
                    std::string number = run_at(map, x + 1, y);
                    while (!number.empty() && number[0] == ' ') number.erase(0, 1);
                    if (code == e.lat) {
                        ++lat_found;
                        EXPECT_EQ(number.substr(0, 5), "52.52") << number;
                        // Two digits, the point and seven decimals make ten characters. As the run
                        // ends only at an empty cell, this also fails when other text touches the
                        // number.
                        EXPECT_EQ(number.size(), 10u) << number;
                        // On the 16-row canvas the last row, 15, is not allowed, so the coordinate
                        // must be in rows 0 to 14. On the 22-row canvas any row will do.
                        EXPECT_LT(y, rows == 16 ? 15 : rows);
                    }
                    if (code == e.lon) {
                        ++lon_found;
                        EXPECT_EQ(number.substr(0, 5), "13.40") << number;
                        EXPECT_EQ(number.size(), 10u) << number;
                        EXPECT_LT(y, rows == 16 ? 15 : rows);
                    }
                }
            // Exactly one of each: a missing coordinate would otherwise pass unnoticed, because
            // the checks above run only when its symbol is met.
            EXPECT_EQ(lat_found, 1);
            EXPECT_EQ(lon_found, 1);
        }
}

TEST(FcLayoutsTest, MapsFollowTheFlightAndTheStyle) {
    character_map early, late, inav;
    fc_layout_fill_map(&early, fc_layout_style::betaflight, 10.0, 60, 22);
    fc_layout_fill_map(&late, fc_layout_style::betaflight, 200.0, 60, 22);
    fc_layout_fill_map(&inav, fc_layout_style::inav, 10.0, 60, 22);
    EXPECT_NE(memcmp(&early, &late, sizeof early), 0) << "voltage, timer and altitude move";
    EXPECT_NE(memcmp(&early, &inav, sizeof early), 0);
    character_map sd;
    fc_layout_fill_map(&sd, fc_layout_style::betaflight, 10.0, 30, 16);
    // Columns from 30 on lie outside the small canvas and must come out empty in the full-size
    // map.
    for (int column = 30; column < CHARACTER_MAP_COLUMNS; column++) {
        for (int row = 0; row < CHARACTER_MAP_ROWS; row++) ASSERT_EQ(sd.cells[character_map_index(column, row)], 0);
    }
}

// Long names and four-letter variants such as BTFL and ARDU are both accepted. An unknown name
// returns false, and the style is then not looked at.
TEST(FcLayoutsTest, StyleNames) {
    struct {
        const char *name;
        bool known;
        fc_layout_style style;
    } cases[] = {{"betaflight", true, fc_layout_style::betaflight}, {"BTFL", true, fc_layout_style::betaflight},
                 {"inav", true, fc_layout_style::inav},             {"ARDU", true, fc_layout_style::ardupilot},
                 {"ardupilot", true, fc_layout_style::ardupilot},   {"ULTR", false, fc_layout_style::betaflight}};
    for (const auto &c : cases) {
        fc_layout_style style = fc_layout_style::betaflight;
        EXPECT_EQ(fc_layout_style_from_name(c.name, &style), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(style, c.style) << c.name;
        }
    }
}

}  // namespace

// Each element is drawn where its position says, or not at all when hidden;
// elements not placed stay where the built-in layout has them.
TEST(FcLayouts, PlacedElementsDrawWhereTheirPositionSays) {
    for (fc_layout_style style : {fc_layout_style::betaflight, fc_layout_style::inav}) {
        SCOPED_TRACE(static_cast<int>(style));
        fc_layout_element elements[64];
        // The array holds 64 entries and its size is passed along. At least 15 elements are
        // demanded before the first two are used below.
        const int count = fc_layout_elements(style, 60, 22, elements, 64);
        ASSERT_GE(count, 15);
        static fc_layout_places places;
        memset(&places, 0, sizeof places);
        static fc_osd_screen plain, placed;  // zeroed: the bytes past each text compare too
        memset(&plain, 0, sizeof plain);
        memset(&placed, 0, sizeof placed);
        fc_layout_build(&plain, style, 10.0, 60, 22);
        // With every flag zero no element is placed, so the result must equal the plain build byte
        // for byte.
        fc_layout_build_placed(&placed, style, 10.0, 60, 22, &places);
        ASSERT_EQ(plain.count, placed.count);
        EXPECT_EQ(memcmp(plain.strings, placed.strings, sizeof(fc_osd_string) * static_cast<size_t>(plain.count)), 0);
        // The first element moves; the second is hidden.
        const fc_layout_element moved = elements[0], hidden = elements[1];
        // The index member is the element's slot in the places arrays, which need not be its
        // position in the elements list.
        places.placed[moved.index] = true;
        places.column[moved.index] = 40;
        places.row[moved.index] = 17;
        // A hidden element counts as placed too, so both flags are set; its column and row stay
        // zero and must not matter.
        places.placed[hidden.index] = places.hidden[hidden.index] = true;
        fc_layout_build_placed(&placed, style, 10.0, 60, 22, &places);
        bool at_new = false, at_old = false, hidden_drawn = false;
        for (int i = 0; i < placed.count; i++) {
            const fc_osd_string &s = placed.strings[i];
            at_new = at_new || (s.column == 40 && s.row == 17);
            // A string is recognised by its first cell. Elements do not share cells, so text
            // starting at the old cell would mean that the element had not moved.
            at_old = at_old || (s.column == moved.column && s.row == moved.row);
            hidden_drawn = hidden_drawn || (s.column == hidden.column && s.row == hidden.row);
        }
        EXPECT_TRUE(at_new);
        EXPECT_FALSE(at_old);
        EXPECT_FALSE(hidden_drawn);
    }
}
