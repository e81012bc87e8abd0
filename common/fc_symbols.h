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
    digit_then_point,   // INAV's "d." in one cell, step = the digit (drawn from the font's digits)
    point_then_digit,   // INAV's ".d"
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
};

// Codes the simulator writes, named as the firmwares name them.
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
    {bf_sym::RSSI, 1, 0, symbol_shape::rssi, 0, nullptr, "SYM_RSSI", "RSSI icon"},
    {bf_sym::AH_RIGHT, 1, 0, symbol_shape::chevron_left, 0, nullptr, "SYM_AH_RIGHT", "horizon right edge / arrow right"},
    {bf_sym::AH_LEFT, 1, 0, symbol_shape::chevron_right, 0, nullptr, "SYM_AH_LEFT", "horizon left edge / menu cursor"},
    {bf_sym::THR, 1, 0, symbol_shape::throttle, 0, nullptr, "SYM_THR", "throttle"},
    {0x05, 1, 0, symbol_shape::over_home, 0, nullptr, "SYM_OVER_HOME", "over home"},
    {bf_sym::VOLT, 1, 0, symbol_shape::none, 0, "V", "SYM_VOLT", "volts"},
    {bf_sym::MAH, 1, 0, symbol_shape::none, 0, "mA\nh", "SYM_MAH", "mAh"},
    {0x08, 4, 0, symbol_shape::stick_dot, 0, nullptr, "SYM_STICK_OVERLAY_SPRITE_HIGH", "stick overlay high (also GPS degree)"},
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
    {0x24, 1, 0, symbol_shape::flag, 0, nullptr, "SYM_CHECKERED_FLAG", "lap timer flag"},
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
};

inline constexpr fc_symbol INAV_SYMBOLS[] = {
    {inav_sym::RSSI, 1, 0, symbol_shape::rssi, 0, nullptr, "SYM_RSSI", "RSSI icon"},
    {inav_sym::LQ, 1, 0, symbol_shape::none, 0, "LQ", "SYM_LQ", "link quality"},
    {inav_sym::LAT, 1, 0, symbol_shape::none, 0, "LAT", "SYM_LAT", "GPS latitude"},
    {inav_sym::LON, 1, 0, symbol_shape::none, 0, "LON", "SYM_LON", "GPS longitude"},
    {0x05, 1, 0, symbol_shape::none, 0, "AZ", "SYM_AZIMUTH", "azimuth"},
    {inav_sym::SAT_L, 1, 0, symbol_shape::satellite_left, 0, nullptr, "SYM_SAT_L", "satellites, left half"},
    {inav_sym::SAT_R, 1, 0, symbol_shape::satellite_right, 0, nullptr, "SYM_SAT_R", "satellites, right half"},
    {0x0A, 1, 0, symbol_shape::over_home, 0, nullptr, "SYM_HOME_NEAR", "home, near"},
    {inav_sym::DEGREES, 1, 0, symbol_shape::none, 0x00B0, "o", "SYM_DEGREES", "degrees (heading)"},
    {inav_sym::HEADING, 1, 0, symbol_shape::arrow, 0, nullptr, "SYM_HEADING", "compass heading"},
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
    {0x27, 1, 0, symbol_shape::none, 0, "VT\nX", "SYM_VTX_POWER", "VTX power"},
    // Full at 0x63, then five levels down to empty at 0x69.
    {inav_sym::BATT_FULL, 7, 0, symbol_shape::battery, 0, nullptr, "SYM_BATT_FULL", "battery, full to empty in 7 steps"},
    {inav_sym::AMP, 1, 0, symbol_shape::none, 0, "A", "SYM_AMP", "amps"},
    {0x6D, 1, 0, symbol_shape::none, 0, "Wh", "SYM_WH", "watt-hours"},
    {0x71, 1, 0, symbol_shape::none, 0, "W", "SYM_WATT", "watts"},
    {0x72, 1, 0, symbol_shape::none, 0, "mW", "SYM_MW", "milliwatts"},
    {0x74, 1, 0, symbol_shape::none, 0, "ft", "SYM_FT", "feet"},
    {0x75, 1, 0, symbol_shape::distance, 0, nullptr, "SYM_TRIP_DIST", "trip distance"},
    {inav_sym::ALT_M, 1, 0, symbol_shape::none, 0, "m", "SYM_ALT_M", "altitude, metres"},
    {0x77, 1, 0, symbol_shape::none, 0, "km", "SYM_ALT_KM", "altitude, km"},
    {0x78, 1, 0, symbol_shape::none, 0, "ft", "SYM_ALT_FT", "altitude, feet"},
    {inav_sym::DIST_M, 1, 0, symbol_shape::none, 0, "m", "SYM_DIST_M", "distance, metres"},
    {0x7E, 1, 0, symbol_shape::none, 0, "km", "SYM_DIST_KM", "distance, km"},
    {0x82, 1, 0, symbol_shape::none, 0, "m", "SYM_M", "metres"},
    {0x83, 1, 0, symbol_shape::none, 0, "km", "SYM_KM", "kilometres"},
    {0x8B, 1, 0, symbol_shape::none, 0, "RP\nM", "SYM_RPM", "RPM"},
    {0x8C, 1, 0, symbol_shape::none, 0, "AIR", "SYM_AIR", "air speed"},
    {0x8F, 1, 0, symbol_shape::none, 0, "m\n/s", "SYM_MS", "m/s"},
    {inav_sym::KMH, 1, 0, symbol_shape::none, 0, "km\n/h", "SYM_KMH", "km/h"},
    {0x91, 1, 0, symbol_shape::none, 0, "mph", "SYM_MPH", "mph"},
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
    {0xAD, 3, 0, symbol_shape::roll, 0, nullptr, "SYM_ROLL_LEFT", "roll left"},
    {0xB0, 1, 0, symbol_shape::pitch, 0, nullptr, "SYM_PITCH_UP", "pitch up"},
    {inav_sym::ZERO_HALF_LEADING_DOT, 10, 0, symbol_shape::point_then_digit, 0, ".%d", "SYM_ZERO_HALF_LEADING_DOT", "digits 0-9 with a leading dot"},
    {0xBB, 1, 1, symbol_shape::pitch, 0, nullptr, "SYM_PITCH_DOWN", "pitch down"},
    {0xC2, 1, 0, symbol_shape::thermometer, 0x1F321, nullptr, "SYM_TEMP", "thermometer"},
    {0xC8, 1, 0, symbol_shape::none, 0, "N", "SYM_HEADING_N", "heading N"},
    {0xC9, 1, 0, symbol_shape::none, 0, "S", "SYM_HEADING_S", "heading S"},
    {0xCA, 1, 0, symbol_shape::none, 0, "E", "SYM_HEADING_E", "heading E"},
    {0xCB, 1, 0, symbol_shape::none, 0, "W", "SYM_HEADING_W", "heading W"},
    {0xCC, 1, 0, symbol_shape::heading_divided, 0, nullptr, "SYM_HEADING_DIVIDED_LINE", "heading divided line"},
    {0xCD, 1, 0, symbol_shape::heading_line, 0, nullptr, "SYM_HEADING_LINE", "heading line"},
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
