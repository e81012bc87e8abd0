// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated flight controller's OSD layouts.
#include "sim/fc_layouts.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Symbol codes in the style of the flight controllers' fonts.
constexpr char SYM_RSSI = 0x01;
constexpr char SYM_THR = 0x04;
constexpr char SYM_VOLT = 0x06;
constexpr char SYM_MAH = 0x07;
constexpr char SYM_ALT_M = 0x0C;
constexpr char SYM_HOME = 0x11;
constexpr char SYM_SAT_L = 0x1E;
constexpr char SYM_SAT_R = 0x1F;
constexpr char SYM_CROSS_L = 0x72;
constexpr char SYM_CROSS_C = 0x73;
constexpr char SYM_CROSS_R = 0x74;
constexpr char SYM_SPEED = 0x70;
constexpr char SYM_LAT = static_cast<char>(0x89);
constexpr char SYM_BATT_FULL = static_cast<char>(0x90);
constexpr char SYM_LON = static_cast<char>(0x98);
constexpr char SYM_AMP = static_cast<char>(0x9A);
constexpr char SYM_FLY_M = static_cast<char>(0x9C);
constexpr char SYM_KPH = static_cast<char>(0x9E);
constexpr char SYM_HEADING = static_cast<char>(0xA6);
constexpr char SYM_M = static_cast<char>(0xA7);  // metre, distance
constexpr char CROSSHAIR[3] = {SYM_CROSS_L, SYM_CROSS_C, SYM_CROSS_R};
// Page 1 codes: the artificial horizon bars.
constexpr uint8_t HORIZON_FIRST = 0x80;

constexpr uint8_t ATTR_PAGE1 = 0x01;
constexpr uint8_t ATTR_BLINK = 0x80;

struct flight_values {
    double voltage;     // pack volts
    double current;     // amps
    int mah;            // drawn
    double altitude;    // metres
    int timer_seconds;  // flight time
    int rssi;           // 0..99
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
    v.latitude = 52.5200000 + 0.0001 * t;
    v.longitude = 13.4050000 + 0.00007 * t;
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
};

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

void horizon(builder *b, int center_column, int center_row, int roll) {
    // Nine bars across the centre, each a page-1 glyph chosen by its height.
    for (int i = -4; i <= 4; i++) {
        int offset = (roll * i) / 200;  // bar height in eighths of a row
        int row = center_row + offset / 8;
        char glyph = static_cast<char>(HORIZON_FIRST + ((offset % 8) + 8) % 8);
        if (i == 0) continue;  // the crosshair sits there
        put(b, center_column + i * 2, row, ATTR_PAGE1, &glyph, 1);
    }
}

