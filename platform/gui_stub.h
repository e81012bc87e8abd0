// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI library stand-in (libtp1801_gui.so): it defines the two vendor
// methods of common/vendor_gui.h that the overlay library replaces (its
// setNextVideoChannel records the channel and returns 0; its threadMain counts
// its entry, then idles for ever), and offers what a test can read back about
// their calls.
#pragma once

#include <cstdint>

#include "common/vendor_gui.h"

extern "C" {
// Times the stand-in's own threadMain was entered (0 while the overlay's replaces it).
__attribute__((visibility("default"))) int gui_stub_window_manager_entries();
// Calls of the stand-in's setNextVideoChannel so far, and the last channel and object.
__attribute__((visibility("default"))) int gui_stub_channel_calls();
__attribute__((visibility("default"))) int gui_stub_last_channel();
__attribute__((visibility("default"))) const void *gui_stub_last_channel_object();
}
