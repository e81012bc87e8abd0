// SPDX-License-Identifier: GPL-3.0-or-later
// Goggles model and the vendor's goggles service, through system properties.
#include "overlay/goggles_model.h"

#include <cstring>

#include "common/vendor_hal.h"

namespace {
constexpr char V2_DEVICE_NAME[] = "goggles_model_v2";
static_assert(sizeof V2_DEVICE_NAME == 17);

const char *service_property(int flag) { return flag ? "vendor.goggles_alt_service" : "vendor.goggles_service"; }
}  // namespace

int vendor_goggles_are_v2() {
    char value[SYSTEM_PROPERTY_VALUE_MAX + 1] = {};
    if (__system_property_get("ro.product.device", value) <= 0) value[0] = '\0';
    value[SYSTEM_PROPERTY_VALUE_MAX] = '\0';
    // The terminating zero is compared too: a longer name is not the V2.
    return memcmp(value, V2_DEVICE_NAME, sizeof V2_DEVICE_NAME) == 0 ? 1 : 0;
}

int vendor_stop_goggles(int flag) { return __system_property_set(service_property(flag), "0"); }

int vendor_start_goggles(int flag) { return __system_property_set(service_property(flag), "1"); }
