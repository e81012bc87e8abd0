// FakeHD: an OSD laid out for the 30 x 16 SD screen spread over the 60 x 22
// HD grid by per-row horizontal tables and one vertical table, with a menu
// switch element that falls back to a centred block and a layout-debug view.
#pragma once

#include <cstdint>

#include "../common/export.h"

VARNEL_EXPORT int fakehd_enabled;
VARNEL_EXPORT int fakehd_menu_switch_x;
VARNEL_EXPORT int fakehd_menu_switch_y;

VARNEL_EXPORT void load_fakehd_config();
VARNEL_EXPORT void fakehd_enable();
VARNEL_EXPORT void fakehd_disable();
VARNEL_EXPORT int fakehd_is_enabled();
VARNEL_EXPORT void fakehd_reset();
VARNEL_EXPORT void fakehd_map_sd_character_map_to_hd(uint16_t *sd_map, uint16_t *hd_map);
