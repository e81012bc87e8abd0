// SPDX-License-Identifier: GPL-3.0-or-later
// The table of every setting the system reads from config.json: its JSON
// type, default, what it accepts, what it means and which deliverable reads
// it. The checker, the JSON Schema in data/ and the README are made from it;
// the store itself answers lookups of any key, as before.
#pragma once

#include <cstddef>
#include <string>

enum setting_type { SETTING_BOOLEAN, SETTING_INTEGER, SETTING_STRING };

// Compressed frames a second when osd_update_rate_hz is absent or gives 0.
constexpr int OSD_UPDATE_RATE_DEFAULT_HZ = 2;

enum setting_reader { READ_BY_SKYRELAY, READ_BY_GOGGLES };

// What a reader does with a value beyond its plain type.
enum setting_rule {
    RULE_PLAIN,           // booleans: true switches on; integers within the range
    RULE_LOW_8_BITS,      // an integer kept in 8 bits; a result of 0 gives the default
    RULE_ZERO_DEFAULT,    // an integer where 0 keeps the default
    RULE_ROW_LETTERS,     // one letter per SD row; other characters read as the default letter
    RULE_FIRST_LETTER,    // only the first character counts; "" gives the default
    RULE_IPV4_SOURCE,     // an IPv4 address or CIDR block
};

struct setting_info {
    const char *key;
    setting_type type;
    setting_reader reader;
    setting_rule rule;
    // Effective default: booleans 0 or 1, integers their value; strings
    // default_text, null when absence means "none" (no value to show).
    int default_number;
    const char *default_text;
    int minimum, maximum;      // integers only
    const char *letters;       // letter rules: the letters that mean something
    size_t letter_count;       // RULE_ROW_LETTERS: how many letters are read
    const char *example;       // strings: a value to suggest
    const char *meaning;       // one line
};

extern const setting_info SETTINGS[];
extern const size_t SETTINGS_COUNT;

// The entry of key, or null when it is not a setting.
const setting_info *setting_find(const char *key);
// The name of the reading deliverable, as users know it.
const char *setting_reader_name(setting_reader reader);
// The device that reads it, as pilots call it: "air unit" or "goggles".
const char *setting_device_name(setting_reader reader);
// The JSON name of the type: "boolean", "integer" or "string".
const char *setting_type_name(setting_type type);
// The effective default as JSON text ("false", "2", "\"S\""), or "none".
std::string setting_default_text(const setting_info *setting);
