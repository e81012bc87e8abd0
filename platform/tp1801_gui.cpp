// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI library's two methods as the overlay library meets them: the real
// setNextVideoChannel remembers the channel, the real window-manager thread
// counts that it ran and then idles, as the GUI's own loop would.
#include "platform/gui_stub.h"

#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> window_manager_entries{0};
std::atomic<int> channel_calls{0};
std::atomic<int> last_channel{0};
std::atomic<const void *> last_object{nullptr};
}  // namespace

int GlassVideoChnlUIManager::setNextVideoChannel(GlassVideoChannelId channel) {
    last_channel.store(static_cast<int>(channel));
    last_object.store(this);
    channel_calls.fetch_add(1);
    return 0;
}

void MMSFBWindowManagerThread::threadMain() {
    window_manager_entries.fetch_add(1);
    for (;;) usleep(100000);
}

int gui_stub_window_manager_entries() { return window_manager_entries.load(); }
int gui_stub_channel_calls() { return channel_calls.load(); }
int gui_stub_last_channel() { return last_channel.load(); }
const void *gui_stub_last_channel_object() { return last_object.load(); }
