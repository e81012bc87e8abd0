// SPDX-License-Identifier: GPL-3.0-or-later
// The LZ4 dictionary that both ends of the compressed OSD stream load.
#pragma once

#include "export.h"

constexpr const char *DICTIONARY_DIRECTORY = "/opt/mspdictionaries";

// Loads "/opt/mspdictionaries/dictionary_<index>.bin" into a malloc'd buffer
// that the caller owns, and stores its size. A missing or unreadable file gives
// an empty dictionary: size 0 (the buffer may then be null).
VARNEL_EXPORT void *open_dict(int index, int *size);
