// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and parsing config.json, shared by the store and the checker so
// that both accept and reject exactly the same files, for the same reasons.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Where both deliverables look for their settings (through platform_path).
constexpr const char *CONFIG_DEVICE_PATH = "/opt/etc/package-config/varnel/config.json";

// A real configuration is a few hundred bytes; anything far larger is not one
// of ours and is treated like a missing file instead of being parsed.
constexpr size_t CONFIG_MAX_BYTES = 1 << 20;

// Every setting is a single value in the top-level object (level 1), so any
// deeper nesting is not ours. 16 levels leave room for any notes a person
// writes by hand, and bound the recursion of the JSON library's copy, compare,
// dump and destroy to a few KB of stack (the goggles' GUI thread has little).
// Deeper text is rejected before a document is built.
constexpr size_t CONFIG_MAX_DEPTH = 16;

enum config_read_result {
    CONFIG_READ_OK,
    CONFIG_READ_MISSING,      // no such file: every setting takes its default
    CONFIG_READ_REJECTED,     // there is something, but not a file we read
};

// Reads the whole file at path into text. Never blocks: the type and size are
// checked before the file is opened, and again on the open descriptor. On
// CONFIG_READ_REJECTED, reason says why ("not a regular file", ...).
config_read_result config_file_read(const char *path, std::string *text, std::string *reason);

// What a scan of the text found: where it stopped being JSON, and the
// members of the top-level object in file order (a key written twice is
// listed twice).
struct config_scan {
    bool valid = false;
    std::string error;  // "invalid JSON at line L, column C: ...", "too deep: ..."
    std::vector<std::string> keys;
};

// Scans text as the store parses it, without recursion: text nested deeper
// than CONFIG_MAX_DEPTH is not valid. Never throws except std::bad_alloc.
void config_file_scan(const std::string &text, config_scan *scan);

// Parses text into a top-level object. False, with a reason, for text that
// is not JSON, is nested deeper than CONFIG_MAX_DEPTH or holds no object at
// its top. The scan made on the way is left in scan when given.
bool config_file_parse(const std::string &text, nlohmann::json *document, std::string *reason,
                       config_scan *scan = nullptr);

// The JSON type of a value as users read it: "a string", "a number", ...
const char *config_json_kind(const nlohmann::json &value);
