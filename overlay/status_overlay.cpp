// PLACEHOLDER until the status overlay module lands.
#include "status_overlay.h"
void status_overlay_load_config() {}
void show_waiting_notice() {}
void show_air_status(const uint8_t *, int, const radio_shm *) {}
