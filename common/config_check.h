// SPDX-License-Identifier: GPL-3.0-or-later
// What is wrong with a config.json, in the pilot's words: text that is not
// JSON, unknown settings (with the nearest known one), values of the wrong
// type, numbers out of range, letters FakeHD does not read. Made from the
// settings table; the store itself still reads whatever it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_file.h"
#include "settings.h"

enum config_problem_kind {
    PROBLEM_FILE,     // the whole file is rejected: every setting takes its default
    PROBLEM_UNKNOWN,  // not a setting
    PROBLEM_TWICE,    // a key written again; the last value counts
    PROBLEM_TYPE,     // another JSON type, or a fraction for an integer
    PROBLEM_RANGE,
    PROBLEM_LETTERS,
    PROBLEM_ADDRESS,
};

struct config_problem {
    config_problem_kind kind;
    std::string key;      // as shown (escaped, cut short); empty for PROBLEM_FILE
    std::string message;  // one line, without the file name
    std::string tag;      // a few upper-case words for a toast ("WRONG TYPE", "CONFIG JSON 3:5")
};

// Who reads the report. A pilot's check of a file names the one device that
// reads each setting; a device's own start-up report leaves out the settings
// only the other device reads (each device has its own file).
enum config_audience { CONFIG_FOR_EITHER_DEVICE, CONFIG_FOR_SKYRELAY, CONFIG_FOR_GOGGLES };

// The problems of a file's text, in file order; none for a clean file.
void config_check_text(const std::string &text, std::vector<config_problem> *problems,
                       config_audience audience = CONFIG_FOR_EITHER_DEVICE);

// Reads and checks the file at path. CONFIG_READ_MISSING leaves problems
// empty; a rejected file gives one PROBLEM_FILE.
config_read_result config_check_file(const char *path, std::vector<config_problem> *problems,
                                     config_audience audience = CONFIG_FOR_EITHER_DEVICE);

// The problems as toasts of at most width characters each, upper case, in
// reading order (top line first); none for no problems. The first problem's
// setting name, cut only where it is wider than a toast, then what is wrong
// with it and "+N MORE" when there are others; a rejected file gives its
// reason, what is wrong at the place a JSON error names ("EXTRA COMMA"), and
// "ALL DEFAULTS".
std::vector<std::string> config_problem_toasts(const std::vector<config_problem> &problems, size_t width);

// What a pilot sees where a config.json was looked for and is not there.
extern const char *const CONFIG_MISSING_TEXT;

// The known setting nearest to key, or null when none is near enough to be
// what was meant.
const setting_info *setting_nearest(const std::string &key);

// A value as written, in JSON, cut short when long: `"true"`, `1`, `[...]`.
std::string config_value_text(const nlohmann::json &value);

// The one reader of osd_source_address, for the checker and the goggles'
// sender filter alike: "a.b.c.d" (a /32) or "a.b.c.d/n" (n 0-32), decimal
// without leading zeros. The whole text counts, so a NUL inside it makes it
// invalid. On success gives the network (host bits cleared) and the mask, in
// host byte order, through whichever pointers are not null.
bool config_parse_ipv4_source(std::string_view text, uint32_t *network, uint32_t *mask);
// config_parse_ipv4_source without the result.
bool config_is_ipv4_source(std::string_view text);
