// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD symbol codes of each flight-controller firmware: which character
// code a firmware writes for an icon (RSSI, battery, crosshair, ...), what it
// means, and how the font maker shows it in a font made from a TrueType file:
// the font's own Unicode character where it has one, else a shape the font
// maker draws, else a short text set small. The simulated flight controller
// writes the same codes. Codes above 0xFF are on the second font page.
#pragma once

#include <cstddef>
#include <cstdint>

enum class fc_firmware : uint8_t { betaflight, inav, ardupilot };

// Shapes the font maker draws itself. `step` in a symbol selects a form:
// battery charge (0 empty .. 6 full), bar height (0 top .. 8 bottom), arrow
// direction (0 up, clockwise in 16ths of a turn), and so on. Batteries run
// from full at step 0 to empty at step 6, as the firmwares number them.
enum class symbol_shape : uint8_t {
    none,               // no drawn form: Unicode character or text only
    rssi,               // rising signal bars
    battery,            // battery, step = 0 full .. 6 empty
    crosshair_left,     // the three cells of the centre crosshair
    crosshair_centre,
    crosshair_right,
    horizon_bar,        // artificial horizon dash, step = height 0 (top) .. 8 (bottom)
    horizon_vbar,       // vertical dash, step = place 0 (left) .. 5 (right)
    chevron_right,      // horizon sidebar pointer ">"
    chevron_left,       // horizon sidebar pointer "<"
    horizon_mark,       // sidebar tick, step = height 0..8
    home,               // house
    satellite_left,     // satellite body and panel
    satellite_right,    // the satellite's signal
    altitude,           // up arrow over ground
    speed,              // speedometer
    distance,           // two points joined by a path
    throttle,           // throttle stick
    stopwatch,          // flight time
    clock,              // on time, clock
    arrow,              // heading arrow, step = direction in 16ths (0 up, 4 right)
    arrow_from_south,   // the same, step 0 down, 4 right, 8 up, 12 left
    small_arrow,        // thin arrow, step = direction in 8ths (0 up, 2 right)
    thermometer,
    flag,               // chequered flag
    heading_line,       // compass tape
    heading_divided,    // compass tape with a tick
    stick_dot,          // stick overlay, step = 0 high, 1 mid, 2 low, 3 centre
    progress,           // progress bar piece, step = 0 start, 1 full, 2 half, 3 empty, 4 end, 5 close
    bar_level,          // signal meter, step = level 0..4
    vario,              // vertical speed arrow, step = 0 up up, 1 up, 2 down, 3 down down
    glideslope,
    waypoint,
    roll,               // aircraft tilted, step = 0 left, 1 level, 2 right
    pitch,              // aircraft nose, step = 0 up, 1 down
    blackbox,           // recording dot
    over_home,
    digit_then_point,   // INAV's "d." in one cell, step = the digit (drawn from the font's digits);
    point_then_digit,   // INAV's ".d": the two cells share one point, half in each
    logo,               // a block of `columns` cells a row, the run's text set large across it
};

struct fc_symbol {
    uint16_t code;         // first code
    uint8_t count;         // codes in the run (1 for a single code)
    uint8_t first_step;    // step of the first code; the run counts on from it
    symbol_shape shape;    // drawn form, or none
    uint32_t unicode;      // the font's own character when it has one, else 0
    const char *text;      // short text set small, lines split by '\n' (a number in it
                           // is the step: "%d"), or nullptr
    const char *name;      // the firmware's name for the code
    const char *meaning;
    uint8_t columns = 0;   // logo: cells a row of its block
};

// Every code of each firmware's header is listed (names as the firmwares
// name them), so that no code where a firmware means a symbol draws a letter:
// INAV puts its units at 0x60-0x7F. A code whose symbol is itself a
// character (Betaflight's 0x57 "W" for watts) has that character as its
// Unicode; SYM_NONE and SYM_BLANK stay empty. Codes the simulator writes are
// named below.
namespace bf_sym {
constexpr uint16_t RSSI = 0x01, AH_RIGHT = 0x02, AH_LEFT = 0x03, THR = 0x04, VOLT = 0x06, MAH = 0x07, M = 0x0C,
                   HOMEFLAG = 0x11, AH_DECORATION = 0x13, SAT_L = 0x1E, SAT_R = 0x1F, ARROW_SOUTH = 0x60,
                   SPEED = 0x70, TOTAL_DISTANCE = 0x71, AH_CENTER_LINE = 0x72, AH_CENTER = 0x73,
                   AH_CENTER_LINE_RIGHT = 0x74, LINK_QUALITY = 0x7B, ALTITUDE = 0x7F, AH_BAR9_0 = 0x80, LAT = 0x89,
                   BATT_FULL = 0x90, BATT_EMPTY = 0x96, LON = 0x98, AMP = 0x9A, FLY_M = 0x9C, KPH = 0x9E;
}  // namespace bf_sym

namespace inav_sym {
constexpr uint16_t RSSI = 0x01, LQ = 0x02, LAT = 0x03, LON = 0x04, SAT_L = 0x08, SAT_R = 0x09, DEGREES = 0x0B,
                   HEADING = 0x0C, HOME = 0x10, VOLT = 0x1F, BATT_FULL = 0x63, BATT_EMPTY = 0x69, AMP = 0x6A,
                   ALT_M = 0x76, DIST_M = 0x7A, KMH = 0x90, THR = 0x95, MAH = 0x99, FLY_M = 0x9F,
                   ZERO_HALF_TRAILING_DOT = 0xA1, ZERO_HALF_LEADING_DOT = 0xB1, AH_LEFT = 0x12C, AH_RIGHT = 0x12D,
                   AH_DECORATION = 0x12E, AH_CH_LEFT = 0x13A, AH_CH_RIGHT = 0x13B, ARROW_UP = 0x13C,
                   AH_H_START = 0x14C, AH_CH_CENTER = 0x166;
}  // namespace inav_sym