void betaflight(builder *b, const flight_values &v) {
    const int mid_col = b->columns / 2;
    const int mid_row = b->rows / 2;
    const int bottom = b->rows - 1;
    char text[FC_LAYOUT_MAX_TEXT + 1];

    snprintf(text, sizeof text, "%c%2d", SYM_RSSI, v.rssi);
    put(b, 1, 1, 0, text);
    snprintf(text, sizeof text, "%c%02d:%02d", SYM_FLY_M, v.timer_seconds / 60 % 100, v.timer_seconds % 60);
    put(b, from_right(b, 6, 1), 1, 0, text);
    put(b, mid_col - 3, 1, 0, "SKYQUAD");
    snprintf(text, sizeof text, "%c%c%d", SYM_SAT_L, SYM_SAT_R, v.satellites);
    put(b, 1, 2, 0, text);
    snprintf(text, sizeof text, "%c%d%%", SYM_THR, v.throttle);
    put(b, from_right(b, 4, 1), 2, 0, text);

    put(b, mid_col - 1, mid_row, 0, CROSSHAIR, 3);
    horizon(b, mid_col, mid_row, v.roll);
    snprintf(text, sizeof text, "%c%5.1f%c", SYM_ALT_M, v.altitude, SYM_M);
    put(b, from_right(b, 7, 1), mid_row, 0, text);
    snprintf(text, sizeof text, "%c%3d%c", SYM_SPEED, v.speed_kph, SYM_KPH);
    put(b, 1, mid_row, 0, text);

    snprintf(text, sizeof text, "%c%4.1f%c", SYM_BATT_FULL, v.voltage, SYM_VOLT);
    put(b, 1, bottom - 2, 0, text);
    snprintf(text, sizeof text, "%4d%c", v.mah, SYM_MAH);
    put(b, from_right(b, 5, 1), bottom - 2, 0, text);
    snprintf(text, sizeof text, "%5.1f%c", v.current, SYM_AMP);
    put(b, 1, bottom - 1, 0, text);
    snprintf(text, sizeof text, "%c%4d%c", SYM_HOME, v.home_distance, SYM_M);
    put(b, from_right(b, 6, 1), bottom - 1, 0, text);
    put(b, mid_col - 2, bottom - 1, 0, "ACRO");
    if (v.voltage < 14.0 && v.timer_seconds % 2 == 0) put(b, mid_col - 5, mid_row + 3, ATTR_BLINK, "LOW BATTERY");
    snprintf(text, sizeof text, "%c%.7f", SYM_LAT, v.latitude);
    put(b, 1, bottom, 0, text);
    snprintf(text, sizeof text, "%c%.7f", SYM_LON, v.longitude);
    put(b, from_right(b, 11, 1), bottom, 0, text);
}

void inav(builder *b, const flight_values &v) {
    const int mid_col = b->columns / 2;
    const int mid_row = b->rows / 2;
    const int bottom = b->rows - 1;
    char text[FC_LAYOUT_MAX_TEXT + 1];

    snprintf(text, sizeof text, "%c%03d", SYM_HEADING, v.heading);
    put(b, mid_col - 2, 0, 0, text);
    snprintf(text, sizeof text, "%5.2f%c", v.voltage, SYM_VOLT);
    put(b, 1, 0, 0, text);
    snprintf(text, sizeof text, "%c%c%2d", SYM_SAT_L, SYM_SAT_R, v.satellites);
    put(b, from_right(b, 4, 1), 0, 0, text);
    putf(b, 1, 1, 0, "%5.2f%c", v.current, SYM_AMP);
    putf(b, from_right(b, 5, 1), 1, 0, "%c%3d", SYM_RSSI, v.rssi);
    put(b, mid_col - 2, 2, 0, "ANGL");

    putf(b, 1, mid_row - 1, 0, "%3d%c", v.speed_kph, SYM_KPH);
    putf(b, from_right(b, 6, 1), mid_row - 1, 0, "%4d%c", static_cast<int>(v.altitude), SYM_M);
    put(b, mid_col - 1, mid_row, 0, CROSSHAIR, 3);
    horizon(b, mid_col, mid_row, v.roll);
    putf(b, from_right(b, 5, 1), mid_row + 1, 0, "%c%3d", SYM_THR, v.throttle);

    putf(b, 1, bottom - 2, 0, "%5d%c", v.mah, SYM_MAH);
    putf(b, from_right(b, 6, 1), bottom - 2, 0, "%c%4d", SYM_HOME, v.home_distance);
    putf(b, mid_col - 2, bottom - 1, 0, "%02d:%02d", v.timer_seconds / 60 % 100, v.timer_seconds % 60);
    putf(b, 1, bottom, 0, "%c%11.7f", SYM_LAT, v.latitude);
    putf(b, from_right(b, 12, 1), bottom, 0, "%c%11.7f", SYM_LON, v.longitude);
}

}  // namespace

void fc_layout_build(fc_osd_screen *screen, fc_layout_style style, double seconds, int columns, int rows) {
    screen->count = 0;
    builder b{screen, columns, rows};
    flight_values v = values_at(seconds);
    if (style == fc_layout_style::inav) {
        inav(&b, v);
    } else {
        betaflight(&b, v);
    }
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
    return false;
}
