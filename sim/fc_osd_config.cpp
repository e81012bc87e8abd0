// SPDX-License-Identifier: GPL-3.0-or-later
// Element positions of the simulated flight controller, in RAM and in its file.
#include "sim/fc_osd_config.h"

#include <cstdio>
#include <cstring>

namespace {

// Betaflight shows an element in OSD profile 1 with bit 11; INAV with bit 13.
uint16_t visible_word(const fc_osd_config *config, int column, int row) {
    // The word is built from 0, so it carries no bits of an earlier position; the visible flag for
    // profile 1 goes on in a second step.
    uint16_t raw = osd_position_moved(config->firmware, 0, column, row);
    return osd_position_with_visible(config->firmware, raw, 1, true);
}

// Built-in place of an element for a canvas; false when the layout does not draw it.
bool built_in(const fc_osd_config *config, int index, int columns, int rows, int *column, int *row) {
    // The search sees at most 64 elements of a layout, the same limit fc_osd_places uses; a layout
    // that draws more needs both arrays enlarged together.
    fc_layout_element elements[64];
    int count = fc_layout_elements(config->style, columns, rows, elements, 64);
    for (int i = 0; i < count; i++) {
        if (elements[i].index != index) continue;
        *column = elements[i].column;
        *row = elements[i].row;
        return true;
    }
    // The outputs are left untouched here, so the caller's own defaults stand.
    return false;
}

}  // namespace

int fc_osd_element_count(fc_layout_style style, int major, int minor) {
    // Folds the version into one number that can be compared: 4.5 gives 405, 9.0 gives 900 and
    // 2025.12 gives 202512, which passes the 2500 test as 25.12 (2512) does too.
    const int version = major * 100 + minor;
    // The FakeHD-friendly layout is Betaflight's too; its elements stay where it draws them.
    if (style == fc_layout_style::betaflight || style == fc_layout_style::betaflight_fakehd) {
        // The thresholds run from newest to oldest and the first match wins, so a new version's
        // line belongs above the ones it supersedes.
        if (version >= 2500) return 86;  // 2025.12
        if (version >= 405) return 80;
        if (version >= 404) return 77;
        if (version >= 403) return 62;
        return 0;
    }
    if (style == fc_layout_style::inav) {
        if (version >= 900) return 169;
        if (version >= 800) return 167;
        if (version >= 701) return 150;
        return 0;
    }
    return 0;
}

bool fc_osd_config_open(fc_osd_config *config, fc_layout_style style, int element_count, bool hd_columns,
                        const std::string &file, std::string *error) {
    *config = fc_osd_config{};
    config->style = style;
    config->firmware = style == fc_layout_style::inav ? osd_firmware::inav : osd_firmware::betaflight;
    // The cap keeps every index below element_count inside the written and raw arrays.
    config->element_count = element_count < FC_LAYOUT_MAX_ELEMENTS ? element_count : FC_LAYOUT_MAX_ELEMENTS;
    config->hd_columns = hd_columns;
    config->file = file;
    if (file.empty()) return true;
    FILE *in = fopen(file.c_str(), "r");
    if (in == nullptr) return true;  // nothing saved yet
    char line[128];
    int number = 0;
    bool ok = true;
    while (fgets(line, sizeof line, in) != nullptr) {
        ++number;
        int a = 0, b = 0, c = 0;
        // Each pattern must match and its numbers must lie in range, or the line falls through to
        // the error below. "element 0 300 5" is refused because 300 is past the 256 elements;
        // comment lines and empty lines are skipped.
        if (sscanf(line, "canvas %d %d", &a, &b) == 2 && a > 0 && a <= 64 && b > 0 && b <= 32) {
            config->saved_columns = a;
            config->saved_rows = b;
        } else if (sscanf(line, "element %d %d %d", &a, &b, &c) == 3 && a >= 0 && a < FC_OSD_LAYOUTS && b >= 0 &&
                   b < FC_LAYOUT_MAX_ELEMENTS && c >= 0 && c <= 0xFFFF) {
            config->written[a][b] = true;
            config->raw[a][b] = static_cast<uint16_t>(c);
        } else if (line[0] != '#' && line[0] != '\n') {
            *error = file + " line " + std::to_string(number) + ": not \"canvas C R\" or \"element LAYOUT INDEX WORD\"";
            ok = false;
            break;
        }
    }
    fclose(in);
    return ok;
}

