// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated flight controller's OSD element positions, as Betaflight and
// INAV keep them: a position word per element (INAV: per layout, four
// layouts), changed by MSP_SET_OSD_CONFIG / MSP2_INAV_OSD_SET_LAYOUT_ITEM in
// RAM, stored by MSP_EEPROM_WRITE into a file and read from it at start-up.
// Elements never written sit where the built-in layout puts them for the
// current canvas; what the simulator draws follows these positions.
#pragma once

#include <cstdint>
#include <string>

#include "common/osd_position.h"
#include "sim/fc_layouts.h"

constexpr int FC_OSD_LAYOUTS = 4;  // INAV's layout count; Betaflight uses layout 0

struct fc_osd_config {
    fc_layout_style style = fc_layout_style::betaflight;
    osd_firmware firmware = osd_firmware::betaflight;
    int element_count = 0;   // what the firmware version reports
    bool hd_columns = true;  // Betaflight API 1.45 or later: column bit 5
    bool written[FC_OSD_LAYOUTS][FC_LAYOUT_MAX_ELEMENTS] = {};
    uint16_t raw[FC_OSD_LAYOUTS][FC_LAYOUT_MAX_ELEMENTS] = {};
    int saved_columns = 0, saved_rows = 0;  // Betaflight's stored canvas; 0: none stored
    std::string file;                       // "" keeps nothing across a restart
};

// The element count a firmware reports, by variant style and version
// ("2025.12.5", "9.0.1"); 0 for ArduPilot or a version before the tables.
int fc_osd_element_count(fc_layout_style style, int major, int minor);

// Sets up config for style; reads the saved positions from file when it
// exists. False with a reason when the file is there but unreadable.
bool fc_osd_config_open(fc_osd_config *config, fc_layout_style style, int element_count, bool hd_columns,
                        const std::string &file, std::string *error);
// Clamps every written position into the canvas, as Betaflight does at start-up.
void fc_osd_config_clamp(fc_osd_config *config, int columns, int rows);
// The position word of an element in a layout, for a canvas.
uint16_t fc_osd_position(const fc_osd_config *config, int layout, int index, int columns, int rows);
// Writes one position word (no bounds check beyond the arrays: INAV checks
// nothing, and the caller answers Betaflight's index check).
void fc_osd_write(fc_osd_config *config, int layout, int index, uint16_t raw);
// Stores the RAM state (and the canvas) into the file; false when it cannot.
bool fc_osd_config_save(fc_osd_config *config, int columns, int rows);
// Where each element of a layout is drawn, for fc_layout_build_placed.
void fc_osd_places(const fc_osd_config *config, int layout, int columns, int rows, fc_layout_places *places);
