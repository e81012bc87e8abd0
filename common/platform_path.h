// SPDX-License-Identifier: GPL-3.0-or-later
// Every absolute path the system uses on a device goes through here. Device
// builds use the path unchanged; host builds prefix it with $VARNEL_ROOT when
// that variable is set, so that tests and the demo run in a scratch tree.
#pragma once

#include <cstddef>

// Writes the path to use for device_path into out. Returns false, leaving an
// empty string, when the result does not fit into out_size bytes.
bool platform_path(const char *device_path, char *out, size_t out_size);