void fc_osd_config_clamp(fc_osd_config *config, int columns, int rows) {
    // Only written positions are moved, since the others follow the built-in layout of whatever
    // canvas is in use. On 30 x 16 a cell at column 45, row 20 becomes column 29, row 15.
    for (int layout = 0; layout < FC_OSD_LAYOUTS; layout++)
        for (int i = 0; i < FC_LAYOUT_MAX_ELEMENTS; i++) {
            if (!config->written[layout][i]) continue;
            osd_cell cell = osd_position_cell(config->firmware, config->raw[layout][i]);
            int column = cell.column < columns ? cell.column : columns - 1;
            int row = cell.row < rows ? cell.row : rows - 1;
            config->raw[layout][i] = osd_position_moved(config->firmware, config->raw[layout][i], column, row);
        }
}

uint16_t fc_osd_position(const fc_osd_config *config, int layout, int index, int columns, int rows) {
    if (layout < 0 || layout >= FC_OSD_LAYOUTS || index < 0 || index >= FC_LAYOUT_MAX_ELEMENTS) return 0;
    // A written word wins over the built-in place even when it hides the element.
    if (config->written[layout][index]) return config->raw[layout][index];
    int column = 1, row = 1;
    // INAV's other layouts start empty; Betaflight has layout 0 only.
    if (layout == 0 && built_in(config, index, columns, rows, &column, &row)) return visible_word(config, column, row);
    // An element that was neither written nor drawn by the built-in layout gets cell 1, 1 in a
    // word made from 0, without the visible flag being added.
    return osd_position_moved(config->firmware, 0, 1, 1);
}

void fc_osd_write(fc_osd_config *config, int layout, int index, uint16_t raw) {
    if (layout < 0 || layout >= FC_OSD_LAYOUTS || index < 0 || index >= FC_LAYOUT_MAX_ELEMENTS) return;
    config->written[layout][index] = true;
    config->raw[layout][index] = raw;
}

bool fc_osd_config_save(fc_osd_config *config, int columns, int rows) {
    if (config->file.empty()) return true;
    // Everything goes into a temporary file that replaces the real one only after a complete
    // write, so a failure halfway leaves the previously saved positions as they were.
    std::string temporary = config->file + ".tmp";
    FILE *out = fopen(temporary.c_str(), "w");
    if (out == nullptr) return false;
    bool ok = fprintf(out, "# fc_sim's saved OSD positions\n") > 0;
    // Only this firmware's file gets a canvas line; an INAV file holds element lines alone and its
    // saved canvas stays 0.
    if (config->firmware == osd_firmware::betaflight) {
        ok = ok && fprintf(out, "canvas %d %d\n", columns, rows) > 0;
        config->saved_columns = columns;
        config->saved_rows = rows;
    }
    for (int layout = 0; layout < FC_OSD_LAYOUTS; layout++)
        for (int i = 0; i < FC_LAYOUT_MAX_ELEMENTS; i++)
            if (config->written[layout][i]) ok = ok && fprintf(out, "element %d %d %d\n", layout, i, config->raw[layout][i]) > 0;
    // fclose comes first in the expression so that the file is closed even after a failed write,
    // and because buffered data may fail to reach the disk only at this point.
    ok = fclose(out) == 0 && ok;
    return ok && rename(temporary.c_str(), config->file.c_str()) == 0;
}

void fc_osd_places(const fc_osd_config *config, int layout, int columns, int rows, fc_layout_places *places) {
    memset(places, 0, sizeof *places);
    fc_layout_element elements[64];
    int count = fc_layout_elements(config->style, columns, rows, elements, 64);
    for (int i = 0; i < count; i++) {
        const int index = elements[i].index;
        // Leaving placed false hands the element back to the built-in layout. That holds for
        // layout 0 only: in layouts 1 to 3 an unwritten element is marked placed and hidden, so it
        // is not drawn.
        if (layout == 0 && !config->written[0][index]) continue;  // where the built-in layout puts it
        const uint16_t raw = config->written[layout][index] ? config->raw[layout][index] : 0;
        osd_cell cell = osd_position_cell(config->firmware, raw);
        places->placed[index] = true;
        places->hidden[index] = !config->written[layout][index] || !osd_position_visible(config->firmware, raw, 1);
        places->column[index] = static_cast<uint8_t>(cell.column);
        places->row[index] = static_cast<uint8_t>(cell.row);
    }
}
