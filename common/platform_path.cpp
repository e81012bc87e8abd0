// SPDX-License-Identifier: GPL-3.0-or-later
// Device paths, optionally rooted in a scratch tree on development machines.
#include "common/platform_path.h"

#include <cstdio>
#include <cstdlib>

bool platform_path(const char *device_path, char *out, size_t out_size) {
    if (out_size == 0) return false;
    if (device_path == nullptr) {
        out[0] = '\0';
        return false;
    }
    const char *root = "";
#ifndef VARNEL_DEVICE_PATHS
    const char *env = getenv("VARNEL_ROOT");
    if (env != nullptr) root = env;
#endif
    int written = snprintf(out, out_size, "%s%s", root, device_path);
    if (written < 0 || static_cast<size_t>(written) >= out_size) {
        out[0] = '\0';
        return false;
    }
    return true;
}
