// SPDX-License-Identifier: GPL-3.0-or-later
// The picture behind the OSD in the stand-in's PNGs, in place of live video: a
// sky gradient over a chequered field, so that both opaque and half-transparent
// OSD pixels are easy to tell apart from it.
#include "platform/hal_stub.h"

extern "C" __attribute__((visibility("default"))) void hal_stub_test_picture_pixel(int x, int y, uint8_t rgb[3]) {
    constexpr int HORIZON = 405;
    constexpr int TILE = 90;
    if (y < HORIZON) {
        rgb[0] = static_cast<uint8_t>(60 + y * 120 / HORIZON);
        rgb[1] = static_cast<uint8_t>(110 + y * 110 / HORIZON);
        rgb[2] = static_cast<uint8_t>(230 - y * 20 / HORIZON);
        return;
    }
    bool light = ((x / TILE) + ((y - HORIZON) / TILE)) % 2 == 0;
    rgb[0] = light ? 96 : 64;
    rgb[1] = light ? 160 : 120;
    rgb[2] = light ? 72 : 48;
}
