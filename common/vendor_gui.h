// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor GUI's classes, only as far as the two methods that the overlay
// library replaces need them for their mangled names. The overlay defines
// them in front of the GUI library; the GUI stand-in in platform/ defines
// them as the GUI library itself.
#pragma once

enum GlassVideoChannelId : int {};

// _ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId
class __attribute__((visibility("default"))) GlassVideoChnlUIManager {
public:
    int setNextVideoChannel(GlassVideoChannelId channel);
};

// _ZN24MMSFBWindowManagerThread10threadMainEv
class __attribute__((visibility("default"))) MMSFBWindowManagerThread {
public:
    // The window-manager thread's body; it never returns.
    [[noreturn]] void threadMain();
};

constexpr const char *SET_NEXT_VIDEO_CHANNEL_SYMBOL =
    "_ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId";
