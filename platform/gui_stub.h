// The GUI library stand-in (libtp1801_gui.so): the two vendor methods the
// overlay library replaces, under the vendor's mangled names, and what a test
// can read back about their calls.
#pragma once

#include <cstdint>

enum GlassVideoChannelId : int {};

// _ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId
class __attribute__((visibility("default"))) GlassVideoChnlUIManager {
public:
    // Records the channel; returns 0.
    int setNextVideoChannel(GlassVideoChannelId channel);
};

// _ZN24MMSFBWindowManagerThread10threadMainEv
class __attribute__((visibility("default"))) MMSFBWindowManagerThread {
public:
    // The GUI's window-manager work: counts its entry, then idles for ever.
    void threadMain();
};

extern "C" {
// Times the stand-in's own threadMain was entered (0 while the overlay's replaces it).
__attribute__((visibility("default"))) int gui_stub_window_manager_entries();
// Calls of the stand-in's setNextVideoChannel so far, and the last channel and object.
__attribute__((visibility("default"))) int gui_stub_channel_calls();
__attribute__((visibility("default"))) int gui_stub_last_channel();
__attribute__((visibility("default"))) const void *gui_stub_last_channel_object();
}
