// The vendor's recorder, video decoder and local player as the goggles
// simulator plays them: objects laid out at the offsets the overlay library
// reads, created as tasks through duss_osal_task_create.
#pragma once

// Handles one command line of the goggles simulator that concerns recording
// or playback ("record start <video>", "record stop", "play <video>", ...).
// Returns false when the line is not such a command.
bool vendor_media_command(const char *line);
// Text for the simulator's --help: the commands above, one per line.
const char *vendor_media_help();
