// SPDX-License-Identifier: GPL-3.0-or-later
// Typed lookups in the JSON configuration file. The file is loaded lazily at
// the first lookup; a failed load is retried at every lookup, a successful one
// is final for the life of the process. Lookups never report errors: a missing
// file, key or a value of another JSON type gives 0, 0 or null. A file that is
// not valid JSON (numbers beyond a double included), has no object at its top,
// nests deeper than CONFIG_MAX_DEPTH, is larger than 1 MiB or is not a
// regular file counts as missing, and is
// named with the reason in one line on standard error, once per process.
#pragma once

#include <cstddef>

#include "common/export.h"

// 1 only when the member is the JSON literal true.
VARNEL_EXPORT int get_boolean_config_value(const char *key);
// A JSON number truncated toward zero and clamped to the int range; else 0.
VARNEL_EXPORT int get_integer_config_value(const char *key);
// A JSON string owned by the store for the life of the process; else null.
VARNEL_EXPORT const char *get_string_config_value(const char *key);

// The length of the string member named key, NULs inside it included (the C
// lookup above ends the text at the first one); 0 when there is none.
size_t config_string_length(const char *key);

// Test support only: forget the loaded document so the next lookup loads
// again, and that a rejected file was already reported.
void config_forget_for_testing();
// Test support only: forget and free the loaded document at once, for tests
// that load many (fuzzing); strings handed out before become invalid.
void config_release_for_testing();
