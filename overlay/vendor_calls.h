// SPDX-License-Identifier: GPL-3.0-or-later
// How the overlay library calls the vendor HAL functions it does not define
// itself: through weak references, checked at each call.
//
// The HAL is the GUI process's, not a library this one names as needed. A
// plain undefined function makes bionic's loader refuse the whole preloaded
// library when the process lacks it ("CANNOT LINK EXECUTABLE"), and with it
// the goggles' GUI. A weak reference is bound when the process has the
// function and is null when it does not; VENDOR_CALL then takes the call as
// failed (-1) and says so on standard error. The four functions the
// interposers define (interpose.cpp) are this library's own and are not here.
//
// Every file of the library that calls one of these includes this header and
// calls through VENDOR_CALL; the Android build's device check fails a
// library with a vendor function bound any other way.
#pragma once

#include <cstdio>

#include "../common/vendor_hal.h"

extern "C" {
#pragma weak duss_hal_initialize
#pragma weak duss_hal_deinitialize
#pragma weak duss_hal_device_open
#pragma weak duss_hal_device_start
#pragma weak duss_hal_device_stop
#pragma weak duss_hal_device_close
#pragma weak duss_hal_attach_disp
#pragma weak duss_hal_detach_disp
#pragma weak duss_hal_attach_ion_mem
#pragma weak duss_hal_detach_ion_mem
#pragma weak duss_hal_display_open
#pragma weak duss_hal_display_close
#pragma weak duss_hal_display_reset
#pragma weak duss_hal_display_release_plane
#pragma weak duss_hal_display_register_frame_cycle_callback
#pragma weak duss_hal_display_port_enable
#pragma weak duss_hal_display_push_frame
#pragma weak duss_hal_mem_map
#pragma weak duss_hal_mem_get_phys_addr
#pragma weak duss_hal_mem_sync
#pragma weak duss_hal_mem_free
}

// Calls function with args, or, when the process lacks it, prints
// "vendor function missing: <name>" on standard error and returns -1 without
// calling anything.
template <typename Fn, typename... Args>
duss_result_t vendor_call(Fn *function, const char *name, Args... args) {
    if (function == nullptr) {
        fprintf(stderr, "vendor function missing: %s\n", name);
        return -1;
    }
    return function(args...);
}

#define VENDOR_CALL(function, ...) vendor_call(function, #function __VA_OPT__(, ) __VA_ARGS__)
