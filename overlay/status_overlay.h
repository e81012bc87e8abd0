// The air status datagram on the overlay: temperature and voltage, or a page
// of raw radio statistics; the waiting notice; following the flight
// controller's variant with a toast and a font reload.
#pragma once

#include <cstdint>

#include "../common/export.h"

struct radio_shm;

// Start-up: the four show_au_data settings into the service state's flags.
void status_overlay_load_config();
// Start-up: "OSD WAITING..." on the overlay's last row when show_waiting is set.
void show_waiting_notice();
VARNEL_EXPORT void show_air_status(const uint8_t *datagram, int length, const radio_shm *shm);
