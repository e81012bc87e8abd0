// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD service loop: started on the GUI's window-manager thread, it sets
// everything up, then polls the three UDP channels and its event descriptor
// for ever and runs the periodic work of the other overlay modules.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/msp.h"
#include "common/vendor_hal.h"

struct display_mode;
struct vendor_display_state;

// The loop's module record; touched only on the loop's thread.
struct service_state {
    uint8_t osd_disabled;  // while set, traffic is dropped and frames are blanked
    uint8_t show_temperature_voltage;
    uint8_t show_product_raw;
    uint8_t show_modem_part1_raw;
    uint8_t show_modem_part2_raw;
    uint8_t back_buffer;  // framebuffer drawn next, 0 or 1
    display_mode *current_mode;
    const displayport_handlers *handlers;
    vendor_display_state *display;
    char fc_variant[4];  // last variant from an air status datagram; zeros until then
};

extern service_state osd_service;

// Requests on the event descriptor (64-bit, native order). A request made
// before the loop has its descriptor is kept and applied at start-up.
constexpr uint64_t OSD_REQUEST_DISABLE = 1;
constexpr uint64_t OSD_REQUEST_ENABLE = 2;

VARNEL_EXPORT int event_fd;

// The OSD service loop under the name the process knows it by: osd_service_run.
VARNEL_EXPORT void osd_directfb(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device);
// Runs start-up on the display instance and ION device the GUI opened, then
// the OSD service loop; does not return.
void osd_service_run(duss_hal_obj_handle_t display_instance, duss_hal_obj_handle_t ion_device);
VARNEL_EXPORT void osd_enable();
VARNEL_EXPORT void osd_disable();
VARNEL_EXPORT void osd_message_callback(msp_message *message);

// The state an event-descriptor read leaves: true for disabled. counter is
// what the read gave, last_request the latest request osd_enable/osd_disable
// posted (0 when none). The latest request wins over the counter's sum, so a
// burst between two reads leaves the state its last request asked for.
bool osd_request_disables(uint64_t counter, uint64_t last_request);

// True once start-up has finished and the loop polls its descriptors.
bool osd_service_running();
