// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated flight controller's OSD layouts.
#include "sim/fc_layouts.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/fc_symbols.h"

namespace {

constexpr uint8_t ATTR_BLINK = 0x80;

// Element indices of the firmware tables (Betaflight's osd_items_e, INAV's
// osd_items_e) for the elements this layout draws.
enum : int {
    BF_RSSI_VALUE = 0, BF_MAIN_BATT_VOLTAGE = 1, BF_CROSSHAIRS = 2, BF_ARTIFICIAL_HORIZON = 3, BF_HORIZON_SIDEBARS = 4,
    BF_ITEM_TIMER_2 = 6, BF_FLYMODE = 7, BF_CRAFT_NAME = 8, BF_THROTTLE_POS = 9, BF_CURRENT_DRAW = 11, BF_MAH_DRAWN = 12,
    BF_GPS_SPEED = 13, BF_GPS_SATS = 14, BF_ALTITUDE = 15, BF_WARNINGS = 21, BF_GPS_LON = 23, BF_GPS_LAT = 24,
    BF_HOME_DIR = 30, BF_HOME_DIST = 31, BF_LINK_QUALITY = 46,
};
enum : int {
    INAV_RSSI_VALUE = 0, INAV_MAIN_BATT_VOLTAGE = 1, INAV_CROSSHAIRS = 2, INAV_ARTIFICIAL_HORIZON = 3,
    INAV_HORIZON_SIDEBARS = 4, INAV_FLYTIME = 6, INAV_FLYMODE = 7, INAV_THROTTLE_POS = 9, INAV_CURRENT_DRAW = 11,
    INAV_MAH_DRAWN = 12, INAV_GPS_SPEED = 13, INAV_GPS_SATS = 14, INAV_ALTITUDE = 15, INAV_GPS_LON = 20, INAV_GPS_LAT = 21,
    INAV_HOME_DIR = 22, INAV_HOME_DIST = 23, INAV_HEADING = 24, INAV_LQ_UPLINK = 110,
};

struct flight_values {
    double voltage;     // pack volts
    double current;     // amps
    int mah;            // drawn
    double altitude;    // metres
    int timer_seconds;  // flight time
    int rssi;           // 0..99
    int link_quality;   // percent
    int satellites;
    double latitude;
    double longitude;
    int speed_kph;
    int home_distance;  // metres
    int heading;        // degrees
    int throttle;       // percent
    int roll;           // tenths of a degree, for the horizon
};

flight_values values_at(double t) {
    flight_values v{};
    if (t < 0) t = 0;
    v.current = 12.0 + 8.0 * std::sin(t / 3.0) + 4.0 * std::sin(t * 1.7);
    if (v.current < 0.5) v.current = 0.5;
    v.mah = static_cast<int>(t * 12.0 / 3.6);
    v.voltage = 16.8 - t * 0.004 - v.current * 0.02;
    if (v.voltage < 13.2) v.voltage = 13.2;
    v.altitude = 40.0 + 30.0 * std::sin(t / 10.0);
    v.timer_seconds = static_cast<int>(t);
    v.rssi = 80 + static_cast<int>(19.0 * std::sin(t / 7.0));
    v.satellites = 12 + static_cast<int>(t / 13.0) % 4;
    v.latitude = 52.5219100 + 0.00001 * t;
    v.longitude = 13.4063370 + 0.000007 * t;
    v.link_quality = 100 - static_cast<int>(t / 9.0) % 7;
    v.speed_kph = 40 + static_cast<int>(25.0 * std::sin(t / 5.0));
    v.home_distance = static_cast<int>(t * 4.0) % 2000;
    v.heading = static_cast<int>(t * 9.0) % 360;
    v.throttle = 35 + static_cast<int>(20.0 * std::sin(t / 2.0));
    v.roll = static_cast<int>(300.0 * std::sin(t / 4.0));
    return v;
}

struct builder {
    fc_osd_screen *screen;
    int columns;
    int rows;
    const fc_layout_places *places;  // null: every element where the built-in layout puts it
    fc_layout_element *listing;      // non-null: record the elements instead of drawing
    int listed;
    int list_max;
};

// One element of the firmware's table at its built-in position for the
// canvas: drawn at its placed position (or not at all when hidden), or
// listed.
template <typename Draw>
void element(builder *b, int index, int column, int row, Draw draw) {
    if (b->listing != nullptr) {
        for (int i = 0; i < b->listed; i++)
            if (b->listing[i].index == index) return;
        if (b->listed < b->list_max) b->listing[b->listed++] = {index, column, row};
        return;
    }
    if (b->places != nullptr && index >= 0 && index < FC_LAYOUT_MAX_ELEMENTS && b->places->placed[index]) {
        if (b->places->hidden[index]) return;
        column = b->places->column[index];
        row = b->places->row[index];
    }
    draw(column, row);
}

// Adds a string; clips it to the canvas and drops it when nothing is left.
void put(builder *b, int column, int row, uint8_t attribute, const char *text, int length = -1) {
    if (length < 0) length = static_cast<int>(strlen(text));
    if (row < 0 || row >= b->rows || column < 0 || column >= b->columns) return;
    if (length > FC_LAYOUT_MAX_TEXT) length = FC_LAYOUT_MAX_TEXT;
    if (column + length > b->columns) length = b->columns - column;
    if (length <= 0 || b->screen->count >= FC_LAYOUT_MAX_STRINGS) return;
    fc_osd_string *s = &b->screen->strings[b->screen->count++];
    s->row = static_cast<uint8_t>(row);
    s->column = static_cast<uint8_t>(column);
    s->attribute = attribute;
    s->length = static_cast<uint8_t>(length);
    for (int i = 0; i < length; i++) {
        // Code 0 would end the text early; an empty cell is a space on the wire.
        s->text[i] = text[i] == 0 ? ' ' : static_cast<uint8_t>(text[i]);
    }
}

void putf(builder *b, int column, int row, uint8_t attribute, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void putf(builder *b, int column, int row, uint8_t attribute, const char *format, ...) {
    char text[FC_LAYOUT_MAX_TEXT + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    put(b, column, row, attribute, text);
}

// Right-aligned at the right edge, margin cells in.
int from_right(const builder *b, int width, int margin) { return b->columns - margin - width; }

// One symbol; codes above 0xFF go out as a string on the second page.
void sym(builder *b, int column, int row, uint16_t code, uint8_t attribute = 0) {
    const char glyph = static_cast<char>(code & 0xFF);
    put(b, column, row, static_cast<uint8_t>(attribute | (code >> 8)), &glyph, 1);
}

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The artificial horizon: nine columns around the centre, each a dash glyph (first_bar + 0 at the top of a cell .. + 8 at its
// bottom) at the height the roll gives it, in ninths of a row.
void horizon(builder *b, int center_column, int center_row, int roll, uint16_t first_bar) {
    for (int i = -4; i <= 4; i++) {
        if (i >= -1 && i <= 1) continue;  // the crosshair sits there
        int ninths = (roll * i) / 150 + 4;  // 4: the middle of the centre row
        int row = center_row - floor_div(ninths, 9);
        int step = 8 - (ninths - floor_div(ninths, 9) * 9);
        sym(b, center_column + i, row, static_cast<uint16_t>(first_bar + step));
    }
}

// Sidebars left and right of the horizon: ticks, and a pointer at the
// centre row facing the crosshair.
void sidebars(builder *b, int center_column, int center_row, uint16_t mark, uint16_t left, uint16_t right) {
    for (int dy = -3; dy <= 3; dy++) {
        if (dy == 0) continue;
        sym(b, center_column - 7, center_row + dy, mark);
        sym(b, center_column + 7, center_row + dy, mark);
    }
    sym(b, center_column - 6, center_row, left);
    sym(b, center_column + 6, center_row, right);
}

// Battery icon of a pack between 13.2 V (empty) and 16.8 V (full): seven
// codes, full first.
uint16_t battery_symbol(uint16_t full, double volts) {
    double charge = (volts - 13.2) / 3.6;
    int step = 6 - static_cast<int>(charge * 6.0 + 0.5);
    if (step < 0) step = 0;
    if (step > 6) step = 6;
    return static_cast<uint16_t>(full + step);
}

// Direction home in 16ths of a turn clockwise from straight ahead.
int home_sixteenths(const flight_values &v) { return ((v.heading + 180 + 11) / 22) % 16; }

void timer_text(char *text, size_t size, char symbol, int seconds) {
    snprintf(text, size, "%c%02d:%02d", symbol, seconds / 60 % 100, seconds % 60);
}

void betaflight(builder *b, const flight_values &v) {
    using namespace bf_sym;
    const int mid_col = b->columns / 2;
    const int mid_row = b->rows / 2;
    const int bottom = b->rows - 2;  // the goggles' SD mode shows 15 of the 16 rows
    char text[FC_LAYOUT_MAX_TEXT + 1];

    element(b, BF_RSSI_VALUE, 1, 1, [&](int c, int r) { putf(b, c, r, 0, "%c%2d", RSSI, v.rssi); });
    element(b, BF_LINK_QUALITY, 1, 2, [&](int c, int r) { putf(b, c, r, 0, "%c%3d", LINK_QUALITY, v.link_quality); });
    element(b, BF_ITEM_TIMER_2, from_right(b, 6, 1), 1, [&](int c, int r) {
        timer_text(text, sizeof text, static_cast<char>(FLY_M), v.timer_seconds);
        put(b, c, r, 0, text);
    });
    element(b, BF_CRAFT_NAME, mid_col - 3, 1, [&](int c, int r) { put(b, c, r, 0, "SKYQUAD"); });
    element(b, BF_GPS_SATS, 1, 3, [&](int c, int r) { putf(b, c, r, 0, "%c%c%d", SAT_L, SAT_R, v.satellites); });
    element(b, BF_THROTTLE_POS, from_right(b, 4, 1), 2, [&](int c, int r) { putf(b, c, r, 0, "%c%2d", THR, v.throttle); });
    // Home arrow and distance above the crosshair.
    element(b, BF_HOME_DIR, mid_col, mid_row - 4, [&](int c, int r) {
        const int south_first = (8 - home_sixteenths(v) + 16) % 16;
        sym(b, c, r, static_cast<uint16_t>(ARROW_SOUTH + south_first));
    });

    element(b, BF_ARTIFICIAL_HORIZON, mid_col, mid_row, [&](int c, int r) { horizon(b, c, r, v.roll, AH_BAR9_0); });
    element(b, BF_HORIZON_SIDEBARS, mid_col, mid_row,
            [&](int c, int r) { sidebars(b, c, r, AH_DECORATION, AH_LEFT, AH_RIGHT); });
    element(b, BF_CROSSHAIRS, mid_col - 1, mid_row, [&](int c, int r) {
        const char crosshair[3] = {AH_CENTER_LINE, AH_CENTER, AH_CENTER_LINE_RIGHT};
        put(b, c, r, 0, crosshair, 3);
    });
    element(b, BF_GPS_SPEED, 1, mid_row, [&](int c, int r) { putf(b, c, r, 0, "%c%3d%c", SPEED, v.speed_kph, static_cast<char>(KPH)); });
    element(b, BF_ALTITUDE, from_right(b, 6, 1), mid_row, [&](int c, int r) { putf(b, c, r, 0, "%c%4.1f%c", ALTITUDE, v.altitude, M); });

    element(b, BF_MAIN_BATT_VOLTAGE, 1, bottom - 2, [&](int c, int r) {
        putf(b, c, r, 0, "%c%4.1f%c", static_cast<char>(battery_symbol(BATT_FULL, v.voltage)), v.voltage, VOLT);
    });
    element(b, BF_MAH_DRAWN, from_right(b, 5, 1), bottom - 2, [&](int c, int r) { putf(b, c, r, 0, "%4d%c", v.mah, MAH); });
    element(b, BF_CURRENT_DRAW, 1, bottom - 1, [&](int c, int r) { putf(b, c, r, 0, "%5.2f%c", v.current, static_cast<char>(AMP)); });
    element(b, BF_HOME_DIST, from_right(b, 6, 1), bottom - 1,
            [&](int c, int r) { putf(b, c, r, 0, "%c%4d%c", HOMEFLAG, v.home_distance, M); });
    element(b, BF_FLYMODE, mid_col - 2, bottom - 1, [&](int c, int r) { put(b, c, r, 0, "ACRO"); });
    element(b, BF_WARNINGS, mid_col - 5, mid_row + 3, [&](int c, int r) {
        if (v.voltage < 14.0 && v.timer_seconds % 2 == 0) put(b, c, r, ATTR_BLINK, "LOW BATTERY");
    });
    element(b, BF_GPS_LAT, 1, bottom, [&](int c, int r) { putf(b, c, r, 0, "%c%.7f", static_cast<char>(LAT), v.latitude); });
    element(b, BF_GPS_LON, from_right(b, 11, 1), bottom,
            [&](int c, int r) { putf(b, c, r, 0, "%c%.7f", static_cast<char>(LON), v.longitude); });
}

// A number as INAV writes it: the digit before the decimal point carries the
// point in the same cell.
void inav_decimal(char *text, size_t size, double value, int decimals) {
    char plain[24];
    snprintf(plain, sizeof plain, "%.*f", decimals, value);
    size_t n = 0;
    for (size_t i = 0; plain[i] != 0 && n + 1 < size; i++) {
        if (plain[i + 1] == '.' && plain[i] >= '0' && plain[i] <= '9') {
            text[n++] = static_cast<char>(inav_sym::ZERO_HALF_TRAILING_DOT + (plain[i] - '0'));
            i++;  // the point itself
        } else {
            text[n++] = plain[i];
        }
    }
    text[n] = 0;
}

void inav(builder *b, const flight_values &v) {
    using namespace inav_sym;
    const int mid_col = b->columns / 2;
    const int mid_row = b->rows / 2;
    const int bottom = b->rows - 2;
    char number[16];

    element(b, INAV_HEADING, mid_col - 2, 0, [&](int c, int r) { putf(b, c, r, 0, "%c%03d%c", HEADING, v.heading, DEGREES); });
    element(b, INAV_MAIN_BATT_VOLTAGE, 1, 0, [&](int c, int r) {
        inav_decimal(number, sizeof number, v.voltage, 2);
        putf(b, c, r, 0, "%c%s%c", static_cast<char>(battery_symbol(BATT_FULL, v.voltage)), number, VOLT);
    });
    element(b, INAV_GPS_SATS, from_right(b, 4, 1), 0, [&](int c, int r) { putf(b, c, r, 0, "%c%c%2d", SAT_L, SAT_R, v.satellites); });
    element(b, INAV_CURRENT_DRAW, 1, 1, [&](int c, int r) {
        inav_decimal(number, sizeof number, v.current, 2);
        putf(b, c, r, 0, "%s%c", number, AMP);
    });
    element(b, INAV_RSSI_VALUE, from_right(b, 4, 1), 1, [&](int c, int r) { putf(b, c, r, 0, "%c%3d", RSSI, v.rssi); });
    element(b, INAV_LQ_UPLINK, from_right(b, 4, 1), 2, [&](int c, int r) { putf(b, c, r, 0, "%c%3d", LQ, v.link_quality); });
    element(b, INAV_FLYMODE, mid_col - 2, 2, [&](int c, int r) { put(b, c, r, 0, "ANGL"); });

    element(b, INAV_GPS_SPEED, 1, mid_row - 1, [&](int c, int r) { putf(b, c, r, 0, "%3d%c", v.speed_kph, static_cast<char>(KMH)); });
    element(b, INAV_ALTITUDE, from_right(b, 5, 1), mid_row - 1,
            [&](int c, int r) { putf(b, c, r, 0, "%4d%c", static_cast<int>(v.altitude), ALT_M); });
    element(b, INAV_ARTIFICIAL_HORIZON, mid_col, mid_row, [&](int c, int r) { horizon(b, c, r, v.roll, AH_H_START); });
    element(b, INAV_HORIZON_SIDEBARS, mid_col, mid_row, [&](int c, int r) {
        sidebars(b, c, r, static_cast<uint16_t>(AH_DECORATION + v.timer_seconds % 6), AH_LEFT, AH_RIGHT);
    });
    element(b, INAV_CROSSHAIRS, mid_col - 1, mid_row, [&](int c, int r) {
        sym(b, c, r, AH_CH_LEFT);
        sym(b, c + 1, r, AH_CH_CENTER);
        sym(b, c + 2, r, AH_CH_RIGHT);
    });
    element(b, INAV_THROTTLE_POS, from_right(b, 4, 1), mid_row + 1,
            [&](int c, int r) { putf(b, c, r, 0, "%c%3d", static_cast<char>(THR), v.throttle); });

    element(b, INAV_MAH_DRAWN, 1, bottom - 2, [&](int c, int r) { putf(b, c, r, 0, "%5d%c", v.mah, static_cast<char>(MAH)); });
    element(b, INAV_HOME_DIR, from_right(b, 7, 1), bottom - 2,
            [&](int c, int r) { sym(b, c, r, static_cast<uint16_t>(ARROW_UP + home_sixteenths(v))); });
    element(b, INAV_HOME_DIST, from_right(b, 6, 1), bottom - 2,
            [&](int c, int r) { putf(b, c, r, 0, "%c%4d%c", HOME, v.home_distance, DIST_M); });
    // On the last row, as many pilots place the timer: in the 16-row PAL
    // layout that is the row the goggles' SD grid does not show.
    element(b, INAV_FLYTIME, mid_col - 3, b->rows - 1, [&](int c, int r) {
        putf(b, c, r, 0, "%c%02d:%02d", static_cast<char>(FLY_M), v.timer_seconds / 60 % 100, v.timer_seconds % 60);
    });
    element(b, INAV_GPS_LAT, 1, bottom, [&](int c, int r) { putf(b, c, r, 0, "%c%11.7f", LAT, v.latitude); });
    element(b, INAV_GPS_LON, from_right(b, 12, 1), bottom, [&](int c, int r) { putf(b, c, r, 0, "%c%11.7f", LON, v.longitude); });
}

// ArduPilot's own symbol codes are known only for the coordinates; the rest
// of its screen is drawn in plain text.
void ardupilot(builder *b, const flight_values &v) {
    using namespace ardu_sym;
    const int mid_col = b->columns / 2;
    const int mid_row = b->rows / 2;
    const int bottom = b->rows - 2;

    putf(b, 1, 1, 0, "%3dRS", v.rssi);
    putf(b, mid_col - 1, 1, 0, "H%03d", v.heading);
    putf(b, from_right(b, 6, 1), 1, 0, "%5.2fV", v.voltage);
    putf(b, from_right(b, 6, 1), 2, 0, "%5.1fA", v.current);
    putf(b, from_right(b, 7, 1), 3, 0, "%4dMAH", v.mah);
    putf(b, 1, 3, 0, "%2dSAT", v.satellites);
    put(b, 2, mid_row, 0, "STAB");
    put(b, mid_col - 1, mid_row, 0, "-+-");
    putf(b, from_right(b, 6, 1), mid_row, 0, "%4dM", static_cast<int>(v.altitude));
    putf(b, from_right(b, 5, 1), mid_row + 3, 0, "%3d%%", v.throttle);
    putf(b, 2, bottom - 2, 0, "%3dKM/H", v.speed_kph);
    putf(b, mid_col - 3, bottom - 2, 0, "%02d:%02d", v.timer_seconds / 60 % 100, v.timer_seconds % 60);
    putf(b, from_right(b, 6, 1), bottom - 2, 0, "%4dM", v.home_distance);
    putf(b, 1, bottom, 0, "%c%.7f", static_cast<char>(LAT), v.latitude);
    putf(b, from_right(b, 11, 1), bottom, 0, "%c%.7f", static_cast<char>(LON), v.longitude);
}

// The Betaflight elements as a pilot places them for FakeHD's built-in
// letters (rows "WWWWWWCCWWWWWWWD"): in a row of letter W each element stays
// inside columns 0-9, 10-19 or 20-29, which FakeHD moves to the left edge,
// the middle and the right edge of the HD screen; elements wider than a
// block (the coordinates, the battery warning) go on row 6 and row 15, which
// it keeps whole. Other canvases get the plain Betaflight layout.
void betaflight_fakehd(builder *b, const flight_values &v) {
    using namespace bf_sym;
    if (b->columns != 30 || b->rows != 16) {
        betaflight(b, v);
        return;
    }
    constexpr int mid_col = 15, mid_row = 8;
    char text[FC_LAYOUT_MAX_TEXT + 1];

    putf(b, 1, 1, 0, "%c%2d", RSSI, v.rssi);
    putf(b, 1, 2, 0, "%c%3d", LINK_QUALITY, v.link_quality);
    putf(b, 1, 3, 0, "%c%c%d", SAT_L, SAT_R, v.satellites);
    put(b, 11, 1, 0, "SKYQUAD");
    timer_text(text, sizeof text, static_cast<char>(FLY_M), v.timer_seconds);
    put(b, 23, 1, 0, text);
    putf(b, 25, 2, 0, "%c%2d", THR, v.throttle);
    const int south_first = (8 - home_sixteenths(v) + 16) % 16;
    sym(b, mid_col, mid_row - 4, static_cast<uint16_t>(ARROW_SOUTH + south_first));
    // The horizon and crosshair in the middle block, which the W and C rows
    // put at the same HD columns; no side bars, which would leave it.
    horizon(b, mid_col, mid_row, v.roll, AH_BAR9_0);
    const char crosshair[3] = {AH_CENTER_LINE, AH_CENTER, AH_CENTER_LINE_RIGHT};
    put(b, mid_col - 1, mid_row, 0, crosshair, 3);
    putf(b, 1, mid_row, 0, "%c%3d%c", SPEED, v.speed_kph, static_cast<char>(KPH));
    putf(b, 23, mid_row, 0, "%c%4.1f%c", ALTITUDE, v.altitude, M);
    if (v.voltage < 14.0 && v.timer_seconds % 2 == 0) put(b, 10, 6, ATTR_BLINK, "LOW BATTERY");

    putf(b, 1, 12, 0, "%c%4.1f%c", static_cast<char>(battery_symbol(BATT_FULL, v.voltage)), v.voltage, VOLT);
    putf(b, 24, 12, 0, "%4d%c", v.mah, MAH);
    putf(b, 1, 13, 0, "%5.2f%c", v.current, static_cast<char>(AMP));
    put(b, 13, 13, 0, "ACRO");
    putf(b, 23, 13, 0, "%c%4d%c", HOMEFLAG, v.home_distance, M);
    putf(b, 3, 15, 0, "%c%.7f", static_cast<char>(LAT), v.latitude);
    putf(b, 16, 15, 0, "%c%.7f", static_cast<char>(LON), v.longitude);
}

}  // namespace

namespace {

void build(builder *b, fc_layout_style style, double seconds) {
    flight_values v = values_at(seconds);
    switch (style) {
    case fc_layout_style::inav: inav(b, v); break;
    case fc_layout_style::ardupilot: ardupilot(b, v); break;
    case fc_layout_style::betaflight_fakehd: betaflight_fakehd(b, v); break;
    default: betaflight(b, v); break;
    }
}

}  // namespace

void fc_layout_build(fc_osd_screen *screen, fc_layout_style style, double seconds, int columns, int rows) {
    fc_layout_build_placed(screen, style, seconds, columns, rows, nullptr);
}

void fc_layout_build_placed(fc_osd_screen *screen, fc_layout_style style, double seconds, int columns, int rows,
                            const fc_layout_places *places) {
    screen->count = 0;
    builder b{screen, columns, rows, places, nullptr, 0, 0};
    build(&b, style, seconds);
}

int fc_layout_elements(fc_layout_style style, int columns, int rows, fc_layout_element *out, int max) {
    fc_osd_screen unused;
    unused.count = 0;
    builder b{&unused, columns, rows, nullptr, out, 0, max};
    build(&b, style, 0.0);
    return b.listed;
}

void fc_layout_render(character_map *map, const fc_osd_screen *screen) {
    for (int i = 0; i < screen->count; i++) {
        const fc_osd_string *s = &screen->strings[i];
        const uint16_t page = static_cast<uint16_t>((s->attribute & 3) * 256);
        for (int k = 0; k < s->length; k++) {
            int column = s->column + k;
            if (column >= CHARACTER_MAP_COLUMNS || s->row >= CHARACTER_MAP_ROWS) continue;
            map->cells[character_map_index(column, s->row)] = static_cast<uint16_t>(page | s->text[k]);
        }
    }
}

void fc_layout_write(const displayport_handlers *handlers, const fc_osd_screen *screen) {
    for (int i = 0; i < screen->count; i++) {
        const fc_osd_string *s = &screen->strings[i];
        const uint16_t page = static_cast<uint16_t>((s->attribute & 3) * 256);
        for (int k = 0; k < s->length; k++)
            handlers->write_character(static_cast<uint8_t>(s->column + k), s->row, static_cast<uint16_t>(page | s->text[k]));
    }
}

void fc_layout_fill_map(character_map *map, fc_layout_style style, double seconds, int columns, int rows) {
    memset(map, 0, sizeof *map);
    fc_osd_screen screen;
    fc_layout_build(&screen, style, seconds, columns, rows);
    fc_layout_render(map, &screen);
}

bool fc_layout_style_from_name(const char *name, fc_layout_style *style) {
    if (strcmp(name, "betaflight") == 0 || strcmp(name, "BTFL") == 0) {
        *style = fc_layout_style::betaflight;
        return true;
    }
    if (strcmp(name, "inav") == 0 || strcmp(name, "INAV") == 0) {
        *style = fc_layout_style::inav;
        return true;
    }
    if (strcmp(name, "ardupilot") == 0 || strcmp(name, "ARDU") == 0) {
        *style = fc_layout_style::ardupilot;
        return true;
    }
    if (strcmp(name, "betaflight-fakehd") == 0) {
        *style = fc_layout_style::betaflight_fakehd;
        return true;
    }
    return false;
}
