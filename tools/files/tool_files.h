// SPDX-License-Identifier: GPL-3.0-or-later
// Files the tools read and write. Inputs must be regular files: a FIFO or a
// device would block the tool or never end. Outputs are written to a
// temporary file beside the destination and renamed into place once
// complete, so that a failed run never leaves a half-written file, and an
// output that is one of the inputs (the same device and inode) is refused.
#pragma once

#include <cstdio>
#include <string>

// Opens path for reading without ever blocking: a FIFO or other
// non-regular file is refused before anything waits on it. The file is
// remembered as an input, which no output may replace. Returns the
// descriptor (close-on-exec, blocking reads), or -1 with a reason.
int tool_open_input(const std::string &path, std::string *error);
// The same as a stdio stream ("rb"), or null with a reason.
FILE *tool_fopen_input(const std::string &path, std::string *error);
// The same check for a library that opens the file by name itself; the
// file is remembered as an input too.
bool tool_check_input(const std::string &path, std::string *error);

// A file name (or any outside text) as the terminal may show it, on one
// line: control characters, DEL, the C1 controls and bytes that are not
// UTF-8 become C escapes ("\n", "\x1b"), and a backslash is doubled, so that
// no name can move the cursor, change colours or pass for another.
std::string tool_printable(const std::string &text);
// The same for text bound for JSON or a web page, which must be UTF-8: only
// the bytes that are not UTF-8 become "\xNN"; line ends and other controls
// stay (JSON escapes them).
std::string tool_valid_utf8(const std::string &text);

// Installs (once) the handler that, on SIGINT, SIGTERM or SIGHUP, stops the
// children started to be stopped with the tool (tool_child.h), removes the
// temporary files of outputs still being written, and ends the tool by the
// same signal. A signal the caller ignores stays ignored.
void tool_install_stop_handlers();

// An output in the making.
struct tool_output {
    std::string path;       // the destination
    std::string temporary;  // where it is written until committed
    int fd = -1;
};

// False with a reason when path names a remembered input (or a folder):
// for checking an output before long work, ahead of tool_output_begin.
bool tool_output_allowed(const std::string &path, std::string *error);
// Creates the temporary file beside path. keep_extension names it with
// path's extension, for programs that choose a format by the name. False
// with a reason when path is a remembered input or cannot be made.
bool tool_output_begin(const std::string &path, bool keep_extension, tool_output *out, std::string *error);
// Removes the temporary files of path that runs of a tool on this machine
// left when they were killed outright (SIGKILL, a power cut of the
// machine's own process): those whose process no longer runs. Returns how
// many it removed.
int tool_output_remove_stale(const std::string &path);
// Writes all of data; false with a reason.
bool tool_output_write(tool_output *out, const void *data, size_t length, std::string *error);
// Closes the temporary file and renames it to the destination; on failure
// the temporary file is removed.
bool tool_output_commit(tool_output *out, std::string *error);
// Removes the temporary file (after a failure); harmless when committed.
void tool_output_abandon(tool_output *out);

// Writes the whole of data to path through a temporary file.
bool tool_write_file(const std::string &path, const void *data, size_t length, std::string *error);

// A path in directory that does not exist yet: "stem-YYYYmmdd-HHMMSS" and the
// extension, with "-2", "-3", ... before the extension when that is taken.
std::string tool_fresh_output(const std::string &directory, const std::string &stem, const char *extension);