namespace ardu_sym {
constexpr uint16_t LAT = 0xA6, LON = 0xA7;
}  // namespace ardu_sym

inline constexpr fc_symbol BETAFLIGHT_SYMBOLS[] = {
    {0x00, 1, 0, symbol_shape::none, 0, nullptr, "SYM_NONE", "nothing"},
    {bf_sym::RSSI, 1, 0, symbol_shape::rssi, 0, nullptr, "SYM_RSSI", "RSSI icon"},
    {bf_sym::AH_RIGHT, 1, 0, symbol_shape::chevron_left, 0, nullptr, "SYM_AH_RIGHT", "horizon right edge / arrow right"},
    {bf_sym::AH_LEFT, 1, 0, symbol_shape::chevron_right, 0, nullptr, "SYM_AH_LEFT", "horizon left edge / menu cursor"},
    {bf_sym::THR, 1, 0, symbol_shape::throttle, 0, nullptr, "SYM_THR", "throttle"},
    {0x05, 1, 0, symbol_shape::over_home, 0, nullptr, "SYM_OVER_HOME", "over home"},
    {bf_sym::VOLT, 1, 0, symbol_shape::none, 0, "V", "SYM_VOLT", "volts"},
    {bf_sym::MAH, 1, 0, symbol_shape::none, 0, "mA\nh", "SYM_MAH", "mAh"},
    {0x08, 1, 0, symbol_shape::stick_dot, 0, nullptr, "SYM_STICK_OVERLAY_SPRITE_HIGH", "stick overlay high (also GPS degree)"},
    {0x09, 1, 1, symbol_shape::stick_dot, 0, nullptr, "SYM_STICK_OVERLAY_SPRITE_MID", "stick overlay middle"},
    {0x0A, 1, 2, symbol_shape::stick_dot, 0, nullptr, "SYM_STICK_OVERLAY_SPRITE_LOW", "stick overlay low"},
    {0x0B, 1, 3, symbol_shape::stick_dot, 0, nullptr, "SYM_STICK_OVERLAY_CENTER", "stick overlay centre"},
    {bf_sym::M, 1, 0, symbol_shape::none, 0, "m", "SYM_M", "metres"},
    {0x0D, 1, 0, symbol_shape::none, 0, "\u00b0F", "SYM_F", "degrees Fahrenheit"},
    {0x0E, 1, 0, symbol_shape::none, 0, "\u00b0C", "SYM_C", "degrees Celsius"},
    {0x0F, 1, 0, symbol_shape::none, 0, "ft", "SYM_FT", "feet"},
    {0x10, 1, 0, symbol_shape::blackbox, 0, nullptr, "SYM_BBLOG", "blackbox log"},
    {bf_sym::HOMEFLAG, 1, 0, symbol_shape::home, 0, nullptr, "SYM_HOMEFLAG", "home flag"},
    {bf_sym::AH_DECORATION, 1, 0, symbol_shape::horizon_mark, 0, nullptr, "SYM_AH_DECORATION", "horizon side decoration"},
    {0x14, 1, 0, symbol_shape::roll, 0, nullptr, "SYM_ROLL", "roll"},
    {0x15, 1, 0, symbol_shape::pitch, 0, nullptr, "SYM_PITCH", "pitch"},
    {0x16, 1, 0, symbol_shape::none, 0x2502, "|", "SYM_STICK_OVERLAY_VERTICAL", "stick overlay vertical"},
    {0x17, 1, 0, symbol_shape::none, 0x2500, "-", "SYM_STICK_OVERLAY_HORIZONTAL", "stick overlay horizontal"},
    {0x18, 1, 0, symbol_shape::none, 0, "N", "SYM_HEADING_N", "heading N"},
    {0x19, 1, 0, symbol_shape::none, 0, "S", "SYM_HEADING_S", "heading S"},
    {0x1A, 1, 0, symbol_shape::none, 0, "E", "SYM_HEADING_E", "heading E"},
    {0x1B, 1, 0, symbol_shape::none, 0, "W", "SYM_HEADING_W", "heading W"},
    {0x1C, 1, 0, symbol_shape::heading_divided, 0, nullptr, "SYM_HEADING_DIVIDED_LINE", "heading divided line"},
    {0x1D, 1, 0, symbol_shape::heading_line, 0, nullptr, "SYM_HEADING_LINE", "heading line"},
    {bf_sym::SAT_L, 1, 0, symbol_shape::satellite_left, 0, nullptr, "SYM_SAT_L", "satellites, left half"},
    {bf_sym::SAT_R, 1, 0, symbol_shape::satellite_right, 0, nullptr, "SYM_SAT_R", "satellites, right half"},
    {0x20, 1, 0, symbol_shape::none, 0, nullptr, "SYM_BLANK", "blank"},
    {0x22, 1, 0, symbol_shape::none, '"', nullptr, "SYM_GPS_SECOND", "GPS seconds"},
    {0x24, 1, 0, symbol_shape::flag, 0, nullptr, "SYM_CHECKERED_FLAG", "lap timer flag"},
    {0x27, 1, 0, symbol_shape::none, '\'', nullptr, "SYM_GPS_MINUTE", "GPS minutes"},
    {0x2D, 1, 0, symbol_shape::none, '-', nullptr, "SYM_HYPHEN", "hyphen"},
    {0x57, 1, 0, symbol_shape::none, 'W', nullptr, "SYM_WATT", "watts"},
    // 16 arrows: south first, east at 4, north at 8, west at 12.
    {bf_sym::ARROW_SOUTH, 16, 0, symbol_shape::arrow_from_south, 0, nullptr, "SYM_ARROW_SOUTH", "direction arrows, 16 steps"},
    {bf_sym::SPEED, 1, 0, symbol_shape::speed, 0, nullptr, "SYM_SPEED", "speed"},
    {bf_sym::TOTAL_DISTANCE, 1, 0, symbol_shape::distance, 0, nullptr, "SYM_TOTAL_DISTANCE", "total distance"},
    {bf_sym::AH_CENTER_LINE, 1, 0, symbol_shape::crosshair_left, 0, nullptr, "SYM_AH_CENTER_LINE", "crosshair left"},
    {bf_sym::AH_CENTER, 1, 0, symbol_shape::crosshair_centre, 0, nullptr, "SYM_AH_CENTER", "crosshair centre"},
    {bf_sym::AH_CENTER_LINE_RIGHT, 1, 0, symbol_shape::crosshair_right, 0, nullptr, "SYM_AH_CENTER_LINE_RIGHT", "crosshair right"},
    {0x75, 1, 0, symbol_shape::small_arrow, 0x2191, nullptr, "SYM_ARROW_SMALL_UP", "small arrow up"},
    {0x76, 1, 4, symbol_shape::small_arrow, 0x2193, nullptr, "SYM_ARROW_SMALL_DOWN", "small arrow down"},
    {0x79, 1, 0, symbol_shape::none, 0, "PR\nLP", "SYM_PREV_LAP_TIME", "previous lap time"},
    {0x7A, 1, 0, symbol_shape::thermometer, 0x1F321, nullptr, "SYM_TEMPERATURE", "temperature"},
    {bf_sym::LINK_QUALITY, 1, 0, symbol_shape::none, 0, "LQ", "SYM_LINK_QUALITY", "link quality"},
    {0x7D, 1, 0, symbol_shape::none, 0, "km", "SYM_KM", "kilometres"},
    {0x7E, 1, 0, symbol_shape::none, 0, "mi", "SYM_MILES", "miles"},
    {bf_sym::ALTITUDE, 1, 0, symbol_shape::altitude, 0, nullptr, "SYM_ALTITUDE", "altitude"},
    {bf_sym::AH_BAR9_0, 9, 0, symbol_shape::horizon_bar, 0, nullptr, "SYM_AH_BAR9_0", "artificial horizon bars, 9 heights"},
    {bf_sym::LAT, 1, 0, symbol_shape::none, 0, "LAT", "SYM_LAT", "GPS latitude"},
    {0x8A, 6, 0, symbol_shape::progress, 0, nullptr, "SYM_PB_START", "progress bar start"},
    // Full at 0x90, then five levels down to empty at 0x96.
    {bf_sym::BATT_FULL, 7, 0, symbol_shape::battery, 0, nullptr, "SYM_BATT_FULL", "battery, full to empty in 7 steps"},
    {0x97, 1, 0, symbol_shape::battery, 0, nullptr, "SYM_MAIN_BATT", "main battery"},
    {bf_sym::LON, 1, 0, symbol_shape::none, 0, "LON", "SYM_LON", "GPS longitude"},
    {0x99, 1, 0, symbol_shape::none, 0, "ft\n/s", "SYM_FTPS", "feet per second"},
    {bf_sym::AMP, 1, 0, symbol_shape::none, 0, "A", "SYM_AMP", "amps"},
    {0x9B, 1, 0, symbol_shape::clock, 0, nullptr, "SYM_ON_M", "on time, minutes"},
    {bf_sym::FLY_M, 1, 0, symbol_shape::stopwatch, 0, nullptr, "SYM_FLY_M", "fly time, minutes"},
    {0x9D, 1, 0, symbol_shape::none, 0, "mph", "SYM_MPH", "mph"},
    {bf_sym::KPH, 1, 0, symbol_shape::none, 0, "km\n/h", "SYM_KPH", "km/h"},
    {0x9F, 1, 0, symbol_shape::none, 0, "m\n/s", "SYM_MPS", "m/s"},
    // The start-up logo, 24 x 4 cells; its last code is also SYM_END_OF_FONT.
    {0xA0, 96, 0, symbol_shape::logo, 0, "BETAFLIGHT", "SYM_LOGO_START", "logo, 24 x 4 cells", 24},
};

