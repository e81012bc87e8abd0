// SPDX-License-Identifier: GPL-3.0-or-later
// The screen generator. Symbol codes follow the flight controllers' fonts in
// spirit (unit and icon glyphs below 0x20 and above 0x7f, INAV's second page
// for its extra icons), so the byte patterns resemble real traffic.
#include "tools/dict/screen_gen.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/character_map.h"
#include "common/msp.h"
#include "sim/fc_layouts.h"

namespace {

// Draws synthetic OSD screens into character maps and collects them, and the simulator's screens,
// into sets. In screen_generate the layout seed starts rng, which decides the elements and their
// places, while values_at turns seed and frame time into flight values. element_text formats those
// values, and text and put write the glyphs into the map, clipped to the canvas; what is drawn
// later covers what was drawn before. No clock and no global state is involved, so a change in the
// number or order of the rng draws changes the screens and whatever is trained on them. The state
// must not be 0, because xorshift never leaves it.
struct rng {
    uint32_t state;
    uint32_t next() {  // xorshift32: small, deterministic everywhere
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 to n - 1 and uses up one draw; n must be above 0, as it is the divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// columns and rows are those of the canvas in use, which for SD is smaller than the map behind it.
// The map is borrowed, not owned.
struct canvas {
    character_map *map;
    int columns;
    int rows;
};

void put(canvas *c, int x, int y, uint16_t code) {
    // Clipping here lets callers place text partly or wholly outside the canvas. The limit is the
    // canvas, not the map, so an SD screen stays within its 30 x 16 corner. Code 0 leaves the cell
    // as it was.
    if (x < 0 || y < 0 || x >= c->columns || y >= c->rows || code == 0) return;
    c->map->cells[character_map_index(x, y)] = code;
}

// Text of page 0, or of page 1 with page set to 1.
void text(canvas *c, int x, int y, const char *s, int page = 0) {
    // The cast to uint8_t matters where char is signed: 0x90 would otherwise widen to a negative
    // number and spoil the page byte. With page 1, 0x41 becomes 0x141.
    for (int i = 0; s[i] != '\0'; ++i)
        put(c, x + i, y, static_cast<uint16_t>(page << 8 | static_cast<uint8_t>(s[i])));
}

struct values {
    double volts, amps, altitude, vario;
    int mah, seconds, rssi, lq, sats, speed, distance, heading, throttle, roll, pitch, esc_temp;
    double lat, lon;
};

// t is seconds of flight and is taken to be zero or more: the remainders below would turn negative
// otherwise.
values values_at(double t, uint32_t seed) {
    // Shifts the sine waves, so that two layouts show different values at the same moment.
    double phase = (seed % 97) * 0.37;
    values v{};
    v.amps = 10 + 9 * std::sin(t / 2.7 + phase) + 3 * std::sin(t * 1.9);
    // The two waves can pull the current down to 10 - 9 - 3 = -2 A, hence the floor.
    if (v.amps < 0.3) v.amps = 0.3;
    v.mah = static_cast<int>(t * (8 + seed % 7));
    // Needs amps, so it comes after the floor: the voltage falls with time and sags with the load.
    // The full pack is 6 or 4 cells of 4.2 V, by the same seed test that E_CELL uses to divide.
    // Seed 1 at 100 s and 10 A gives 16.8 - 0.6 - 0.25 = 15.95 V, or 3.99 V a cell.
    v.volts = (seed % 3 == 0 ? 25.2 : 16.8) - t * 0.006 - v.amps * 0.025;
    v.altitude = 25 + 40 * std::sin(t / 11 + phase);
    v.vario = 4 * std::cos(t / 11 + phase);
    v.seconds = static_cast<int>(t);
    // Stays within 41 to 99 and so fits the two digits of its field.
    v.rssi = 70 + static_cast<int>(29 * std::sin(t / 6 + phase));
    v.lq = 100 - static_cast<int>(std::fabs(12 * std::sin(t / 4)));
    v.sats = 9 + static_cast<int>(t / 17) % 7;
    v.speed = 30 + static_cast<int>(60 * std::fabs(std::sin(t / 5 + phase)));
    v.distance = static_cast<int>(t * 5.3) % 3000;
    v.heading = static_cast<int>(t * 11 + seed) % 360;
    v.throttle = 20 + static_cast<int>(50 * std::fabs(std::sin(t / 1.7)));
    v.roll = static_cast<int>(35 * std::sin(t / 1.3 + phase));
    v.pitch = static_cast<int>(15 * std::sin(t / 2.1));
    v.esc_temp = 35 + static_cast<int>(t / 6) % 40;
    v.lat = 40 + (seed % 20) + 0.00011 * t + 0.0137 * (seed % 13);
    v.lon = -5 + (seed % 30) + 0.00008 * t;
    return v;
}

enum element {
    E_RSSI, E_VOLTS, E_CELL, E_AMPS, E_MAH, E_TIMER, E_ON_TIME, E_MODE, E_NAME, E_THROTTLE, E_ALTITUDE,
    E_VARIO, E_SATS, E_SPEED, E_HOME, E_LAT, E_LON, E_LQ, E_ESC_TEMP, E_HEADING, E_POWER, E_EFFICIENCY,
    E_COUNT
};

const char *const NAMES[] = {"SKYWIDE", "NANO", "CINE5", "LR7", "WING", "TINYWHOOP", "DOMINO", "HEXA",
                             "RIPPER", "ALPINE", "CRUISER", "MOTH"};
const char *const BF_MODES[] = {"ACRO", "ANGL", "HOR ", "AIR "};
const char *const INAV_MODES[] = {"ANGL", "ACRO", "RTH ", "WP  ", "CRS ", "POSH"};
const char *const WARNINGS[] = {"LOW BATTERY", "RXLOSS", "BATT < FULL", "THROTTLE", "NO GPS FIX", "HEADFREE"};
const char *const BF_MENU[] = {"PROFILE", "FEATURES", "OSD", "FC&FIRMWARE", "MISC", "SAVE/EXIT", "EXIT"};
const char *const INAV_MENU[] = {"PID TUNING", "FEATURES", "OSD", "MISSIONS", "BATTERY", "SAVE & REBOOT", "EXIT"};

// Writes the element's text into out, cut to size and terminated, and sets *page to the font page
// for text. Widths are mostly padded, so a changing value keeps its cells and its unit stays in
// place.
void element_text(element e, const values &v, screen_kind kind, uint32_t seed, char *out, size_t size,
                  int *page) {
    *page = 0;
    const bool inav = kind == screen_kind::inav;
    switch (e) {
    case E_RSSI: snprintf(out, size, "\x01%2d", v.rssi % 100); break;
    case E_VOLTS: snprintf(out, size, "\x90%4.1f\x06", v.volts); break;
    case E_CELL: snprintf(out, size, "%4.2f\x06", v.volts / (seed % 3 == 0 ? 6 : 4)); break;
    case E_AMPS: snprintf(out, size, "%5.2f\x9a", v.amps); break;
    case E_MAH: snprintf(out, size, "%4d\x07", v.mah); break;
    case E_TIMER: snprintf(out, size, "\x9c%02d:%02d", v.seconds / 60 % 100, v.seconds % 60); break;
    // Runs 95 seconds ahead of the flight timer: at 30 s the timer shows 00:30 and this one 02:05.
    case E_ON_TIME: snprintf(out, size, "\x9b%02d:%02d", (v.seconds + 95) / 60 % 100, (v.seconds + 95) % 60); break;
    // INAV steps to the next mode every 20 seconds, while a Betaflight layout keeps one mode. Seed
    // 1 at 45 s gives (1 + 2) % 6 = 3, "WP  ". The blanks pad the names to four cells.
    case E_MODE: snprintf(out, size, "%s", inav ? INAV_MODES[(seed + v.seconds / 20) % 6] : BF_MODES[seed % 4]); break;
    case E_NAME: snprintf(out, size, "%s", NAMES[seed % 12]); break;
    case E_THROTTLE: snprintf(out, size, "\x04%3d", v.throttle); break;
    case E_ALTITUDE:
        if (inav)
            snprintf(out, size, "\x76%4d\x0c", static_cast<int>(v.altitude));
        else
            snprintf(out, size, "\x7f%5.1f\x0c", v.altitude);
        break;
    case E_VARIO: snprintf(out, size, "%c%4.1f", v.vario >= 0 ? 0x7c : 0x7d, std::fabs(v.vario)); break;
    case E_SATS: snprintf(out, size, "\x1e\x1f%2d", v.sats); break;
    case E_SPEED: snprintf(out, size, "%3d\x9e", v.speed); break;
    // The arrow is one of 16 glyphs from 0x60 on: heading 100 gives 100 / 23 = 4, so 0x64, and 359
    // still gives 15.
    case E_HOME: snprintf(out, size, "%c%4d\x0c", 0x60 + (v.heading / 23) % 16, v.distance); break;
    case E_LAT: snprintf(out, size, "\x89%11.7f", v.lat); break;
    case E_LON: snprintf(out, size, "\x98%11.7f", v.lon); break;
    // The first digit is 2 and drops to 1 when the link quality is below 90.
    case E_LQ: snprintf(out, size, "\x7b%d:%3d", 2 - (v.lq < 90), v.lq); break;
    case E_ESC_TEMP: snprintf(out, size, "E%3d\x0e", v.esc_temp); break;
    case E_HEADING: snprintf(out, size, "%3d\xa8", v.heading); break;
    case E_POWER: snprintf(out, size, "%4dW", static_cast<int>(v.amps * v.volts)); break;
    case E_EFFICIENCY:
        // INAV draws its efficiency unit from the second font page.
        snprintf(out, size, "%3d", v.speed > 0 ? v.mah % 200 : 0);
        *page = inav ? 1 : 0;
        break;
    default: out[0] = '\0'; break;
    }
}

// Bits that can be combined, one for each axis. No bit for an axis means left or top, where the HD
// canvas needs no shift.
constexpr int ANCHOR_RIGHT = 1, ANCHOR_CENTRE = 2, ANCHOR_BOTTOM = 4, ANCHOR_MIDDLE = 8;

// How far the HD canvas's edges lie beyond the SD grid's.
constexpr int HD_EXTRA_COLUMNS = CHARACTER_MAP_COLUMNS - MSP_DP_SD_COLUMNS;  // 30
constexpr int HD_EXTRA_ROWS = CHARACTER_MAP_ROWS - MSP_DP_SD_ROWS;           // 6

int canvas_columns(bool hd) { return hd ? CHARACTER_MAP_COLUMNS : MSP_DP_SD_COLUMNS; }
int canvas_rows(bool hd) { return hd ? CHARACTER_MAP_ROWS : MSP_DP_SD_ROWS; }

// always skips the draw that may turn the element off; the element can still be moved a little.
struct element_place {
    element e;
    int x, y;  // on the 30 x 16 grid
    int anchor;
    bool always;
};

// The order is part of the result: the entries take their draws from one rng in turn, so inserting
// or moving one changes the choices for those after it. Where two elements overlap, the later one
// covers the earlier.
constexpr element_place BF_PLACES[] = {
    {E_RSSI, 1, 1, 0, false},           {E_NAME, 11, 1, ANCHOR_CENTRE, false},
    {E_VOLTS, 22, 1, ANCHOR_RIGHT, true}, {E_LQ, 1, 2, 0, false},
    {E_MODE, 13, 12, ANCHOR_CENTRE | ANCHOR_BOTTOM, false}, {E_THROTTLE, 1, 12, ANCHOR_BOTTOM, false},
    {E_TIMER, 22, 13, ANCHOR_RIGHT | ANCHOR_BOTTOM, true}, {E_ON_TIME, 22, 12, ANCHOR_RIGHT | ANCHOR_BOTTOM, false},
    {E_AMPS, 1, 13, ANCHOR_BOTTOM, false}, {E_MAH, 1, 14, ANCHOR_BOTTOM, true},
    {E_CELL, 23, 2, ANCHOR_RIGHT, false}, {E_ALTITUDE, 23, 7, ANCHOR_RIGHT | ANCHOR_MIDDLE, false},
    {E_SATS, 1, 4, 0, false},           {E_SPEED, 1, 7, ANCHOR_MIDDLE, false},
    {E_HOME, 13, 2, ANCHOR_CENTRE, false}, {E_LAT, 1, 15, ANCHOR_BOTTOM, false},
    {E_LON, 16, 15, ANCHOR_RIGHT | ANCHOR_BOTTOM, false}, {E_ESC_TEMP, 23, 10, ANCHOR_RIGHT | ANCHOR_MIDDLE, false},
    {E_POWER, 12, 14, ANCHOR_CENTRE | ANCHOR_BOTTOM, false},
};

constexpr element_place INAV_PLACES[] = {
    {E_RSSI, 23, 1, ANCHOR_RIGHT, true},  {E_VOLTS, 12, 1, ANCHOR_CENTRE, true},
    {E_LQ, 23, 2, ANCHOR_RIGHT, false},   {E_SATS, 1, 1, 0, true},
    {E_HEADING, 13, 2, ANCHOR_CENTRE, false}, {E_MODE, 13, 11, ANCHOR_CENTRE | ANCHOR_BOTTOM, true},
    {E_ALTITUDE, 23, 7, ANCHOR_RIGHT | ANCHOR_MIDDLE, true}, {E_VARIO, 23, 8, ANCHOR_RIGHT | ANCHOR_MIDDLE, false},
    {E_SPEED, 1, 7, ANCHOR_MIDDLE, true}, {E_HOME, 13, 3, ANCHOR_CENTRE, true},
    {E_TIMER, 23, 13, ANCHOR_RIGHT | ANCHOR_BOTTOM, true}, {E_AMPS, 1, 12, ANCHOR_BOTTOM, false},
    {E_MAH, 1, 13, ANCHOR_BOTTOM, true},  {E_POWER, 1, 14, ANCHOR_BOTTOM, false},
    {E_EFFICIENCY, 8, 13, ANCHOR_BOTTOM, false}, {E_LAT, 1, 15, ANCHOR_BOTTOM, false},
    {E_LON, 16, 15, ANCHOR_RIGHT | ANCHOR_BOTTOM, false}, {E_THROTTLE, 1, 2, 0, false},
    {E_CELL, 1, 3, 0, false},
};

void draw_horizon(canvas *c, const values &v, bool inav) {
    int cx = c->columns / 2, cy = c->rows / 2;
    for (int i = -4; i <= 4; ++i) {
        // One row for each 10 degrees of pitch, plus a slope from the roll. The roll stays within
        // 35 degrees, far from where tan grows without bound.
        double y = cy + (v.pitch / 10.0) + i * std::tan(v.roll * 3.14159 / 180) * 0.5;
        // floor, not a plain cast, so that the fraction stays positive for a row above the canvas
        // too. It picks one of nine line heights: on SD with pitch 5 and roll 0, y is 8.5, the row
        // 8 and sub 4, so the code is 0x84, or 0x184 for INAV.
        int row = static_cast<int>(std::floor(y));
        int sub = static_cast<int>((y - row) * 9);
        uint16_t code = static_cast<uint16_t>((inav ? 0x100 : 0) + 0x80 + (sub < 0 ? 0 : sub > 8 ? 8 : sub));
        put(c, cx + i, row, code);
    }
    for (int r = -3; r <= 3; ++r) {  // the side bars
        put(c, cx - 7, cy + r, r == 0 ? 0x02 : 0x13);
        put(c, cx + 7, cy + r, r == 0 ? 0x03 : 0x13);
    }
    // Drawn last, so the centre mark covers the horizon line where they cross.
    put(c, cx - 1, cy, 0x72);
    put(c, cx, cy, 0x73);
    put(c, cx + 1, cy, 0x74);
}

void draw_menu(canvas *c, screen_kind kind, int frame) {
    const bool inav = kind == screen_kind::inav;
    const char *const *items = inav ? INAV_MENU : BF_MENU;
    int left = c->columns == MSP_DP_SD_COLUMNS ? 2 : 16;
    text(c, left + 4, 1, inav ? "-- MAIN MENU --" : "MAIN");
    // Both menus must have seven entries: this loop and the cursor below rely on that number.
    for (int i = 0; i < 7; ++i) text(c, left + 1, 3 + i, items[i]);
    // The cursor moves down one entry every 8 frames and wraps after the seventh.
    put(c, left, 3 + (frame / 8) % 7, '>');
    if (!inav) text(c, left + 12, 3 + 2, "<");
}

}  // namespace

void screen_generate(const screen_layout_spec *layout, int frame, character_map *map) {
    memset(map, 0, sizeof *map);
    canvas c{map, canvas_columns(layout->hd), canvas_rows(layout->hd)};
    const bool inav = layout->kind == screen_kind::inav;
    // The frame is left out of the seed on purpose of stability: each frame of a layout repeats
    // the same draws, so its elements stay where they are while their values change. Kind and
    // canvas are mixed in, so one seed gives different choices on each of them.
    rng r{layout->seed * 2654435761u + (inav ? 77u : 11u) + (layout->hd ? 5u : 0u)};
    if (r.state == 0) r.state = 1;

    // A short menu visit in some layouts, as pilots do on the bench.
    if (layout->seed % 4 == 1 && frame % 200 >= 170) {
        // Frames 170 to 199 of each 200 show only the menu, in one layout out of four.
        draw_menu(&c, layout->kind, frame);
        return;
    }
    values v = values_at(frame / 10.0, layout->seed);

    // Elements at the firmware's usual places (SD grid; on the HD canvas the
    // right and bottom ones move with the edges). A layout turns some of them
    // off and moves a few, as pilots do.
    for (const element_place &p : inav ? INAV_PLACES : BF_PLACES) {
        bool on = p.always || r.below(100) < 65;
        int dx = 0, dy = 0;
        if (r.below(100) < 15) {
            dx = r.below(7) - 3;
            dy = r.below(3) - 1;
        }
        // Tested only after the draws for the move, so an element that is off uses as many draws
        // as one that is on. Skipping earlier would shift the draws of the elements behind it.
        if (!on) continue;
        int x = p.x + dx, y = p.y + dy;
        // The voltage at column 22 moves to 52, the Betaflight timer at row 13 to 19; centred ones
        // move by half, 15 columns or 3 rows.
        if (layout->hd) {
            if (p.anchor & ANCHOR_RIGHT) x += HD_EXTRA_COLUMNS;
            if (p.anchor & ANCHOR_CENTRE) x += HD_EXTRA_COLUMNS / 2;
            if (p.anchor & ANCHOR_BOTTOM) y += HD_EXTRA_ROWS;
            if (p.anchor & ANCHOR_MIDDLE) y += HD_EXTRA_ROWS / 2;
        }
        char s[24];
        int page = 0;
        element_text(p.e, v, layout->kind, layout->seed, s, sizeof s, &page);
        text(&c, x, y, s, page);
        // The number before it takes three cells, so the unit goes in the fourth: 0x2a, or 0x12a
        // on INAV's second page.
        if (p.e == E_EFFICIENCY) put(&c, x + 3, y, static_cast<uint16_t>((inav ? 0x100 : 0) | 0x2a));
    }
    if (layout->seed % 3 != 2) draw_horizon(&c, v, inav);
    // A warning that blinks: shown every other second in some stretches.
    int warning_phase = (frame / 10 + static_cast<int>(layout->seed)) % 30;
    // A stretch is the first 8 of every 30 seconds, shifted by the seed. Within it the text is on
    // for five frames and off for five.
    if (warning_phase < 8 && (frame / 5) % 2 == 0) {
        const char *w = WARNINGS[(frame / 300 + layout->seed) % 6];
        // Centred by its length: "RXLOSS" starts at column (30 - 6) / 2 = 12 on SD. Coming last,
        // it covers the elements below it.
        text(&c, (c.columns - static_cast<int>(strlen(w))) / 2, c.rows / 2 + 3, w);
    }
}

namespace {

// Gives 4 x layouts x frames_per_layout samples, grouped by kind, then canvas, then layout. The
// same seeds serve the four groups.
std::vector<screen_sample> make_set(uint32_t first_seed, int layouts, int frames_per_layout, int frame_start) {
    std::vector<screen_sample> set;
    for (int kind = 0; kind < 2; ++kind)
        for (int hd = 0; hd < 2; ++hd)
            for (int l = 0; l < layouts; ++l) {
                screen_layout_spec layout{static_cast<screen_kind>(kind), hd != 0, first_seed + static_cast<uint32_t>(l)};
                for (int f = 0; f < frames_per_layout; ++f) {
                    screen_sample s{layout.kind, layout.hd, {}};
                    // Frames spread over a flight of a few minutes.
                    screen_generate(&layout, frame_start + f * 37, &s.map);
                    set.push_back(s);
                }
            }
    return set;
}

}  // namespace

std::vector<screen_sample> screen_set_training(int frames_per_layout) { return make_set(1, 48, frames_per_layout, 0); }

// The start at frame 13 keeps the times apart as well as the seeds: training uses multiples of 37,
// and 13 is not one.
std::vector<screen_sample> screen_set_held_out(int frames_per_layout) {
    return make_set(10001, 16, frames_per_layout, 13);
}

std::vector<screen_sample> screen_set_simulator(double first, double step, int moments) {
    std::vector<screen_sample> set;
    for (int kind = 0; kind < 2; ++kind)
        for (int hd = 0; hd < 2; ++hd)
            for (int k = 0; k < moments; ++k) {
                screen_sample s{static_cast<screen_kind>(kind), hd != 0, {}};
                // The cast relies on fc_layout_style numbering its layouts like screen_kind,
                // betaflight 0 and inav 1.
                fc_layout_fill_map(&s.map, static_cast<fc_layout_style>(kind), first + k * step, canvas_columns(hd),
                                   canvas_rows(hd));
                set.push_back(s);
            }
    return set;
}

// Training moments are whole tenths of a second, held-out ones halfway
// between two tenths: the two never meet.
std::vector<screen_sample> screen_set_simulator_training() { return screen_set_simulator(0, 1.7, 400); }

// Moments from k = 219 on lie past 678.3 s, the last training moment, so values that grow with
// time are also judged beyond the trained range.
std::vector<screen_sample> screen_set_simulator_held_out() { return screen_set_simulator(0.45, 3.1, 300); }

// Written low byte first on whatever host, so files and dictionaries can be exchanged: cell 0x0184
// becomes 84 01.
void character_map_to_bytes(const character_map *map, uint8_t out[CHARACTER_MAP_BYTES]) {
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) put_le16(out + i * 2, map->cells[i]);
}

void character_map_from_bytes(const uint8_t in[CHARACTER_MAP_BYTES], character_map *map) {
    for (int i = 0; i < CHARACTER_MAP_CELLS; ++i)
        map->cells[i] = get_le16(in + i * 2);
}

const char *screen_kind_name(screen_kind kind) { return kind == screen_kind::inav ? "inav" : "betaflight"; }
