// SPDX-License-Identifier: GPL-3.0-or-later
// The LZ4 dictionary that both ends of the compressed OSD stream load.
#pragma once

#include "common/export.h"

constexpr const char *DICTIONARY_DIRECTORY = "/opt/mspdictionaries";
// LZ4 matches reach back at most 64 KB, so it uses no more of a dictionary
// than its last 64 KB: the compressor's LZ4_loadDict skips what lies before,
// and no block can refer to it.
constexpr int DICTIONARY_MAX_BYTES = 65536;

// Loads "/opt/mspdictionaries/dictionary_<index>.bin" into a malloc'd buffer
// that the caller owns, and stores its size. A file larger than
// DICTIONARY_MAX_BYTES gives its last DICTIONARY_MAX_BYTES bytes (all that
// LZ4 uses of it, so a peer that loads the whole file still agrees). A
// missing, unreadable or empty file, or one that shrinks while it is read,
// gives an empty dictionary: size 0 (the buffer may then be null). The file is
// read, not mapped: a file cut short under the reader cannot fault it.
VARNEL_EXPORT void *open_dict(int index, int *size);
