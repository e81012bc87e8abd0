// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor's recorder, video decoder and local player as the goggles
// simulator plays them: objects laid out at the offsets the overlay library
// reads, created as tasks through duss_osal_task_create.
//
// Objects are never freed (the library may hold them for ever); fields the
// library reads are written with relaxed atomic stores, as the vendor's own
// threads would update them without telling anyone.
#pragma once

#include <cstdint>

// Handles one command line of the goggles simulator that concerns recording
// or playback ("record start <video>", "record stop", "play <video>", ...),
// prints one line about its outcome and returns true. Returns false, printing
// nothing, when the line is not such a command. Video paths are device paths,
// placed under $VARNEL_ROOT like every other device path.
bool vendor_media_command(const char *line);
// Text for the simulator's --help: the commands above, one per line.
const char *vendor_media_help();

// Object sizes; the library reads only the documented fields inside them.
constexpr int SIM_RECORDER_SIZE = 512;
constexpr int SIM_DECODER_SIZE = 128;
constexpr int SIM_PLAYER_TASK_ARG_SIZE = 2304;
constexpr int SIM_LOCAL_PLAYER_SIZE = 64;
constexpr int SIM_PLAYER_RECORD_SIZE = 32 + 512;
