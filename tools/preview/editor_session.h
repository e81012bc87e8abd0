// SPDX-License-Identifier: GPL-3.0-or-later
// The layout editor of varnel-preview: the flight controller's element
// positions as boxes over the goggles' picture, and every change to them
// made safely: checked before it is sent (armed, CLI, OSD menu, the relay's
// reply cache, index, canvas, encoding), read back and undone when it does
// not hold, backed up before the first write, marked unsaved until the pilot
// saves, undoable. Also what the page says about the layout: cells the
// goggles' grid does not show, FakeHD's landing places and split elements,
// overlapping elements, and the layouts kept on this computer per grid.
//
// Requests go one at a time (a lock held for the whole exchange); the state
// for the page is read under a short lock of its own, so the page keeps
// drawing while a write waits for its reply.
#pragma once

#include <cstdint>
#include <string>

#include "tools/preview/preview_layout.h"
#include "tools/preview/preview_link.h"

// What the editor needs to know of the rest of the preview.
struct editor_context {
    std::string pty_path;  // the relay's pseudo-terminal (a link in the scratch root)
    int chain_generation = 0;
    bool chain_running = false;
    bool cache_serial = false;  // the relay's reply cache is on
    bool fakehd = false;
    shown_grid grid{};
    link_view link;
    std::string out_dir;  // backups and kept layouts go beside the other downloads
};

// The message that refuses editing while the relay's reply cache is on.
extern const char EDITOR_CACHE_REFUSAL[];

// Learns the elements' extents from the current screen; called often.
void editor_tick(const editor_context &context);
// The page's view of the editor, JSON.
std::string editor_state_json(const editor_context &context);
// The elements of the layout being edited, for osd-layout.json (null JSON
// text "null" before the layout was read).
std::string editor_elements_json();

// Actions; each returns {"ok": true|false, "message": ...} as JSON text.
std::string editor_read(const editor_context &context);
std::string editor_move(const editor_context &context, int index, int column, int row);
std::string editor_set_visible(const editor_context &context, int index, bool visible);
std::string editor_undo(const editor_context &context);
std::string editor_redo(const editor_context &context);
std::string editor_save(const editor_context &context);
std::string editor_restore(const editor_context &context);
std::string editor_select_layout(const editor_context &context, int layout);
std::string editor_keep_for_grid(const editor_context &context);