inline constexpr fc_symbol INAV_SYMBOLS[] = {
    {inav_sym::RSSI, 1, 0, symbol_shape::rssi, 0, nullptr, "SYM_RSSI", "RSSI icon"},
    {inav_sym::LQ, 1, 0, symbol_shape::none, 0, "LQ", "SYM_LQ", "link quality"},
    {inav_sym::LAT, 1, 0, symbol_shape::none, 0, "LAT", "SYM_LAT", "GPS latitude"},
    {inav_sym::LON, 1, 0, symbol_shape::none, 0, "LON", "SYM_LON", "GPS longitude"},
    {0x05, 1, 0, symbol_shape::none, 0, "AZ", "SYM_AZIMUTH", "azimuth"},
    {0x06, 1, 0, symbol_shape::none, 0, "TE", "SYM_TELEMETRY_0", "antenna tracking telemetry, left"},
    {0x07, 1, 0, symbol_shape::none, 0, "LM", "SYM_TELEMETRY_1", "antenna tracking telemetry, right"},
    {inav_sym::SAT_L, 1, 0, symbol_shape::satellite_left, 0, nullptr, "SYM_SAT_L", "satellites, left half"},
    {inav_sym::SAT_R, 1, 0, symbol_shape::satellite_right, 0, nullptr, "SYM_SAT_R", "satellites, right half"},
    {0x0A, 1, 0, symbol_shape::over_home, 0, nullptr, "SYM_HOME_NEAR", "home, near"},
    {inav_sym::DEGREES, 1, 0, symbol_shape::none, 0x00B0, "o", "SYM_DEGREES", "degrees (heading)"},
    {inav_sym::HEADING, 1, 0, symbol_shape::arrow, 0, nullptr, "SYM_HEADING", "compass heading"},
    {0x0D, 1, 0, symbol_shape::none, 0, "SC\nAL", "SYM_SCALE", "map scale"},
    {0x0E, 1, 0, symbol_shape::none, 0, "HD", "SYM_HDP_L", "HDOP left"},
    {0x0F, 1, 0, symbol_shape::none, 0, "OP", "SYM_HDP_R", "HDOP right"},
    {inav_sym::HOME, 1, 0, symbol_shape::home, 0, nullptr, "SYM_HOME", "home"},
    {0x11, 1, 0, symbol_shape::none, 0, "2R", "SYM_2RSS", "RSSI 2"},
    {0x12, 1, 0, symbol_shape::none, 0, "dB", "SYM_DB", "dB"},
    {0x13, 1, 0, symbol_shape::none, 0, "dB\nm", "SYM_DBM", "dBm"},
    {0x14, 1, 0, symbol_shape::none, 0, "SNR", "SYM_SNR", "SNR"},
    {0x15, 1, 0, symbol_shape::small_arrow, 0x2191, nullptr, "SYM_AH_DIRECTION_UP", "horizon arrow up"},
    {0x16, 1, 4, symbol_shape::small_arrow, 0x2193, nullptr, "SYM_AH_DIRECTION_DOWN", "horizon arrow down"},
    {0x17, 8, 0, symbol_shape::small_arrow, 0, nullptr, "SYM_DIRECTION", "small direction arrows, 8 steps"},
    {inav_sym::VOLT, 1, 0, symbol_shape::none, 0, "V", "SYM_VOLT", "volts"},
    {0x20, 1, 0, symbol_shape::none, 0, nullptr, "SYM_BLANK", "blank"},
    {0x22, 1, 0, symbol_shape::none, 0, "Ah\n/km", "SYM_AH_KM", "Ah/km"},
    {0x24, 1, 0, symbol_shape::none, 0, "Ah\n/mi", "SYM_AH_MI", "Ah/mi"},
    {0x27, 1, 0, symbol_shape::none, 0, "VT\nX", "SYM_VTX_POWER", "VTX power"},
    {0x3F, 1, 0, symbol_shape::none, 0, "Ah\n/NM", "SYM_AH_NM", "Ah/NM"},
    {0x60, 1, 0, symbol_shape::none, 0, "mAh", "SYM_MAH_NM_0", "mAh/NM, left"},
    {0x61, 1, 0, symbol_shape::none, 0, "/NM", "SYM_MAH_NM_1", "mAh/NM, right"},
    {0x62, 1, 0, symbol_shape::none, 0, "m\u03a9", "SYM_MILLIOHM", "battery impedance, milliohms"},
    // Full at 0x63, then five levels down to empty at 0x69.
    {inav_sym::BATT_FULL, 7, 0, symbol_shape::battery, 0, nullptr, "SYM_BATT_FULL", "battery, full to empty in 7 steps"},
    {inav_sym::AMP, 1, 0, symbol_shape::none, 0, "A", "SYM_AMP", "amps"},
    {0x6B, 1, 0, symbol_shape::none, 0, "mAh", "SYM_MAH_KM_0", "mAh/km, left"},
    {0x6C, 1, 0, symbol_shape::none, 0, "/km", "SYM_MAH_KM_1", "mAh/km, right"},
    {0x6D, 1, 0, symbol_shape::none, 0, "Wh", "SYM_WH", "watt-hours"},
    {0x6E, 1, 0, symbol_shape::none, 0, "Wh\n/km", "SYM_WH_KM", "Wh/km"},
    {0x6F, 1, 0, symbol_shape::none, 0, "Wh\n/mi", "SYM_WH_MI", "Wh/mi"},
    {0x70, 1, 0, symbol_shape::none, 0, "Wh\n/NM", "SYM_WH_NM", "Wh/NM"},
    {0x71, 1, 0, symbol_shape::none, 0, "W", "SYM_WATT", "watts"},
    {0x72, 1, 0, symbol_shape::none, 0, "mW", "SYM_MW", "milliwatts"},
    {0x73, 1, 0, symbol_shape::none, 0, "kW", "SYM_KILOWATT", "kilowatts"},
    {0x74, 1, 0, symbol_shape::none, 0, "ft", "SYM_FT", "feet"},
    {0x75, 1, 0, symbol_shape::distance, 0, nullptr, "SYM_TRIP_DIST", "trip distance"},
    {inav_sym::ALT_M, 1, 0, symbol_shape::none, 0, "m", "SYM_ALT_M", "altitude, metres"},
    {0x77, 1, 0, symbol_shape::none, 0, "km", "SYM_ALT_KM", "altitude, km"},
    {0x78, 1, 0, symbol_shape::none, 0, "ft", "SYM_ALT_FT", "altitude, feet"},
    {0x79, 1, 0, symbol_shape::none, 0, "kft", "SYM_ALT_KFT", "altitude, thousands of feet"},
    {inav_sym::DIST_M, 1, 0, symbol_shape::none, 0, "m", "SYM_DIST_M", "distance, metres"},
    {0x7E, 1, 0, symbol_shape::none, 0, "km", "SYM_DIST_KM", "distance, km"},
    // 0x7B-0x7D are no symbols of INAV's header; its font has no braces.
    {0x7B, 3, 0, symbol_shape::none, 0, nullptr, "SYM_UNUSED", "not used by INAV"},
    {0x7F, 1, 0, symbol_shape::none, 0, "ft", "SYM_DIST_FT", "distance, feet"},
    {0x80, 1, 0, symbol_shape::none, 0, "mi", "SYM_DIST_MI", "distance, miles"},
    {0x81, 1, 0, symbol_shape::none, 0, "NM", "SYM_DIST_NM", "distance, nautical miles"},
    {0x82, 1, 0, symbol_shape::none, 0, "m", "SYM_M", "metres"},
    {0x83, 1, 0, symbol_shape::none, 0, "km", "SYM_KM", "kilometres"},
    {0x84, 1, 0, symbol_shape::none, 0, "mi", "SYM_MI", "miles"},
    {0x85, 1, 0, symbol_shape::none, 0, "NM", "SYM_NM", "nautical miles"},
    {0x86, 1, 0, symbol_shape::none, 0, "W\u2194", "SYM_WIND_HORIZONTAL", "wind, horizontal"},
    {0x87, 1, 0, symbol_shape::none, 0, "W\u2195", "SYM_WIND_VERTICAL", "wind, vertical"},
    {0x88, 1, 0, symbol_shape::none, 0, "km/h\n3D", "SYM_3D_KMH", "km/h, 3D"},
    {0x89, 1, 0, symbol_shape::none, 0, "mph\n3D", "SYM_3D_MPH", "mph, 3D"},
    {0x8A, 1, 0, symbol_shape::none, 0, "kt\n3D", "SYM_3D_KT", "knots, 3D"},
    {0x8B, 1, 0, symbol_shape::none, 0, "RP\nM", "SYM_RPM", "RPM"},
    {0x8C, 1, 0, symbol_shape::none, 0, "AIR", "SYM_AIR", "air speed"},
    {0x8D, 1, 0, symbol_shape::none, 0, "ft\n/s", "SYM_FTS", "feet per second"},
    {0x8E, 1, 0, symbol_shape::none, 0, "100\nft/m", "SYM_100FTM", "100 feet per minute"},
    {0x8F, 1, 0, symbol_shape::none, 0, "m\n/s", "SYM_MS", "m/s"},
    {inav_sym::KMH, 1, 0, symbol_shape::none, 0, "km\n/h", "SYM_KMH", "km/h"},
    {0x91, 1, 0, symbol_shape::none, 0, "mph", "SYM_MPH", "mph"},
    {0x92, 1, 0, symbol_shape::none, 0, "kt", "SYM_KT", "knots"},
    {0x93, 1, 0, symbol_shape::none, 0, "mAh", "SYM_MAH_MI_0", "mAh/mi, left"},
    {0x94, 1, 0, symbol_shape::none, 0, "/mi", "SYM_MAH_MI_1", "mAh/mi, right"},
    {inav_sym::THR, 1, 0, symbol_shape::throttle, 0, nullptr, "SYM_THR", "throttle"},
    {0x96, 1, 0, symbol_shape::none, 0, "\u00b0F", "SYM_TEMP_F", "degrees Fahrenheit"},
    {0x97, 1, 0, symbol_shape::none, 0, "\u00b0C", "SYM_TEMP_C", "degrees Celsius"},
    {inav_sym::MAH, 1, 0, symbol_shape::none, 0, "mA\nh", "SYM_MAH", "mAh"},
    {0x9A, 1, 0, symbol_shape::clock, 0, nullptr, "SYM_ON_H", "on time, hours"},
    {0x9B, 1, 0, symbol_shape::stopwatch, 0, nullptr, "SYM_FLY_H", "fly time, hours"},
    {0x9C, 1, 0, symbol_shape::glideslope, 0, nullptr, "SYM_GLIDESLOPE", "glide slope"},
    {0x9D, 1, 0, symbol_shape::waypoint, 0, nullptr, "SYM_WAYPOINT", "waypoint"},
    {0x9E, 1, 0, symbol_shape::clock, 0, nullptr, "SYM_ON_M", "on time, minutes"},
    {inav_sym::FLY_M, 1, 0, symbol_shape::stopwatch, 0, nullptr, "SYM_FLY_M", "fly time, minutes"},
    {0xA0, 1, 0, symbol_shape::clock, 0, nullptr, "SYM_CLOCK", "clock"},
    // Digits that carry the decimal point: "d." and ".d" in one cell.
    {inav_sym::ZERO_HALF_TRAILING_DOT, 10, 0, symbol_shape::digit_then_point, 0, "%d.", "SYM_ZERO_HALF_TRAILING_DOT", "digits 0-9 with a trailing dot"},
    {0xAB, 1, 0, symbol_shape::none, 0, "A", "SYM_AUTO_THR0", "auto-throttle, left"},
    {0xAC, 1, 0, symbol_shape::throttle, 0, nullptr, "SYM_AUTO_THR1", "auto-throttle, right"},
    {0xAD, 3, 0, symbol_shape::roll, 0, nullptr, "SYM_ROLL_LEFT", "roll left"},
    {0xB0, 1, 0, symbol_shape::pitch, 0, nullptr, "SYM_PITCH_UP", "pitch up"},
    {inav_sym::ZERO_HALF_LEADING_DOT, 10, 0, symbol_shape::point_then_digit, 0, ".%d", "SYM_ZERO_HALF_LEADING_DOT", "digits 0-9 with a leading dot"},
    {0xBB, 1, 1, symbol_shape::pitch, 0, nullptr, "SYM_PITCH_DOWN", "pitch down"},
    {0xBC, 1, 0, symbol_shape::none, 0, "G", "SYM_GFORCE", "g-force, all axes"},
    {0xBD, 1, 0, symbol_shape::none, 0, "Gx", "SYM_GFORCE_X", "g-force X"},
    {0xBE, 1, 0, symbol_shape::none, 0, "Gy", "SYM_GFORCE_Y", "g-force Y"},
    {0xBF, 1, 0, symbol_shape::none, 0, "Gz", "SYM_GFORCE_Z", "g-force Z"},
    {0xC0, 1, 0, symbol_shape::none, 0, "BA\nRO", "SYM_BARO_TEMP", "barometer temperature"},
    {0xC1, 1, 0, symbol_shape::none, 0, "IMU", "SYM_IMU_TEMP", "IMU temperature"},
    {0xC2, 1, 0, symbol_shape::thermometer, 0x1F321, nullptr, "SYM_TEMP", "thermometer (SYM_TEMP_SENSOR_FIRST)"},
    {0xC3, 1, 0, symbol_shape::none, 0, "ESC", "SYM_ESC_TEMP", "ESC temperature"},
    {0xC4, 4, 0, symbol_shape::thermometer, 0x1F321, nullptr, "SYM_TEMP_SENSOR", "temperature sensors, to SYM_TEMP_SENSOR_LAST"},
    {0xC8, 1, 0, symbol_shape::none, 0, "N", "SYM_HEADING_N", "heading N"},
    {0xC9, 1, 0, symbol_shape::none, 0, "S", "SYM_HEADING_S", "heading S"},
    {0xCA, 1, 0, symbol_shape::none, 0, "E", "SYM_HEADING_E", "heading E"},
    {0xCB, 1, 0, symbol_shape::none, 0, "W", "SYM_HEADING_W", "heading W"},
    {0xCC, 1, 0, symbol_shape::heading_divided, 0, nullptr, "SYM_HEADING_DIVIDED_LINE", "heading divided line"},
    {0xCD, 1, 0, symbol_shape::heading_line, 0, nullptr, "SYM_HEADING_LINE", "heading line"},
    {0xCE, 1, 0, symbol_shape::none, 0, "MAX", "SYM_MAX", "maximum"},
    {0xCF, 1, 0, symbol_shape::none, 0, "PF", "SYM_PROFILE", "profile"},
    {0xD0, 1, 2, symbol_shape::stick_dot, 0, nullptr, "SYM_SWITCH_INDICATOR_LOW", "switch low"},
    {0xD1, 1, 1, symbol_shape::stick_dot, 0, nullptr, "SYM_SWITCH_INDICATOR_MID", "switch middle"},
    {0xD2, 1, 0, symbol_shape::stick_dot, 0, nullptr, "SYM_SWITCH_INDICATOR_HIGH", "switch high"},
    {0xD3, 1, 0, symbol_shape::none, 0, "Ah", "SYM_AH", "amp-hours"},
    {0xD4, 1, 0, symbol_shape::none, 0, "GL\nDS", "SYM_GLIDE_DIST", "glide distance"},
    {0xD5, 1, 0, symbol_shape::none, 0, "GL\nmin", "SYM_GLIDE_MINS", "glide minutes"},
    {0xD6, 1, 0, symbol_shape::none, 0, "mAh", "SYM_AH_V_FT_0", "mAh/v-ft, left"},
    {0xD7, 1, 0, symbol_shape::none, 0, "/vft", "SYM_AH_V_FT_1", "mAh/v-ft, right"},
    {0xD8, 1, 0, symbol_shape::none, 0, "mAh", "SYM_AH_V_M_0", "mAh/v-m, left"},
    {0xD9, 1, 0, symbol_shape::none, 0, "/vm", "SYM_AH_V_M_1", "mAh/v-m, right"},
    {0xDA, 1, 0, symbol_shape::none, 0, "min\nleft", "SYM_FLIGHT_MINS_REMAINING", "flight minutes remaining"},
    {0xDB, 1, 0, symbol_shape::none, 0, "h\nleft", "SYM_FLIGHT_HOURS_REMAINING", "flight hours remaining"},
    {0xDC, 1, 0, symbol_shape::none, 0, "GC", "SYM_GROUND_COURSE", "ground course"},
    {0xDD, 1, 0, symbol_shape::none, 0x26A0, "!", "SYM_ALERT", "alert"},
    {0xDE, 1, 0, symbol_shape::none, 0, "GS\nmin", "SYM_MIN_GROUND_SPEED", "minimum ground speed"},
    {0xFB, 1, 0, symbol_shape::none, 0, "TF", "SYM_TERRAIN_FOLLOWING", "terrain following"},
    {0xFC, 1, 0, symbol_shape::none, 0, "XTE", "SYM_CROSS_TRACK_ERROR", "cross-track error"},
    {0xFD, 1, 0, symbol_shape::none, 0, "ADS\nB", "SYM_ADSB", "ADS-B"},
    {0xFE, 1, 0, symbol_shape::blackbox, 0, nullptr, "SYM_BLACKBOX", "blackbox"},
    // The start-up logo, 10 x 4 cells from 0x101 (the header's run names 0x129 too).
    // Its text keeps to the top three rows: INAV leaves code 0x120 (row 4,
    // column 2) unwritten, as it does every code whose low byte is a space.
    {0x101, 41, 0, symbol_shape::logo, 0, "INAV", "SYM_LOGO_START", "logo, 10 x 4 cells", 10},
    {inav_sym::AH_LEFT, 1, 0, symbol_shape::chevron_left, 0, nullptr, "SYM_AH_LEFT", "horizon arrow left"},
    {inav_sym::AH_RIGHT, 1, 0, symbol_shape::chevron_right, 0, nullptr, "SYM_AH_RIGHT", "horizon arrow right"},
    {inav_sym::AH_DECORATION, 6, 0, symbol_shape::horizon_mark, 0, nullptr, "SYM_AH_DECORATION", "horizon decoration (scrolling)"},
    {inav_sym::AH_CH_LEFT, 1, 0, symbol_shape::crosshair_left, 0, nullptr, "SYM_AH_CH_LEFT", "crosshair left"},
    {inav_sym::AH_CH_RIGHT, 1, 0, symbol_shape::crosshair_right, 0, nullptr, "SYM_AH_CH_RIGHT", "crosshair right"},
    // 16 arrows from up clockwise: up, ..., right at 4.
    {inav_sym::ARROW_UP, 16, 0, symbol_shape::arrow, 0, nullptr, "SYM_ARROW_UP", "direction arrows, 16 steps"},
    {inav_sym::AH_H_START, 9, 0, symbol_shape::horizon_bar, 0, nullptr, "SYM_AH_H_START", "horizontal horizon bars, 9 heights"},
    {0x155, 4, 0, symbol_shape::vario, 0, nullptr, "SYM_VARIO_UP_2A", "vario up up"},
    {0x159, 1, 0, symbol_shape::altitude, 0, nullptr, "SYM_ALT", "altitude"},
    {0x15A, 6, 0, symbol_shape::horizon_vbar, 0, nullptr, "SYM_AH_V_START", "vertical horizon bars, 6 widths"},
    {0x160, 5, 0, symbol_shape::bar_level, 0, nullptr, "SYM_HUD_SIGNAL_0", "HUD signal 0-100 %"},
    {0x165, 1, 0, symbol_shape::home, 0, nullptr, "SYM_HOME_DIST", "home distance"},
    {inav_sym::AH_CH_CENTER, 1, 0, symbol_shape::crosshair_centre, 0, nullptr, "SYM_AH_CH_CENTER", "crosshair centre"},
    {0x167, 1, 0, symbol_shape::none, 0, "dist\nleft", "SYM_FLIGHT_DIST_REMAINING", "flight distance remaining"},
    {0x168, 1, 0, symbol_shape::none, 0, "ODO", "SYM_ODOMETER", "odometer"},
    {0x169, 1, 0, symbol_shape::none, 0, "RX\nBD", "SYM_RX_BAND", "RX band"},
    {0x16A, 1, 0, symbol_shape::none, 0, "RX\nMD", "SYM_RX_MODE", "RX mode"},
    {0x16B, 1, 3, symbol_shape::progress, 0, nullptr, "SYM_THR_GAUGE_EMPTY", "throttle gauge empty"},
    {0x16C, 1, 2, symbol_shape::progress, 0, nullptr, "SYM_THR_GAUGE_HALF", "throttle gauge one step"},
    {0x16D, 1, 1, symbol_shape::progress, 0, nullptr, "SYM_THR_GAUGE_FULL", "throttle gauge two steps"},
#define VARNEL_INAV_CROSSHAIR(code, name, meaning)                                                  \
    {code, 1, 0, symbol_shape::crosshair_left, 0, nullptr, name, meaning ", left"},                \
        {code + 1, 1, 0, symbol_shape::crosshair_centre, 0, nullptr, name, meaning ", centre"},    \
        {code + 2, 1, 0, symbol_shape::crosshair_right, 0, nullptr, name, meaning ", right"}
    VARNEL_INAV_CROSSHAIR(0x190, "SYM_AH_CH_TYPE3", "crosshair 3"),
    VARNEL_INAV_CROSSHAIR(0x193, "SYM_AH_CH_TYPE4", "crosshair 4"),
    VARNEL_INAV_CROSSHAIR(0x196, "SYM_AH_CH_TYPE5", "crosshair 5"),
    VARNEL_INAV_CROSSHAIR(0x199, "SYM_AH_CH_TYPE6", "crosshair 6"),
    VARNEL_INAV_CROSSHAIR(0x19C, "SYM_AH_CH_TYPE7", "crosshair 7"),
    VARNEL_INAV_CROSSHAIR(0x19F, "SYM_AH_CH_TYPE8", "crosshair 8"),
#undef VARNEL_INAV_CROSSHAIR
    {0x1A2, 1, 0, symbol_shape::crosshair_left, 0, nullptr, "SYM_AH_CH_AIRCRAFT0", "aircraft crosshair, left"},
    {0x1A3, 1, 4, symbol_shape::horizon_bar, 0, nullptr, "SYM_AH_CH_AIRCRAFT1", "aircraft crosshair, left wing"},
    {0x1A4, 1, 0, symbol_shape::crosshair_centre, 0, nullptr, "SYM_AH_CH_AIRCRAFT2", "aircraft crosshair, centre"},
    {0x1A5, 1, 4, symbol_shape::horizon_bar, 0, nullptr, "SYM_AH_CH_AIRCRAFT3", "aircraft crosshair, right wing"},
    {0x1A6, 1, 0, symbol_shape::crosshair_right, 0, nullptr, "SYM_AH_CH_AIRCRAFT4", "aircraft crosshair, right"},
    {0x1AE, 1, 0, symbol_shape::none, 0, "<", "SYM_HUD_ARROWS_L1", "one arrow left"},
    {0x1AF, 1, 0, symbol_shape::none, 0, "<<", "SYM_HUD_ARROWS_L2", "two arrows left"},
    {0x1B0, 1, 0, symbol_shape::none, 0, "<<<", "SYM_HUD_ARROWS_L3", "three arrows left"},
    {0x1B1, 1, 0, symbol_shape::none, 0, ">", "SYM_HUD_ARROWS_R1", "one arrow right"},
    {0x1B2, 1, 0, symbol_shape::none, 0, ">>", "SYM_HUD_ARROWS_R2", "two arrows right"},
    {0x1B3, 1, 0, symbol_shape::none, 0, ">>>", "SYM_HUD_ARROWS_R3", "three arrows right"},
    {0x1B4, 1, 0, symbol_shape::none, 0, "\u2191", "SYM_HUD_ARROWS_U1", "one arrow up"},
    {0x1B5, 1, 0, symbol_shape::none, 0, "\u2191\u2191", "SYM_HUD_ARROWS_U2", "two arrows up"},
    {0x1B6, 1, 0, symbol_shape::none, 0, "\u2191\u2191\u2191", "SYM_HUD_ARROWS_U3", "three arrows up"},
    {0x1B7, 1, 0, symbol_shape::none, 0, "\u2193", "SYM_HUD_ARROWS_D1", "one arrow down"},
    {0x1B8, 1, 0, symbol_shape::none, 0, "\u2193\u2193", "SYM_HUD_ARROWS_D2", "two arrows down"},
    {0x1B9, 1, 0, symbol_shape::none, 0, "\u2193\u2193\u2193", "SYM_HUD_ARROWS_D3", "three arrows down"},
    // The compass in 30-degree segments, north first.
    {0x1BA, 1, 0, symbol_shape::none, 0, "N", "SYM_HUD_CARDINAL", "cardinal direction 0"},
    {0x1BB, 1, 0, symbol_shape::none, 0, "30", "SYM_HUD_CARDINAL", "cardinal direction 30"},
    {0x1BC, 1, 0, symbol_shape::none, 0, "60", "SYM_HUD_CARDINAL", "cardinal direction 60"},
    {0x1BD, 1, 0, symbol_shape::none, 0, "E", "SYM_HUD_CARDINAL", "cardinal direction 90"},
    {0x1BE, 1, 0, symbol_shape::none, 0, "120", "SYM_HUD_CARDINAL", "cardinal direction 120"},
    {0x1BF, 1, 0, symbol_shape::none, 0, "150", "SYM_HUD_CARDINAL", "cardinal direction 150"},
    {0x1C0, 1, 0, symbol_shape::none, 0, "S", "SYM_HUD_CARDINAL", "cardinal direction 180"},
    {0x1C1, 1, 0, symbol_shape::none, 0, "210", "SYM_HUD_CARDINAL", "cardinal direction 210"},
    {0x1C2, 1, 0, symbol_shape::none, 0, "240", "SYM_HUD_CARDINAL", "cardinal direction 240"},
    {0x1C3, 1, 0, symbol_shape::none, 0, "W", "SYM_HUD_CARDINAL", "cardinal direction 270"},
    {0x1C4, 1, 0, symbol_shape::none, 0, "300", "SYM_HUD_CARDINAL", "cardinal direction 300"},
    {0x1C5, 1, 0, symbol_shape::none, 0, "330", "SYM_HUD_CARDINAL", "cardinal direction 330"},
    {0x1C6, 1, 0, symbol_shape::none, 0, "PAN\n|", "SYM_SERVO_PAN_IS_CENTRED", "pan servo centred"},
    {0x1C7, 1, 0, symbol_shape::none, 0, "PAN\n<", "SYM_SERVO_PAN_IS_OFFSET_L", "pan servo offset left"},
    {0x1C8, 1, 0, symbol_shape::none, 0, "PAN\n>", "SYM_SERVO_PAN_IS_OFFSET_R", "pan servo offset right"},
    // The pilot's own logos, which a pilot's font replaces: the project's name.
    {0x1D5, 3, 0, symbol_shape::logo, 0, "varnel", "SYM_PILOT_LOGO_SML_L", "small pilot logo, 3 cells", 3},
    {0x1D8, 40, 0, symbol_shape::logo, 0, "varnel", "SYM_PILOT_LOGO_LRG_START", "pilot logo, 10 x 4 cells", 10},
};

