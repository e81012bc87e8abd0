// SPDX-License-Identifier: GPL-3.0-or-later
// Tells the two goggles models apart, and starts or stops the vendor's goggles
// service, through system properties.
#pragma once

#include "common/export.h"

VARNEL_EXPORT int vendor_goggles_are_v2();
VARNEL_EXPORT int vendor_stop_goggles(int flag);
VARNEL_EXPORT int vendor_start_goggles(int flag);
