// SPDX-License-Identifier: GPL-3.0-or-later
// The layout editor's state, its actions and what the page shows of them.
#include "tools/preview/editor_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/display_mode.h"
#include "common/msp.h"
#include "tools/files/tool_files.h"
#include "tools/preview/editor_extent.h"
#include "tools/preview/editor_fakehd.h"
#include "tools/preview/editor_fc.h"
#include "tools/preview/json_text.h"
#include "tools/preview/preview_frames.h"

// Runs the layout editor's actions against the flight controller and builds the JSON its page
// reads, around one global state. An action that talks to the flight controller holds the op mutex
// throughout, works on a copy of the known positions, and takes the state mutex only briefly to
// read or store; where both are held, op comes first. A change passes the refusal checks, a
// backup, the write and a read-back before it is kept and recorded for undo. The tick learns from
// drawn screens which cells the elements cover, and the state report turns that into warnings.
const char EDITOR_CACHE_REFUSAL[] =
    "Editing is off while the relay's reply cache (cache_serial) is on: through the cache a read-back was answered "
    "with a stale value, and a write was answered from the cache without ever reaching the flight controller. "
    "Start the preview with a config.json that leaves cache_serial off to place elements.";

namespace {

constexpr int SCREEN_WAIT_MS = 2000;  // a written position shows within a few of the FC's draws
// The page's median and 90th percentile cover at most this many writes; the oldest is dropped
// first.
constexpr size_t TIMINGS_KEPT = 200;

// One write that held, as whole words: undo sends before and redo sends after, so every bit comes
// back, not just the place. The layout is kept because another one may be selected by the time of
// the undo.
struct change {
    int layout, index;
    uint16_t before, after;
};

// Three times measured from the same start. to_ack_ms is taken when the send returns, with or
// without an acknowledgement.
struct move_timing {
    double to_ack_ms, to_screen_ms, to_picture_ms;  // from the drop; -1: not seen
};

// Two locks, so that the page can be answered while a slow exchange runs. Code that needs both
// takes op first; the other order could deadlock.
struct editor_state {
    std::mutex op;     // one exchange with the flight controller at a time
    std::mutex state;  // everything below
    // link and generation are used under op alone, not under state: an exchange lasts too long to
    // hold the state lock.
    editor_link link;
    int generation = -1;
    editor_fc fc;
    // Must keep the shape of fc.raw: the state report walks both with the same subscripts to find
    // unsaved positions.
    std::vector<std::vector<uint16_t>> baseline;  // as stored in the FC (read or saved)
    // Empty until the first write, which is also how restore knows that there is nothing to go
    // back to.
    std::vector<std::vector<uint16_t>> original;  // as backed up before the first write
    std::string backup_path;
    int layout = 0;  // INAV: the layout being edited
    // The newest entry is at the back of each. Undo and redo move an entry from one to the other;
    // a new change empties redo.
    std::vector<change> undo, redo;
    editor_extent_learner learner;
    std::map<int, int> widest;  // element -> the widest run seen (cells), for text cut at the right edge
    std::string message;
    bool problem = false;
    bool busy = false;
    std::string busy_what;
    int progress_done = 0, progress_total = 0;
    std::vector<move_timing> timings;
    // The draw count the tick last learnt from, so that one screen is not learnt twice.
    uint64_t last_draws = 0;
};

editor_state editor;

nlohmann::json reply(bool ok, const std::string &message) { return {{"ok", ok}, {"message", message}}; }

// Prefix, four digits and terminator take 7 of the 8 bytes: 2081 becomes "0x0821".
std::string hex(uint16_t raw) {
    char text[8];
    snprintf(text, sizeof text, "0x%04X", raw);
    return text;
}

// ArduPilot is told by its variant, before the firmware value is looked at; whatever is neither
// ArduPilot nor INAV is called Betaflight.
const char *firmware_name(const editor_fc &fc) {
    if (fc.variant == "ARDU") return "ArduPilot";
    return fc.firmware == osd_firmware::inav ? "INAV" : "Betaflight";
}

// state lock held.
void say(const std::string &message, bool problem) {
    editor.message = message;
    editor.problem = problem;
}

// An index the table does not cover gets a label such as "element 57", so a short or empty name
// table still leaves every element usable.
std::string name_of(const editor_fc &fc, int index) {
    if (index >= 0 && index < static_cast<int>(fc.table.names.size())) return fc.table.names[static_cast<size_t>(index)];
    return "element " + std::to_string(index);
}

// The anchors of the visible elements of a layout, state lock held.
std::vector<editor_anchor> anchors_of(const editor_fc &fc, int layout) {
    std::vector<editor_anchor> anchors;
    // Before the first read, or for a layout that does not exist, there are simply no anchors, so
    // callers need no check of their own.
    if (!fc.read || layout < 0 || layout >= static_cast<int>(fc.raw.size())) return anchors;
    for (int i = 0; i < fc.element_count; i++) {
        const uint16_t raw = fc.raw[static_cast<size_t>(layout)][static_cast<size_t>(i)];
        if (!osd_position_visible(fc.firmware, raw, fc.profile)) continue;
        osd_cell cell = osd_position_cell(fc.firmware, raw);
        // Hidden elements are skipped, so a place in this vector is not an element index; the
        // index travels inside the anchor.
        anchors.push_back({i, cell.column, cell.row, editor_shape_of(name_of(fc, i))});
    }
    return anchors;
}

// The layout the goggles show: the one whose visible elements' positions
// are written on the screen most. Betaflight has one.
int layout_on_screen(const editor_fc &fc, const character_map &screen) {
    // Layout 0 also stands for "not known yet".
    if (fc.layout_count <= 1 || !fc.read) return 0;
    int best = 0, best_score = -1;
    for (int layout = 0; layout < fc.layout_count; layout++) {
        int score = 0;
        for (const editor_anchor &a : anchors_of(fc, layout))
            if (a.column < CHARACTER_MAP_COLUMNS && a.row < CHARACTER_MAP_ROWS &&
                screen.cells[character_map_index(a.column, a.row)] != 0)
                score++;
        // Starting from -1, layout 0 wins when nothing matches, and the strict comparison keeps
        // the lower layout on a tie: scores 3, 5, 5 and 1 give layout 1.
        if (score > best_score) best = layout, best_score = score;
    }
    return best;
}

// Opens the relay's pseudo-terminal of the running chain; op lock held.
bool ensure_link(const editor_context &context, std::string *error) {
    // The comma form stores the reason and then returns false; other functions here use it too.
    if (!context.chain_running) return *error = "the chain is not running", false;
    // An open link is reused only within the same run of the chain. After a restart the generation
    // differs and the terminal is opened again at the current path.
    if (editor.link.fd >= 0 && editor.generation == context.chain_generation) return true;
    if (!editor_link_open(&editor.link, context.pty_path, error)) return false;
    editor.generation = context.chain_generation;
    return true;
}

// What stops any exchange now; "" when none. op lock held.
std::string refusal(const editor_context &context) {
    // Comes before the link is opened, so with the cache on nothing is sent at all.
    if (context.cache_serial) return EDITOR_CACHE_REFUSAL;
    std::string error;
    if (!ensure_link(context, &error)) return error;
    return "";
}

// Called by editor_read_all between its requests. It takes the state lock itself, so no caller of
// that function may hold it.
void read_progress(int done, int total) {
    std::lock_guard<std::mutex> guard(editor.state);
    editor.progress_done = done;
    editor.progress_total = total;
}

// Marks the editor busy for a scope; the destructor clears the mark on every return path, early
// errors included. Both ends take the state lock, so it must be created without that lock, and a
// guard taken later in the same scope is released before the destructor runs.
struct busy_mark {
    explicit busy_mark(const std::string &what) {
        std::lock_guard<std::mutex> guard(editor.state);
        editor.busy = true;
        editor.busy_what = what;
        editor.progress_done = editor.progress_total = 0;
    }
    ~busy_mark() {
        std::lock_guard<std::mutex> guard(editor.state);
        editor.busy = false;
        editor.busy_what.clear();
    }
};

// A copy of the flight controller's state, for an exchange outside the state lock.
editor_fc fc_copy() {
    // A holder of op can rely on the copy staying current: the code that changes editor.fc also
    // holds op.
    std::lock_guard<std::mutex> guard(editor.state);
    return editor.fc;
}

// Identifies and reads everything; op lock held.
bool read_everything(const editor_context &context, std::string *error) {
    // Filled apart from the shared state and stored only when complete, so a failed read leaves
    // the former layout in place.
    editor_fc fc;
    if (!editor_identify(&editor.link, context.link.variant, context.link.api_version, context.link.fc_resolution, &fc, error))
        return false;
    if (!editor_read_all(&editor.link, &fc, error, read_progress)) return false;
    std::lock_guard<std::mutex> guard(editor.state);
    // The same flight controller as before, holding what the editor knows it
    // holds. Anything else (another one, or a restart that lost the unsaved
    // writes) starts afresh: a backup of another state must never be restored here.
    const bool same = editor.fc.read && editor.fc.variant == fc.variant && editor.fc.element_count == fc.element_count &&
                      editor.fc.layout_count == fc.layout_count && editor.fc.raw == fc.raw;
    // When nothing differs, the baseline, backup and undo list survive: one moved but unsaved
    // element still counts as 1 unsaved after the layout is read again.
    editor.fc = fc;
    if (!same) {
        // Another flight controller (or the first): nothing of the last one holds.
        editor.baseline = fc.raw;
        editor.original.clear();
        // An empty path makes the next write take a new backup, of the state just read.
        editor.backup_path.clear();
        editor.undo.clear();
        editor.redo.clear();
        editor.layout = 0;
        editor.learner = editor_extent_learner{};
        editor.widest.clear();
    }
    return true;
}

// Writes the backup of every raw position before the first write; op lock held.
bool ensure_backup(const editor_context &context, std::string *error) {
    {
        std::lock_guard<std::mutex> guard(editor.state);
        // Later writes keep the first backup, so restore goes back to before the first write and
        // not merely before the latest.
        if (!editor.backup_path.empty()) return true;
    }
    editor_fc fc = fc_copy();
    nlohmann::json layouts = nlohmann::json::array();
    for (const std::vector<uint16_t> &layout : fc.raw) layouts.push_back(layout);
    nlohmann::json names = fc.table.names;
    nlohmann::json backup = {
        {"what", "OSD element positions before the first write of varnel-preview"},
        {"firmware", firmware_name(fc)},
        {"variant", fc.variant},
        {"version", fc.version.text},
        {"api", fc.api},
        {"canvas", {{"columns", fc.columns}, {"rows", fc.rows}}},
        {"elements", fc.element_count},
        {"profile", fc.profile},
        {"table", fc.table.known ? "by name" : fc.table.note},
        {"names", names},
        {"layouts", layouts},
    };
    std::string path = tool_fresh_output(context.out_dir, "osd-backup-" + fc.variant, ".json");
    std::ofstream out(path, std::ios::binary);
    out << json_text(backup, 1) << "\n";
    // Closing flushes the buffer, so the test below also catches an error that shows only when the
    // last bytes reach the disk.
    out.close();
    if (!out) return *error = "cannot write the backup " + path + ": nothing was sent to the flight controller", false;
    std::lock_guard<std::mutex> guard(editor.state);
    // Set only after the file is written. A failed backup therefore stops the write, and the next
    // write tries the backup again.
    editor.backup_path = path;
    editor.original = fc.raw;
    return true;
}

// The cells an element writes now, absolute, from what was learnt; state lock held.
editor_cells cells_of(const editor_fc &fc, int layout, int index) {
    editor_cells cells;
    // Learnt cells are offsets from the anchor: an anchor at column 10, row 2 with offsets (0,0)
    // and (1,0) gives (10,2) and (11,2). A moved element thus takes its cells along at once, and
    // one with nothing learnt gives an empty list.
    osd_cell at = osd_position_cell(fc.firmware, fc.raw[static_cast<size_t>(layout)][static_cast<size_t>(index)]);
    for (const auto &[dc, dr] : editor_extent_of(editor.learner, index)) cells.push_back({at.column + dc, at.row + dr});
    return cells;
}

// Monotonic, so a change of the system time does not disturb a wait. The results are compared with
// the relay's draw times and the frames' push times, which must come from the same clock.
int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Waits for the goggles' picture to show element index at column, row:
// first the flight controller's screen (as the relay read it), then the
// first frame the goggles pushed after that. Fills the timing from drop_ns.
void wait_for_screen(int index, int layout, int column, int row, int64_t drop_ns, int64_t ack_ns) {
    move_timing timing{static_cast<double>(ack_ns - drop_ns) / 1e6, -1, -1};
    // The new word is already stored when this runs, so the anchors include the element at its new
    // place.
    editor_fc fc = fc_copy();
    std::vector<editor_anchor> anchors = anchors_of(fc, layout);
    const uint64_t draws_before = link_snapshot().draw_screens;
    const int64_t end = now_ns() + static_cast<int64_t>(SCREEN_WAIT_MS) * 1000000;
    int64_t drawn_ns = 0;
    while (now_ns() < end) {
        link_view link = link_snapshot();
        // Asks for a draw that is both new since the count was taken and no older than the
        // acknowledgement; an earlier screen may still show the old place.
        if (link.draw_screens != draws_before && link.last_draw_ns >= ack_ns) {
            // The result runs parallel to anchors. The element counts as shown only when the
            // target cell is attributed to it, so another element's character in that cell does
            // not end the wait.
            std::vector<editor_cells> owned = editor_attribute(link.screen, anchors, fc.columns, fc.rows);
            for (size_t k = 0; k < anchors.size(); k++)
                if (anchors[k].index == index &&
                    std::find(owned[k].begin(), owned[k].end(), std::make_pair(column, row)) != owned[k].end())
                    drawn_ns = link.last_draw_ns;
            if (drawn_ns != 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (drawn_ns != 0) {
        timing.to_screen_ms = static_cast<double>(drawn_ns - drop_ns) / 1e6;
        // The picture gets 500 ms beyond the screen's deadline, so both waits together last about
        // 2.5 s at most. The caller holds op all that time, and the next action waits.
        while (now_ns() < end + 500000000LL) {
            int64_t pushed = 0;
            for (int64_t t : frames_push_times())
                if (t >= drawn_ns) {
                    pushed = t;
                    break;
                }
            if (pushed != 0) {
                timing.to_picture_ms = static_cast<double>(pushed - drop_ns) / 1e6;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::lock_guard<std::mutex> guard(editor.state);
    // Stored even when a stage was not seen; that stage keeps its -1.
    editor.timings.push_back(timing);
    if (editor.timings.size() > TIMINGS_KEPT) editor.timings.erase(editor.timings.begin());
}

// One position word written, read back and kept or undone. The caller holds
// the op lock and has read the flags. *message says what happened.
bool write_word(const editor_context &context, int layout, int index, uint16_t word, int64_t drop_ns, std::string *message) {
    editor_fc fc = fc_copy();
    const uint16_t before = fc.raw[static_cast<size_t>(layout)][static_cast<size_t>(index)];
    const std::string name = name_of(fc, index);
    // The place is decoded from the word itself, so undo and restore, which bring a word and no
    // column or row, pass the same check as a move.
    osd_cell to = osd_position_cell(fc.firmware, word);
    std::string why = editor_check_place(fc, layout, index, to.column, to.row);
    if (!why.empty()) return *message = name + " not moved: " + why, false;
    // Must stay ahead of the send: once a word is written, the state before it can no longer be
    // read for the backup.
    if (!ensure_backup(context, message)) return false;
    std::string error;
    // A lost acknowledgement (the relay passes no error replies either) is
    // settled by the read-back.
    editor_send_position(&editor.link, fc, layout, index, word, &error);
    // Taken after the send has returned, so it includes any repeated attempts.
    const int64_t ack_ns = now_ns();
    uint16_t read = 0;
    std::string read_error;
    if (!editor_read_one(&editor.link, fc, layout, index, &read, &read_error))
        return *message = name + ": the write was sent (" + (error.empty() ? "acknowledged" : error) +
                          ") but could not be read back: " + read_error + ". Read the layout again before going on.",
               false;
    if (read != word) {
        std::string undo_error, undone = "undone";
        uint16_t after_undo = 0;
        // If the old word is read back, the write changed nothing and there is nothing to send.
        // For any other value the old word is written again, and only reading it back counts as
        // undone.
        if (read != before) {
            editor_send_position(&editor.link, fc, layout, index, before, &undo_error);
            if (!editor_read_one(&editor.link, fc, layout, index, &after_undo, &undo_error) || after_undo != before)
                undone = "NOT undone (" + (undo_error.empty() ? "reads " + hex(after_undo) : undo_error) + "): read the layout again";
        }
        std::lock_guard<std::mutex> guard(editor.state);
        if (undone == "undone") editor.fc.raw[static_cast<size_t>(layout)][static_cast<size_t>(index)] = before;
        return *message = name + ": wrote " + hex(word) + " but the flight controller reads back " + hex(read) +
                          (error.empty() ? "" : " (" + error + ")") + "; the write was " + undone + ".",
               false;
    }
    {
        std::lock_guard<std::mutex> guard(editor.state);
        // Has to precede the wait below, which builds its anchors from a fresh copy of this state.
        editor.fc.raw[static_cast<size_t>(layout)][static_cast<size_t>(index)] = word;
    }
    // Watched on the screen only where it draws something, and is on screen.
    bool draws = false;
    {
        std::lock_guard<std::mutex> guard(editor.state);
        draws = !editor_extent_of(editor.learner, index).empty();
    }
    // A hidden element, or one with no learnt cells, could not be recognised on the screen, and
    // the wait would only run out its 2000 ms.
    const bool shows = osd_position_visible(fc.firmware, word, fc.profile) && draws;
    // A drop_ns of 0 means that the write is not timed; visibility changes and restores pass it.
    if (drop_ns != 0 && shows) wait_for_screen(index, layout, to.column, to.row, drop_ns, ack_ns);
    *message = name + " at column " + std::to_string(to.column) + ", row " + std::to_string(to.row) + " (" + hex(word) +
               ", read back)";
    return true;
}

// Reads the flags before a write; "" when writing may go on.
std::string flags_refusal(const editor_fc &fc) {
    osd_fc_flags flags;
    std::string error;
    // Flags that cannot be read count as a refusal, since an armed flight controller could not be
    // ruled out.
    if (!editor_read_flags(&editor.link, fc, &flags, &error)) return "Nothing written: " + error + ".";
    if (flags.armed) return "Nothing written: the flight controller is armed. Disarm it to place elements.";
    if (flags.cli) return "Nothing written: the flight controller's CLI is open. Leave the CLI (exit, or close the configurator) first.";
    if (flags.menu) return "Nothing written: an OSD menu is open on the flight controller. Leave the menu first.";
    return "";
}

// The checks every write starts with; "" when it may go on. op lock held.
std::string write_refusal(const editor_context &context) {
    // The flags come last because they cost a request: they are asked for only with an open link,
    // a layout that has been read and a flight controller that takes writes.
    std::string why = refusal(context);
    if (!why.empty()) return why;
    editor_fc fc = fc_copy();
    if (!fc.read) return "Read the layout first.";
    if (fc.read_only) return fc.read_only_reason;
    return flags_refusal(fc);
}

// Stores the message for the page and returns the same text as the action's answer. It takes the
// state lock, so code that already holds it calls say and builds the reply itself.
std::string done(bool ok, const std::string &message) {
    {
        std::lock_guard<std::mutex> guard(editor.state);
        say(message, !ok);
    }
    return json_text(reply(ok, message));
}

// Column and row only; every other bit stays. The place was checked before.
uint16_t moved(const editor_fc &fc, uint16_t raw, int column, int row) { return osd_position_moved(fc.firmware, raw, column, row); }

// The unnamed last parameter only gives this the same signature as moved, so that change_word can
// take either.
uint16_t shown(const editor_fc &fc, uint16_t raw, int visible, int) {
    return osd_position_with_visible(fc.firmware, raw, fc.profile, visible != 0);
}

// Writes a changed word as the pilot asked; records it for undo.
std::string change_word(const editor_context &context, int index, uint16_t (*change_fn)(const editor_fc &, uint16_t, int, int),
                        int a, int b, int64_t drop_ns) {
    // Held to the end, the wait for the screen included, so the word taken as before cannot be
    // changed by another action in between.
    std::unique_lock<std::mutex> op(editor.op);
    std::string why = write_refusal(context);
    if (!why.empty()) return done(false, why);
    editor_fc fc = fc_copy();
    int layout;
    {
        std::lock_guard<std::mutex> guard(editor.state);
        // Read once: selecting another layout while the write runs does not redirect it.
        layout = editor.layout;
    }
    // The index comes from the caller and is used as a subscript below, so it is checked first.
    if (index < 0 || index >= fc.element_count) return done(false, "element " + std::to_string(index) + " does not exist");
    // The function pointer tells a move from a visibility change, whose a and b are not a column
    // and a row.
    if (change_fn == moved) {
        // Checked as given, before any word is made of it.
        why = editor_check_place(fc, layout, index, a, b);
        if (!why.empty()) return done(false, name_of(fc, index) + " not moved: " + why);
    }
    const uint16_t before = fc.raw[static_cast<size_t>(layout)][static_cast<size_t>(index)];
    const uint16_t word = change_fn(fc, before, a, b);
    // Dropping an element where it already is causes no write, no backup and no undo entry.
    if (word == before) return done(true, name_of(fc, index) + " is already there");
    std::string message;
    bool ok = write_word(context, layout, index, word, drop_ns, &message);
    if (ok) {
        std::lock_guard<std::mutex> guard(editor.state);
        // Only a write that held is recorded. The redo entries go because they followed from a
        // state that this change has replaced.
        editor.undo.push_back({layout, index, before, word});
        editor.redo.clear();
    }
    return done(ok, message);
}

// Writes the words of a layout that differ from target, then reads all back.
bool write_all(const editor_context &context, const std::vector<std::vector<uint16_t>> &target, int *written,
               std::string *message) {
    // One copy serves the whole loop: each position is visited once, so words written on the way
    // are not compared again.
    editor_fc fc = fc_copy();
    *written = 0;
    for (size_t layout = 0; layout < target.size() && layout < fc.raw.size(); layout++)
        for (size_t i = 0; i < target[layout].size() && i < fc.raw[layout].size(); i++) {
            // With 100 positions of which 3 differ, only 3 are written.
            if (target[layout][i] == fc.raw[layout][i]) continue;
            // Asked again before each word, because the flight controller can be armed or a menu
            // opened while a long restore runs.
            std::string why = flags_refusal(fc);
            if (!why.empty()) return *message = why + " (" + std::to_string(*written) + " written before)", false;
            if (!write_word(context, static_cast<int>(layout), static_cast<int>(i), target[layout][i], 0, message)) return false;
            ++*written;
        }
    return true;
}

}  // namespace

void editor_tick(const editor_context &context) {
    std::lock_guard<std::mutex> guard(editor.state);
    // Without a new draw there is nothing to learn, and before the layout is read there are no
    // positions to match the screen against.
    if (!editor.fc.read || !context.link.has_screen || context.link.draw_screens == editor.last_draws) return;
    editor.last_draws = context.link.draw_screens;
    // Learns against the layout that the screen matches, not the one being edited; otherwise
    // characters would be credited to elements that are not drawn there.
    const int layout = layout_on_screen(editor.fc, context.link.screen);
    std::vector<editor_anchor> anchors = anchors_of(editor.fc, layout);
    editor_extent_learn(&editor.learner, context.link.screen, anchors, editor.fc.columns, editor.fc.rows,
                        context.link.last_draw_ns / 1000000);
    for (const editor_anchor &a : anchors) {
        if (a.shape != editor_shape::text) continue;  // the horizon's box spreads both ways
        int width = 0;
        // dc counts from 0 at the anchor, so the width is one more: offsets 0 to 4 make 5 cells.
        for (const auto &[dc, dr] : editor_extent_of(editor.learner, a.index)) width = std::max(width, dc + 1);
        int &widest = editor.widest[a.index];
        // Only grows: a text that shrinks from 6 cells to 4 keeps 6, so the warning about the
        // right edge does not come and go with the value shown.
        widest = std::max(widest, width);
    }
}

std::string editor_read(const editor_context &context) {
    std::unique_lock<std::mutex> op(editor.op);
    std::string why = refusal(context);
    if (!why.empty()) return done(false, why);
    // Set after the refusal check, so a request that is turned down never shows as busy.
    busy_mark busy("reading the layout");
    std::string error;
    if (!read_everything(context, &error)) return done(false, "Cannot read the layout: " + error);
    editor_fc fc = fc_copy();
    std::string text = "Read " + std::to_string(fc.element_count) + " positions" +
                       (fc.layout_count > 1 ? " in each of " + std::to_string(fc.layout_count) + " layouts" : std::string()) +
                       " from " + firmware_name(fc) + " " + fc.version.text + ".";
    if (!fc.table.note.empty()) text += " " + fc.table.note;
    if (fc.read_only) text += " " + fc.read_only_reason;
    return done(true, text);
}

std::string editor_move(const editor_context &context, int index, int column, int row) {
    // The clock is read here, before the op lock is taken, so the timing includes waiting for
    // another action and the checks before the write.
    return change_word(context, index, moved, column, row, now_ns());
}

std::string editor_set_visible(const editor_context &context, int index, bool visible) {
    // The last 0 is the drop time: showing or hiding is not timed. The one before it is the
    // parameter that shown ignores.
    return change_word(context, index, shown, visible ? 1 : 0, 0, 0);
}

std::string editor_undo(const editor_context &context) {
    std::unique_lock<std::mutex> op(editor.op);
    std::string why = write_refusal(context);
    if (!why.empty()) return done(false, why);
    change last;
    {
        std::lock_guard<std::mutex> guard(editor.state);
        // Answered under the state lock, so not through done, which would lock again; the page's
        // message stays as it was.
        if (editor.undo.empty()) return json_text(reply(false, "nothing to undo"));
        // Copied and not yet removed: if the write fails, the entry stays and the undo can be
        // tried again.
        last = editor.undo.back();
    }
    std::string message;
    // Goes to the layout the change was made in, which need not be the selected one.
    if (!write_word(context, last.layout, last.index, last.before, now_ns(), &message)) return done(false, "Undo failed: " + message);
    std::lock_guard<std::mutex> guard(editor.state);
    // The back is still the entry copied above, because op has been held since and only its
    // holders change the list.
    editor.undo.pop_back();
    editor.redo.push_back(last);
    say("Undone: " + message, false);
    return json_text(reply(true, editor.message));
}

std::string editor_redo(const editor_context &context) {
    std::unique_lock<std::mutex> op(editor.op);
    std::string why = write_refusal(context);
    if (!why.empty()) return done(false, why);
    change next;
    {
        std::lock_guard<std::mutex> guard(editor.state);
        if (editor.redo.empty()) return json_text(reply(false, "nothing to redo"));
        // Mirrors editor_undo: the entry is copied, its after word is written, and only a write
        // that held moves it back to undo.
        next = editor.redo.back();
    }
    std::string message;
    if (!write_word(context, next.layout, next.index, next.after, now_ns(), &message)) return done(false, "Redo failed: " + message);
    std::lock_guard<std::mutex> guard(editor.state);
    editor.redo.pop_back();
    editor.undo.push_back(next);
    say("Redone: " + message, false);
    return json_text(reply(true, editor.message));
}

std::string editor_save(const editor_context &context) {
    std::unique_lock<std::mutex> op(editor.op);
    std::string why = write_refusal(context);
    if (!why.empty()) return done(false, why);
    busy_mark busy("saving");
    std::string error;
    // Taken before the save as the yardstick for the read-back below.
    editor_fc expected = fc_copy();
    if (!editor_send_save(&editor.link, &error))
        return done(false, "MSP_EEPROM_WRITE got no acknowledgement (" + error + "); nothing is known to be saved.");
    // Every position read back: what is stored now is what the page shows.
    editor_fc check = expected;
    if (!editor_read_all(&editor.link, &check, &error, read_progress))
        return done(false, "Saved, but the positions could not be read back: " + error);
    std::vector<std::string> differ;
    for (size_t layout = 0; layout < check.raw.size(); layout++)
        for (size_t i = 0; i < check.raw[layout].size(); i++)
            if (check.raw[layout][i] != expected.raw[layout][i])
                differ.push_back(name_of(expected, static_cast<int>(i)) + " reads " + hex(check.raw[layout][i]) + ", not " +
                                 hex(expected.raw[layout][i]));
    std::lock_guard<std::mutex> guard(editor.state);
    editor.fc.raw = check.raw;
    // What was read back becomes both the current state and the baseline, even where it differs
    // from what was expected, so the unsaved count drops to 0. Undo and redo stay, and an undo
    // after a save makes an unsaved change again.
    editor.baseline = check.raw;
    if (!differ.empty()) {
        say("Saved, but " + std::to_string(differ.size()) + " position(s) read back otherwise: " + differ.front() +
                (differ.size() > 1 ? ", ..." : "") + ". The page now shows what the flight controller holds.",
            true);
        return json_text(reply(false, editor.message));
    }
    say("Saved to the flight controller and read back: every position holds.", false);
    return json_text(reply(true, editor.message));
}

std::string editor_restore(const editor_context &context) {
    std::unique_lock<std::mutex> op(editor.op);
    std::string why = write_refusal(context);
    if (!why.empty()) return done(false, why);
    std::vector<std::vector<uint16_t>> original;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(editor.state);
        original = editor.original;
        path = editor.backup_path;
    }
    if (original.empty()) return done(false, "Nothing to restore: no position has been written yet.");
    busy_mark busy("restoring");
    int written = 0;
    std::string message;
    // Each word goes through write_word with its own read-back. The first failure stops the
    // restore, and the words written before it stay restored.
    if (!write_all(context, original, &written, &message)) return done(false, "Restore stopped: " + message);
    editor_fc check = fc_copy();
    std::string error;
    if (!editor_read_all(&editor.link, &check, &error, read_progress))
        return done(false, "Restored " + std::to_string(written) + " positions, but the read-back failed: " + error);
    // Compares every position of every layout, also those that needed no write.
    if (check.raw != original) return done(false, "Restored " + std::to_string(written) + " positions, but the read-back differs from " + path);
    {
        std::lock_guard<std::mutex> guard(editor.state);
        editor.fc.raw = check.raw;
        // The recorded changes no longer describe steps from the present state. The baseline is
        // left alone, so restored words that differ from the stored ones count as unsaved.
        editor.undo.clear();
        editor.redo.clear();
    }
    return done(true, "Restored every position of " + path + " (" + std::to_string(written) +
                          " written, all read back). Not saved yet: \"Save to flight controller\" stores them.");
}

std::string editor_select_layout(const editor_context &, int layout) {
    // Sends nothing, so the state lock is enough and the layout can be switched while an exchange
    // runs.
    std::lock_guard<std::mutex> guard(editor.state);
    if (!editor.fc.read) return json_text(reply(false, "Read the layout first."));
    if (layout < 0 || layout >= editor.fc.layout_count)
        return json_text(reply(false, "layout " + std::to_string(layout) + " does not exist"));
    editor.layout = layout;
    say(layout == 0 ? "Editing layout 0." :
                      "Editing layout " + std::to_string(layout) + ": INAV shows a layout written that is not the one on screen for 10 s, then goes back.",
        false);
    return json_text(reply(true, editor.message));
}

namespace {

// Gives text such as "60 x 22". It is a key in the kept file, so another format would no longer
// find entries already there.
std::string grid_key(const editor_fc &fc) { return std::to_string(fc.columns) + " x " + std::to_string(fc.rows); }

std::string kept_path(const editor_context &context) { return context.out_dir + "/osd-grid-layouts.json"; }

nlohmann::json read_kept(const editor_context &context) {
    std::ifstream in(kept_path(context));
    // With exceptions off, a missing or damaged file yields a value that is not an object, and the
    // result is then an empty object.
    nlohmann::json kept = nlohmann::json::parse(in, nullptr, false);
    return kept.is_object() ? kept : nlohmann::json::object();
}

}  // namespace

std::string editor_keep_for_grid(const editor_context &context) {
    std::lock_guard<std::mutex> guard(editor.state);
    // A reference and not a copy, so the state lock has to be held for as long as fc is used.
    const editor_fc &fc = editor.fc;
    if (!fc.read) return json_text(reply(false, "Read the layout first."));
    if (!fc.table.known) return json_text(reply(false, "Layouts are kept by element name: this version's names are not known."));
    nlohmann::json elements = nlohmann::json::object();
    for (int i = 0; i < fc.element_count; i++) {
        const uint16_t raw = fc.raw[static_cast<size_t>(editor.layout)][static_cast<size_t>(i)];
        osd_cell cell = osd_position_cell(fc.firmware, raw);
        // Stored as an array of column, row and visibility, for example [12, 3, true], under the
        // element's name and not its index.
        elements[name_of(fc, i)] = {cell.column, cell.row, osd_position_visible(fc.firmware, raw, fc.profile)};
    }
    nlohmann::json kept = read_kept(context);
    // Replaces the entry of this variant and grid only; the others read from the file are written
    // back.
    kept[fc.variant][grid_key(fc)] = elements;
    // Written beside the real file and renamed over it only on success, so a failed write leaves
    // the former file whole.
    std::string path = kept_path(context), temporary = path + ".tmp";
    std::ofstream out(temporary, std::ios::binary);
    out << json_text(kept, 1) << "\n";
    out.close();
    if (!out || rename(temporary.c_str(), path.c_str()) != 0) return json_text(reply(false, "cannot write " + path));
    say("Kept this layout for the " + grid_key(fc) + " grid in " + path + ".", false);
    return json_text(reply(true, editor.message));
}

std::string editor_elements_json() {
    std::lock_guard<std::mutex> guard(editor.state);
    const editor_fc &fc = editor.fc;
    // JSON null and not an empty list, so that "not read yet" can be told from "no elements".
    if (!fc.read) return "null";
    nlohmann::json elements = nlohmann::json::array();
    for (int i = 0; i < fc.element_count; i++) {
        const uint16_t raw = fc.raw[static_cast<size_t>(editor.layout)][static_cast<size_t>(i)];
        osd_cell cell = osd_position_cell(fc.firmware, raw);
        // The list of earlier names may be shorter than the element count; an index beyond it gets
        // an empty text.
        const std::string earlier = i < static_cast<int>(fc.table.earlier.size()) ? fc.table.earlier[static_cast<size_t>(i)] : "";
        elements.push_back({{"index", i}, {"name", name_of(fc, i)}, {"earlier", earlier}, {"column", cell.column}, {"row", cell.row},
                            {"visible", osd_position_visible(fc.firmware, raw, fc.profile)}, {"raw", raw}});
    }
    nlohmann::json all = {{"firmware", firmware_name(fc)}, {"variant", fc.variant}, {"version", fc.version.text},
                          {"api", fc.api}, {"canvas", {{"columns", fc.columns}, {"rows", fc.rows}}},
                          {"layout", editor.layout}, {"names_known", fc.table.known}, {"elements", elements}};
    return json_text(all);
}

namespace {

std::string text_of(const character_map &screen, const editor_cells &cells) {
    // Keeps the order of the cells given, so the text reads properly only if they run left to
    // right. Cells outside the character map are left out.
    std::vector<uint16_t> codes;
    for (const auto &[c, r] : cells)
        if (c >= 0 && r >= 0 && c < CHARACTER_MAP_COLUMNS && r < CHARACTER_MAP_ROWS) codes.push_back(screen.cells[character_map_index(c, r)]);
    return layout_ascii(codes);
}

// The shown grid's columns and rows in the flight controller's cells.
std::pair<int, int> shown_size(const shown_grid &grid) {
    // FakeHD takes cells of the SD canvas and spreads them, so the limit for an element is the SD
    // size and not that of the grid displayed.
    if (grid.fakehd) return {MSP_DP_SD_COLUMNS, MSP_DP_SD_ROWS};
    return {grid.geometry.columns, grid.geometry.rows};
}

// What the page warns about the element: cells not shown, text cut, FakeHD splits. state lock held.
void element_warnings(const editor_context &context, const editor_fc &fc, int index, const editor_cells &cells,
                      nlohmann::json *warnings, nlohmann::json *element) {
    const std::string name = name_of(fc, index);
    const auto [columns, rows] = shown_size(context.grid);
    std::set<int> hidden_rows, hidden_columns;
    for (const auto &[c, r] : cells) {
        // A cell beyond both edges counts as a hidden row only, so it does not ask for two moves
        // at once.
        if (r >= rows) hidden_rows.insert(r);
        else if (c >= columns) hidden_columns.insert(c);
    }
    bool outside = !hidden_rows.empty() || !hidden_columns.empty();
    if (!hidden_rows.empty()) {
        // The sets are sorted: the first row is the topmost hidden one, and the last column, used
        // further down, the rightmost.
        const int row = *hidden_rows.begin();
        std::string what = context.grid.geometry.columns == SD_MODE_GEOMETRY.columns && !context.grid.fakehd && row == 15
                               ? "row 15 (the 16th), which the SD grid does not show"
                               : "row " + std::to_string(row) + ", below the " + context.grid.name + " grid";
        warnings->push_back({{"kind", "outside"}, {"index", index},
                             {"text", name + " \"" + text_of(context.link.screen, cells) + "\" is on " + what + ": move it up"}});
    }
    if (!hidden_columns.empty())
        warnings->push_back({{"kind", "outside"}, {"index", index},
                             {"text", name + " reaches column " + std::to_string(*hidden_columns.rbegin()) + ", past the " +
                                          context.grid.name + " grid's right edge (" + std::to_string(columns) +
                                          " columns): move it left"}});
    osd_cell at = osd_position_cell(fc.firmware, fc.raw[static_cast<size_t>(editor.layout)][static_cast<size_t>(index)]);
    auto widest = editor.widest.find(index);
    // Uses the widest run seen, since a text that is cut shows only what is left of it. On 30
    // columns, 6 cells starting at column 24 end at 30 and fit; starting at 25 they reach 31 and
    // give the warning.
    if (widest != editor.widest.end() && at.column + widest->second > fc.columns) {
        outside = true;
        warnings->push_back({{"kind", "cut"}, {"index", index},
                             {"text", name + " is " + std::to_string(widest->second) + " cells wide and starts at column " +
                                          std::to_string(at.column) + ": the flight controller cuts it at its " +
                                          std::to_string(fc.columns) + "-column canvas' right edge"}});
    }
    (*element)["outside"] = outside;
    // Everything below applies only while FakeHD is both in use and the grid shown.
    if (!context.fakehd || !context.grid.fakehd) return;
    nlohmann::json landing = nlohmann::json::array();
    for (const auto &[c, r] : cells) {
        auto [hc, hr] = editor_fakehd_cell(c, r);
        landing.push_back({hc, hr});
    }
    (*element)["hd"] = landing;
    for (const editor_fakehd_split &split : editor_fakehd_splits(cells)) {
        editor_cells row_cells;
        for (const auto &[c, r] : cells)
            if (r == split.row) row_cells.push_back({c, r});
        // Pairs sort by column first, which puts the quoted text in reading order.
        std::sort(row_cells.begin(), row_cells.end());
        // The sign gives the direction: -3 reads "move it left by 3". When no shift is found, the
        // advice is to shorten the text or change the row's letter.
        int shift = 0;
        std::string advice =
            !editor_fakehd_shift(split.row, split.first_column, split.last_column, &shift)
                ? "it is wider than any of FakeHD's blocks on this row: shorten it, or choose another fakehd_rows letter for the row"
                : "move it " + std::string(shift < 0 ? "left" : "right") + " by " + std::to_string(shift < 0 ? -shift : shift);
        warnings->push_back({{"kind", "fakehd"}, {"index", index},
                             {"text", name + " on row " + std::to_string(split.row) + ", columns " + std::to_string(split.first_column) +
                                          "-" + std::to_string(split.last_column) + " \"" + text_of(context.link.screen, row_cells) +
                                          "\" crosses FakeHD's block boundary after column " + std::to_string(split.cut_after) +
                                          " and shows split in two: " + advice}});
    }
}

}  // namespace

std::string editor_state_json(const editor_context &context) {
    // Held throughout because fc is a reference. op is not taken, so the page gets its progress
    // figures while a read, save or restore is running.
    std::lock_guard<std::mutex> guard(editor.state);
    const editor_fc &fc = editor.fc;
    nlohmann::json state = {
        {"refused", context.cache_serial ? EDITOR_CACHE_REFUSAL : ""},
        {"message", editor.message},
        {"problem", editor.problem},
        {"busy", editor.busy},
        {"busy_what", editor.busy_what},
        {"progress", {{"done", editor.progress_done}, {"total", editor.progress_total}}},
        {"read", fc.read},
    };
    // Before the first read the page gets only the status fields above; nothing below has
    // positions to work on.
    if (!fc.read) return json_text(state);
    const int shown_layout = layout_on_screen(fc, context.link.screen);
    state["fc"] = {{"variant", fc.variant},      {"firmware", firmware_name(fc)},  {"version", fc.version.text},
                   {"api", fc.api},              {"elements", fc.element_count},   {"names_known", fc.table.known},
                   {"table_note", fc.table.note}, {"layouts", fc.layout_count},     {"layout", editor.layout},
                   {"layout_on_screen", shown_layout}, {"profile", fc.profile},    {"profiles", fc.profile_count},
                   {"columns", fc.columns},      {"rows", fc.rows},                {"canvas_source", fc.canvas_source},
                   {"read_only", fc.read_only},  {"read_only_reason", fc.read_only_reason}};
    nlohmann::json elements = nlohmann::json::array(), hidden = nlohmann::json::array(), warnings = nlohmann::json::array();
    // Maps a cell to the elements that write it, from which the overlaps are found.
    std::map<std::pair<int, int>, std::vector<int>> owners;
    const bool on_screen = shown_layout == editor.layout;
    for (int i = 0; i < fc.element_count; i++) {
        const uint16_t raw = fc.raw[static_cast<size_t>(editor.layout)][static_cast<size_t>(i)];
        osd_cell cell = osd_position_cell(fc.firmware, raw);
        const std::string name = name_of(fc, i);
        if (!osd_position_visible(fc.firmware, raw, fc.profile)) {
            hidden.push_back({{"index", i}, {"name", name}});
            continue;
        }
        // Learnt cells are used only when the edited layout is the one on screen; for another
        // layout the list stays empty.
        editor_cells cells = on_screen ? cells_of(fc, editor.layout, i) : editor_cells{};
        nlohmann::json element = {{"index", i}, {"name", name}, {"raw", raw}, {"column", cell.column}, {"row", cell.row},
                                  {"cells", cells}, {"unsaved", raw != editor.baseline[static_cast<size_t>(editor.layout)][static_cast<size_t>(i)]}};
        // With no known cells the anchor stands in for them, so an element placed outside the grid
        // is still warned about.
        element_warnings(context, fc, i, cells.empty() ? editor_cells{{cell.column, cell.row}} : cells, &warnings, &element);
        for (const auto &c : cells) owners[c].push_back(i);
        elements.push_back(element);
    }
    // A set of index pairs, so two elements that share five cells give one warning. Elements were
    // added in rising order, so a pair appears in one order only.
    std::set<std::pair<int, int>> overlapping;
    for (const auto &[where, who] : owners)
        for (size_t a = 0; a < who.size(); a++)
            for (size_t b = a + 1; b < who.size(); b++) overlapping.insert({who[a], who[b]});
    for (const auto &[a, b] : overlapping)
        warnings.push_back({{"kind", "overlap"}, {"index", a}, {"text", name_of(fc, a) + " and " + name_of(fc, b) + " overlap"}});
    int unsaved = 0;
    // Counts over all layouts, not just the selected one, because a save stores them all.
    for (size_t layout = 0; layout < fc.raw.size(); layout++)
        for (size_t i = 0; i < fc.raw[layout].size(); i++) unsaved += fc.raw[layout][i] != editor.baseline[layout][i];
    // Writes whose picture was not seen are left out, so the sample count can be lower than the
    // number of timings kept.
    std::vector<double> picture;
    for (const move_timing &t : editor.timings)
        if (t.to_picture_ms >= 0) picture.push_back(t.to_picture_ms);
    std::sort(picture.begin(), picture.end());
    // Nearest rank on the sorted times: with 5 samples, 0.5 gives ceil(2.5) = 3, the third
    // smallest, and 0.9 gives ceil(4.5) = 5, the largest. An empty list gives 0.
    auto rank = [&](double q) { return picture.empty() ? 0.0 : picture[static_cast<size_t>(std::ceil(q * picture.size())) - 1]; };
    nlohmann::json last = nullptr;
    if (!editor.timings.empty())
        last = {{"ack_ms", editor.timings.back().to_ack_ms}, {"screen_ms", editor.timings.back().to_screen_ms},
                {"picture_ms", editor.timings.back().to_picture_ms}};
    std::string save_note;
    if (fc.firmware == osd_firmware::betaflight && !fc.read_only)
        save_note = "A Betaflight save also stores everything else changed in its RAM, the relay's " +
                    std::to_string(fc.columns) + " x " + std::to_string(fc.rows) +
                    " canvas included. At start-up Betaflight clamps every position into its canvas: a layout made for "
                    "60 x 22 is cut for good when it later starts in SD (30 x 16).";
    else if (fc.firmware == osd_firmware::inav)
        save_note = "INAV shows layout " + std::to_string(shown_layout) + " now (as the screen matches it); you edit layout " +
                    std::to_string(editor.layout) + "." +
                    (editor.layout != shown_layout ? " A write to it shows it for 10 s, then the goggles go back." : "");
    state["elements"] = elements;
    state["hidden"] = hidden;
    state["warnings"] = warnings;
    state["unsaved"] = unsaved;
    state["backup"] = editor.backup_path;
    // The same condition that editor_restore checks before it writes.
    state["can_restore"] = !editor.original.empty();
    state["undo"] = editor.undo.size();
    state["redo"] = editor.redo.size();
    state["save_note"] = save_note;
    state["on_screen"] = on_screen;
    state["moves"] = {{"samples", picture.size()}, {"median_ms", rank(0.5)}, {"p90_ms", rank(0.9)}, {"last", last}};
    nlohmann::json kept = read_kept(context);
    // Only this variant's layouts are sent, keyed by grid; grid_key tells the page which of them
    // fits the present canvas.
    state["kept"] = kept.contains(fc.variant) ? kept[fc.variant] : nlohmann::json::object();
    state["grid_key"] = grid_key(fc);
    if (context.fakehd && context.grid.fakehd) {
        nlohmann::json landing = nlohmann::json::array();
        // Rows on the outside, columns inside, so the place in the list is the cell number: row 2,
        // column 5 is entry 65.
        for (int r = 0; r < MSP_DP_SD_ROWS; r++)
            for (int c = 0; c < MSP_DP_SD_COLUMNS; c++) {
                auto [hc, hr] = editor_fakehd_cell(c, r);
                landing.push_back({hc, hr});
            }
        state["fakehd_landing"] = landing;  // SD cell r * 30 + c
    }
    return json_text(state);
}