// Only the two codes known from real ArduPilot streams.
inline constexpr fc_symbol ARDUPILOT_SYMBOLS[] = {
    {ardu_sym::LAT, 1, 0, symbol_shape::none, 0, "LAT", "SYM_GPS_LAT", "GPS latitude"},
    {ardu_sym::LON, 1, 0, symbol_shape::none, 0, "LON", "SYM_GPS_LONG", "GPS longitude"},
};

struct fc_symbol_table {
    const fc_symbol *symbols;
    size_t count;
};

constexpr fc_symbol_table fc_symbols_of(fc_firmware firmware) {
    switch (firmware) {
    case fc_firmware::inav: return {INAV_SYMBOLS, sizeof INAV_SYMBOLS / sizeof INAV_SYMBOLS[0]};
    case fc_firmware::ardupilot: return {ARDUPILOT_SYMBOLS, sizeof ARDUPILOT_SYMBOLS / sizeof ARDUPILOT_SYMBOLS[0]};
    default: return {BETAFLIGHT_SYMBOLS, sizeof BETAFLIGHT_SYMBOLS / sizeof BETAFLIGHT_SYMBOLS[0]};
    }
}

// The symbol of the table that holds code, its step in *step; nullptr for a
// code the table does not list (a letter or digit of the font).
constexpr const fc_symbol *fc_symbol_for_code(fc_symbol_table table, uint16_t code, int *step) {
    for (size_t i = 0; i < table.count; ++i) {
        const fc_symbol &s = table.symbols[i];
        if (code >= s.code && code < s.code + s.count) {
            *step = s.first_step + (code - s.code);
            return &s;
        }
    }
    return nullptr;
}
