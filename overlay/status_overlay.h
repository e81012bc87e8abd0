// SPDX-License-Identifier: GPL-3.0-or-later
// The air status datagram on the overlay: temperature and voltage, or a page
// of raw radio statistics; the waiting notice; following the flight
// controller's variant with a toast and a font reload.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/export.h"

struct radio_shm;

// Start-up: the four show_au_data settings into the service state's flags,
// and show_waiting for the waiting notice.
void status_overlay_load_config();
// Start-up: "OSD WAITING..." and one empty cell from column 0 of the overlay's
// last row when show_waiting is set.
void show_waiting_notice();
// One air status datagram: clears the overlay map, writes the first selected
// display (fields the datagram is too short to carry, and raw pages while the
// radio page is not mapped, show nothing), then follows the variant at offset
// 6 (datagrams of at least 7 bytes): a change raises "FC %.4s" and reloads the
// fonts for it, at once when the fonts were not reloaded in the last second,
// else at the status_overlay_tick when that second is over (the latest
// variant then; none when the datagrams came back to the loaded one).
// fc_variant changes with the reload. Reads no byte at or past length.
VARNEL_EXPORT void show_air_status(const uint8_t *datagram, int length, const radio_shm *shm);
// show_air_status at a given monotonic time.
void show_air_status_at(const uint8_t *datagram, int length, const radio_shm *shm, const timespec &now);
// While the sender filter has dropped datagrams, each datagram and each tick
// that sees the count change writes "DROPPED <count>" right-aligned on row
// rows - 2 of the overlay (not while diagnostics are hidden).
// Loop step: applies a variant change that waited for its second.
void status_overlay_tick(const timespec &now);

// Test support only: forget the show_waiting setting and any reload history.
void status_overlay_forget_for_testing();
