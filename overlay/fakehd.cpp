// SPDX-License-Identifier: GPL-3.0-or-later
// FakeHD: spreads the 30 x 16 SD area of the main map over the 60 x 22 HD
// grid. Each SD row picks a horizontal table by its row letter, the whole
// area one vertical table by the column letter. While the menu switch element
// is missing from where it was first seen, the flight controller is showing
// its own menus, and the SD area goes unchanged into one centred block.
#include "fakehd.h"

#include <cstring>

#include "../common/character_map.h"
#include "../common/config.h"
#include "../common/msp.h"
#include "fakehd_tables.h"
#include "toast.h"

int fakehd_enabled = 0;
int fakehd_menu_switch_x = 99;
int fakehd_menu_switch_y = 99;

namespace {

constexpr int SD_COLUMNS = MSP_DP_SD_COLUMNS;
constexpr int SD_ROWS = MSP_DP_SD_ROWS;
constexpr int MENU_SWITCH_NOT_SEEN = 99;
constexpr int DEFAULT_MENU_SWITCH_CODE = 4;
constexpr int HIDE_RIGHT_CELLS = 5;
constexpr int HIDE_LAST_COLUMN = CHARACTER_MAP_COLUMNS - 2;  // X + k never blanks the last column
// The centred block: the SD area in the middle of the map.
constexpr int CENTRE_COLUMN_SHIFT = (CHARACTER_MAP_COLUMNS - SD_COLUMNS) / 2;  // 15
constexpr int CENTRE_ROW_SHIFT = (CHARACTER_MAP_ROWS - SD_ROWS) / 2;           // 3
constexpr const char *DEFAULT_ROW_LETTERS = FAKEHD_DEFAULT_ROW_LETTERS;

struct fakehd_settings {
    bool layout_debug;
    bool hide_menu_switch;
    bool lock_center;
    int menu_switch_code;
    char row_letters[SD_ROWS];  // own copy: never points into the configuration
    char column_letter;
};

constinit fakehd_settings settings = {
    false, false, false, DEFAULT_MENU_SWITCH_CODE,
    {'W', 'W', 'W', 'W', 'W', 'W', 'C', 'C', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'D'}, 'S'};

// Every table entry stays inside the 60 x 22 map.
constexpr bool tables_fit_the_map() {
    constexpr char row_letters[] = "LCRDFTW";
    constexpr char column_letters[] = "TMBS";
    for (char letter : row_letters)
        for (int j = 0; j < SD_COLUMNS; ++j)
            if (fakehd_hd_column(letter, j) < 0 || fakehd_hd_column(letter, j) >= CHARACTER_MAP_COLUMNS)
                return false;
    for (char letter : column_letters)
        for (int i = 0; i < SD_ROWS; ++i)
            if (fakehd_hd_row(letter, i) < 0 || fakehd_hd_row(letter, i) >= CHARACTER_MAP_ROWS)
                return false;
    return true;
}
static_assert(tables_fit_the_map());

// The exported position is writable from outside; read the map there only
// when it names a real cell.
bool menu_switch_missing(const uint16_t *sd_map) {
    if (fakehd_menu_switch_x == MENU_SWITCH_NOT_SEEN) return false;
    if (fakehd_menu_switch_x < 0 || fakehd_menu_switch_x >= CHARACTER_MAP_COLUMNS || fakehd_menu_switch_y < 0 ||
        fakehd_menu_switch_y >= CHARACTER_MAP_ROWS)
        return true;
    return sd_map[character_map_index(fakehd_menu_switch_x, fakehd_menu_switch_y)] != settings.menu_switch_code;
}

}  // namespace

void load_fakehd_config() {
    if (get_boolean_config_value("fakehd_enable")) {
        fakehd_enable();
        toast("FAKEHD ENABLED");
    }
    if (get_boolean_config_value("fakehd_layout_debug")) settings.layout_debug = true;
    if (get_boolean_config_value("fakehd_hide_menu_switch")) settings.hide_menu_switch = true;
    if (get_boolean_config_value("fakehd_lock_center")) settings.lock_center = true;
    int menu_switch = get_integer_config_value("fakehd_menu_switch");
    if (menu_switch != 0) {
        settings.menu_switch_code = menu_switch;
        // A code that is no printable letter is shown as its number: its low
        // byte as a letter would name another character ("X" for 600).
        if (menu_switch > ' ' && menu_switch <= '~')
            toast("FHD MENU SWITCH %c", menu_switch);
        else
            toast("FHD MENU SWITCH %d", menu_switch);
    }
    if (const char *rows = get_string_config_value("fakehd_rows")) {
        // A short string: the rows past its end take the "W" table, as its
        // terminating zero would select for the first of them.
        size_t length = strnlen(rows, SD_ROWS);
        for (size_t k = 0; k < SD_ROWS; ++k) settings.row_letters[k] = k < length ? rows[k] : 'W';
    }
    if (const char *columns = get_string_config_value("fakehd_columns")) {
        settings.column_letter = columns[0] != '\0' ? columns[0] : 'S';
    }
}

void fakehd_enable() { fakehd_enabled = 1; }
void fakehd_disable() { fakehd_enabled = 0; }
int fakehd_is_enabled() { return fakehd_enabled; }
void fakehd_reset() {}

void fakehd_forget_for_testing() {
    settings = fakehd_settings{false, false, false, DEFAULT_MENU_SWITCH_CODE, {}, 'S'};
    memcpy(settings.row_letters, DEFAULT_ROW_LETTERS, SD_ROWS);
    fakehd_enabled = 0;
    fakehd_menu_switch_x = MENU_SWITCH_NOT_SEEN;
    fakehd_menu_switch_y = MENU_SWITCH_NOT_SEEN;
}

void fakehd_map_sd_character_map_to_hd(uint16_t *sd_map, uint16_t *hd_map) {
    const char column_letter = settings.column_letter;
    const int code = settings.menu_switch_code;
    // Bottom row first, right to left: the menu switch is taken at its lowest,
    // rightmost occurrence, and the blanked cells right of it were already
    // written in this pass, so nothing writes them again.
    for (int i = SD_ROWS - 1; i >= 0; --i) {
        const char row_letter = settings.row_letters[i];
        for (int j = SD_COLUMNS - 1; j >= 0; --j) {
            const int index = character_map_index(j, i);
            uint16_t c = sd_map[index];
            if (c == 0) {
                if (!settings.layout_debug) continue;
                c = static_cast<uint16_t>('0' + j % 10);
                sd_map[index] = c;
            }
            if (fakehd_menu_switch_x == MENU_SWITCH_NOT_SEEN && c == code) {
                fakehd_menu_switch_x = j;
                fakehd_menu_switch_y = i;
            }
            int x, y;
            if (settings.lock_center || menu_switch_missing(sd_map)) {
                x = j + CENTRE_COLUMN_SHIFT;
                y = i + CENTRE_ROW_SHIFT;
            } else {
                x = fakehd_hd_column(row_letter, j);
                y = fakehd_hd_row(column_letter, i);
            }
            if (c == code && fakehd_menu_switch_x != MENU_SWITCH_NOT_SEEN && settings.hide_menu_switch) {
                hd_map[character_map_index(x, y)] = 0;
                for (int k = 1; k <= HIDE_RIGHT_CELLS && x + k <= HIDE_LAST_COLUMN; ++k)
                    hd_map[character_map_index(x + k, y)] = 0;
            } else {
                hd_map[character_map_index(x, y)] = c;
            }
        }
    }
}
