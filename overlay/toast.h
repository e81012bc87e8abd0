// SPDX-License-Identifier: GPL-3.0-or-later
// Short upper-case notices in rows 8 to 5 of the overlay map, expired by the
// half-second toast tick.
#pragma once

#include <cstdint>
#include <ctime>

#include "../common/export.h"

struct toast_node {
    char text[20];
    struct {
        int32_t tv_sec;
        int32_t tv_nsec;
    } shown_at;  // seconds 0: not drawn yet
    toast_node *next;
};

typedef void (*toast_draw_fn)(int column, int row, const char *text, int length);

// Toasts waiting or shown at once; a toast raised beyond this is dropped like
// one that found no memory, so a flood of notices cannot grow the heap.
constexpr int TOAST_QUEUE_LIMIT = 32;

VARNEL_EXPORT int toast_enabled;
VARNEL_EXPORT toast_node *bottomStackPointer;
VARNEL_EXPORT toast_node *topStackPointer;
// Exported under the name "now"; in C++ it goes by a name that no local
// "now" can shadow.
VARNEL_EXPORT timespec toast_now __asm__("now");
VARNEL_EXPORT timespec lasttoastremoval;

// Sets toast_enabled to 0 when the setting hide_diagnostics is true.
VARNEL_EXPORT void toast_load_config();
// Start-up, after the settings are read: prints config.json's problems with
// the goggles' settings on standard error and queues toasts that read top
// to bottom: the first problem's setting name, then what is wrong with it,
// with how many more there are (config_problem_toasts). Diagnostic toasts:
// hide_diagnostics hides them.
void toast_config_problems();
// Queues the formatted text (at most 19 characters, a-z upper-cased). Returns 1
// when queued, 0 when toasts are off, the queue is full or memory ran out.
VARNEL_EXPORT int toast(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Removes and releases the oldest toast: 1, or 0 when the queue is empty.
VARNEL_EXPORT int toast_pop();
// The toast tick: expires the oldest toast (shown over 3 s, last removal over
// 1 s ago) and draws up to four toasts on rows 8, 7, 6, 5 through draw.
VARNEL_EXPORT void do_toast(toast_draw_fn draw);
// Writes length bytes of text as codes 0-255 from (column, row) of the overlay
// map, dropping cells outside the overlay mode's grid.
VARNEL_EXPORT void overlay_write_text(int column, int row, const char *text, int length);

// Each loop pass: do_toast(overlay_write_text) when more than 500 ms passed since the last tick.
void toast_tick(const timespec &loop_now);

// Test support only: the clock toasts read (null: the monotonic clock), and
// back to the state at load (queue emptied, times zero, toasts enabled).
void toast_set_clock_for_testing(timespec (*clock)());
void toast_forget_for_testing();
