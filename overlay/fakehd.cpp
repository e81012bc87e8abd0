// PLACEHOLDER until the FakeHD module lands: FakeHD never on.
#include "fakehd.h"
int fakehd_enabled = 0;
int fakehd_menu_switch_x = 99;
int fakehd_menu_switch_y = 99;
void load_fakehd_config() {}
void fakehd_enable() { fakehd_enabled = 1; }
void fakehd_disable() { fakehd_enabled = 0; }
int fakehd_is_enabled() { return fakehd_enabled; }
void fakehd_reset() {}
void fakehd_map_sd_character_map_to_hd(uint16_t *, uint16_t *) {}
