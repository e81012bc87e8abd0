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

VARNEL_EXPORT int toast_enabled;
VARNEL_EXPORT toast_node *bottomStackPointer;
VARNEL_EXPORT toast_node *topStackPointer;
VARNEL_EXPORT timespec now;
VARNEL_EXPORT timespec lasttoastremoval;

VARNEL_EXPORT void toast_load_config();
VARNEL_EXPORT int toast(const char *format, ...) __attribute__((format(printf, 1, 2)));
VARNEL_EXPORT int toast_pop();
VARNEL_EXPORT void do_toast(toast_draw_fn draw);
VARNEL_EXPORT void overlay_write_text(int column, int row, const char *text, int length);

// Loop step 4: do_toast(overlay_write_text) when more than 500 ms passed since the last tick.
void toast_tick(const timespec &loop_now);
