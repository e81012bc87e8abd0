// SPDX-License-Identifier: GPL-3.0-or-later
// Toast queue and tick. Everything runs on the OSD loop's thread.
#include "toast.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/config.h"
#include "../common/config_report.h"
#include "../common/monotonic.h"
#include "character_maps.h"

int toast_enabled = 1;
toast_node *bottomStackPointer = nullptr;
toast_node *topStackPointer = nullptr;
timespec toast_now = {};
timespec lasttoastremoval = {};

namespace {

constexpr int64_t TOAST_TICK_NS = 500000000LL;
constexpr int64_t TOAST_MIN_SHOWN_NS = 3000000000LL;
constexpr int64_t TOAST_REMOVAL_GAP_NS = 1000000000LL;
constexpr int TOAST_ROWS[4] = {8, 7, 6, 5};
constexpr int TOAST_WIDTH = 20;

struct toast_module {
    timespec (*clock)();
    timespec last_tick;
    int queued;
};
constinit toast_module toasts{nullptr, {}, 0};

timespec toast_clock() { return toasts.clock != nullptr ? toasts.clock() : monotonic_now(); }

// Needs a non-empty queue. When the last node goes, topStackPointer must be cleared too, or the
// next toast would be linked to freed memory.
void remove_head() {
    toast_node *head = bottomStackPointer;
    bottomStackPointer = head->next;
    if (bottomStackPointer == nullptr) topStackPointer = nullptr;
    free(head);
    --toasts.queued;
}

}  // namespace

void toast_load_config() {
    if (get_boolean_config_value("hide_diagnostics")) toast_enabled = 0;
}

void toast_config_problems() {
    std::vector<std::string> lines;
    config_report_problems(CONFIG_FOR_GOGGLES, &lines, sizeof(toast_node{}.text) - 1);
    // Newer toasts stand above older ones: the last line goes first, so that
    // the lines read top to bottom.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) toast("%s", line->c_str());
}

int toast(const char *format, ...) {
    if (!toast_enabled) return 0;
    if (toasts.queued >= TOAST_QUEUE_LIMIT) return 0;
    auto *node = static_cast<toast_node *>(calloc(1, sizeof(toast_node)));
    if (node == nullptr) return 0;
    va_list args;
    va_start(args, format);
    vsnprintf(node->text, sizeof node->text, format, args);
    va_end(args);
    // The text is already cut to fit by vsnprintf; only ASCII letters change, whatever the locale.
    for (char &c : node->text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (topStackPointer != nullptr)
        topStackPointer->next = node;
    else
        bottomStackPointer = node;
    topStackPointer = node;
    ++toasts.queued;
    return 1;
}

int toast_pop() {
    if (bottomStackPointer == nullptr) return 0;
    remove_head();
    return 1;
}

void do_toast(toast_draw_fn draw) {
    if (!toast_enabled) return;
    toast_now = toast_clock();
    toast_node *first = bottomStackPointer;
    // Two toasts first drawn at 10 s: if the older leaves at 13.5 s, the other must wait until
    // after 14.5 s, though its own 3 s are over.
    if (first != nullptr && timespec_diff_ns(toast_now, lasttoastremoval) > TOAST_REMOVAL_GAP_NS) {
        timespec shown{first->shown_at.tv_sec, first->shown_at.tv_nsec};
        if (first->shown_at.tv_sec > 0 && timespec_diff_ns(toast_now, shown) > TOAST_MIN_SHOWN_NS) {
            lasttoastremoval = toast_clock();
            remove_head();
            first = bottomStackPointer;
        }
    }
    // Rows without a toast are still written, with zero codes, so that text from an earlier tick
    // does not stay there.
    static constexpr char blank[TOAST_WIDTH] = {};
    toast_node *node = first;
    for (int row : TOAST_ROWS) {
        if (node == nullptr) {
            draw(0, row, blank, TOAST_WIDTH);
            continue;
        }
        // The time starts at the first drawing, so a fifth toast waiting behind four others does
        // not age unseen.
        if (node->shown_at.tv_sec == 0) {
            timespec t = toast_clock();
            node->shown_at.tv_sec = static_cast<int32_t>(t.tv_sec);
            node->shown_at.tv_nsec = static_cast<int32_t>(t.tv_nsec);
        }
        // The full width is drawn: calloc zeroed the node, so the bytes after a short text blank
        // the rest of the row.
        draw(0, row, node->text, TOAST_WIDTH);
        node = node->next;
    }
}

void overlay_write_text(int column, int row, const char *text, int length) {
    if (row < 0 || row >= overlay_mode.rows || row >= CHARACTER_MAP_ROWS) return;
    for (int i = 0; i < length; ++i) {
        int x = column + i;
        // Cells left of the grid are skipped because later ones may still fall inside; past the
        // right edge none can, so the loop ends.
        if (x < 0) continue;
        if (x >= overlay_mode.columns || x >= CHARACTER_MAP_COLUMNS) break;
        overlay_character_map.cells[character_map_index(x, row)] = static_cast<unsigned char>(text[i]);
    }
}

void toast_tick(const timespec &loop_now) {
    if (timespec_diff_ns(loop_now, toasts.last_tick) <= TOAST_TICK_NS) return;
    do_toast(overlay_write_text);
    toasts.last_tick = toast_clock();
}

void toast_set_clock_for_testing(timespec (*clock)()) { toasts.clock = clock; }

void toast_forget_for_testing() {
    while (bottomStackPointer != nullptr) remove_head();
    toasts.queued = 0;
    toasts.last_tick = {};
    toast_enabled = 1;
    toast_now = {};
    lasttoastremoval = {};
}
