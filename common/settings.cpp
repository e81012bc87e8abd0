// SPDX-License-Identifier: GPL-3.0-or-later
// Every setting of config.json, in the order the README lists them.
#include "common/settings.h"

#include <cstring>

namespace {

// Holds the constant table that describes each setting, and turns its entries into text. Lookups
// by key return pointers into the table itself, so callers neither free nor copy them. The naming
// functions translate an entry's enum values, and the default is rendered as JSON text according
// to the entry's type.
constexpr const char *FAKEHD_ROW_LETTERS = "LCRDFTW";
constexpr const char *FAKEHD_COLUMN_LETTERS = "TMBS";

// Fills an entry whose default is false; a boolean that defaults to true needs a row written out
// in full.
constexpr setting_info boolean(const char *key, setting_reader reader, const char *meaning) {
    return {key, SETTING_BOOLEAN, reader, RULE_PLAIN, 0, nullptr, 0, 1, nullptr, 0, nullptr, meaning};
}

}  // namespace

constinit const setting_info SETTINGS[] = {
    // Air unit.
    boolean("fast_serial", READ_BY_SKYRELAY, "flight-controller serial port at 230400 baud instead of 115200 (as -f)"),
    boolean("cache_serial", READ_BY_SKYRELAY, "answer the pty's MSP requests from a reply cache (as -s)"),
    boolean("compress_osd", READ_BY_SKYRELAY,
            "keep the OSD grid on the air unit and send it LZ4-compressed at osd_update_rate_hz"),
    boolean("disable_betaflight_hd", READ_BY_SKYRELAY,
            "do not switch a Betaflight flight controller to the 60 x 22 HD canvas"),
    {"osd_update_rate_hz", SETTING_INTEGER, READ_BY_SKYRELAY, RULE_LOW_8_BITS, OSD_UPDATE_RATE_DEFAULT_HZ, nullptr, 1,
     255, nullptr, 0, nullptr, "compressed frames per second, with compress_osd only; kept in 8 bits"},
    boolean("fc_keepalive", READ_BY_SKYRELAY,
            "with INAV, poll the flight controller while the pty is idle, so that its OSD keeps drawing"),
    // Goggles.
    boolean("hide_diagnostics", READ_BY_GOGGLES, "no toasts at all, those of the start-up included"),
    boolean("fakehd_enable", READ_BY_GOGGLES, "FakeHD: spread an SD layout over the HD grid"),
    boolean("fakehd_layout_debug", READ_BY_GOGGLES, "FakeHD: empty SD cells show the last digit of their column"),
    boolean("fakehd_hide_menu_switch", READ_BY_GOGGLES,
            "FakeHD: blank the menu-switch character and up to 5 cells right of it"),
    boolean("fakehd_lock_center", READ_BY_GOGGLES, "FakeHD: always place the SD area as one centred block"),
    {"fakehd_menu_switch", SETTING_INTEGER, READ_BY_GOGGLES, RULE_ZERO_DEFAULT, 4, nullptr, 0, 511, nullptr, 0,
     nullptr, "FakeHD: character code of the menu-switch element; 0 keeps 4"},
    {"fakehd_rows", SETTING_STRING, READ_BY_GOGGLES, RULE_ROW_LETTERS, 0, "WWWWWWCCWWWWWWWD", 0, 0,
     FAKEHD_ROW_LETTERS, 16, "WWWWWWCCWWWWWWWD",
     "FakeHD: one spread letter per SD row (L C R D F T W), 16 rows"},
    {"fakehd_columns", SETTING_STRING, READ_BY_GOGGLES, RULE_FIRST_LETTER, 0, "S", 0, 0, FAKEHD_COLUMN_LETTERS, 1,
     "S", "FakeHD: vertical placement letter (T M B S); only the first character counts"},
    boolean("rec_enabled", READ_BY_GOGGLES, "record the OSD into an .osd file beside each video recording"),
    boolean("rec_pb_enabled", READ_BY_GOGGLES, "replay a recorded .osd file over the playback of its video"),
    boolean("show_au_data", READ_BY_GOGGLES, "air-unit temperature and voltage on the status overlay"),
    boolean("show_au_data_product_raw", READ_BY_GOGGLES, "raw values of the radio statistics product area"),
    boolean("show_au_data_modem_part1_raw", READ_BY_GOGGLES, "raw values of the first part of the modem area"),
    boolean("show_au_data_modem_part2_raw", READ_BY_GOGGLES, "raw values of the second part of the modem area"),
    boolean("show_waiting", READ_BY_GOGGLES, "a waiting notice on the overlay at start-up"),
    {"osd_source_address", SETTING_STRING, READ_BY_GOGGLES, RULE_IPV4_SOURCE, 0, nullptr, 0, 0, nullptr, 0,
     "192.168.41.0/24",
     "accept link datagrams only from this IPv4 address or CIDR block; absent: from any sender"},
};

// Computed here because the header declares the array without a size; it follows when rows are
// added or removed.
constinit const size_t SETTINGS_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

// Compares whole keys, case included, from the top, so the first entry would win if a key appeared
// twice. A null key gives null.
const setting_info *setting_find(const char *key) {
    if (key == nullptr) return nullptr;
    for (size_t i = 0; i < SETTINGS_COUNT; i++)
        if (strcmp(SETTINGS[i].key, key) == 0) return &SETTINGS[i];
    return nullptr;
}

// READ_BY_SKYRELAY is the only value tested for; another reader added to the enum would get the
// goggles' name here and in setting_device_name.
const char *setting_reader_name(setting_reader reader) {
    return reader == READ_BY_SKYRELAY ? "skyrelay" : "liboverlayhook";
}

const char *setting_device_name(setting_reader reader) {
    return reader == READ_BY_SKYRELAY ? "air unit" : "goggles";
}

// Strings leave the switch and share the final return, which also gives a result for a value
// outside the enum.
const char *setting_type_name(setting_type type) {
    switch (type) {
    case SETTING_BOOLEAN: return "boolean";
    case SETTING_INTEGER: return "integer";
    case SETTING_STRING: break;
    }
    return "string";
}

// Needs a non-null setting. Gives 2 for osd_update_rate_hz, "S" with its quotes for
// fakehd_columns, and none without quotes for osd_source_address. Default texts are not escaped,
// so entries must not contain quotes or backslashes.
std::string setting_default_text(const setting_info *setting) {
    switch (setting->type) {
    case SETTING_BOOLEAN: return setting->default_number != 0 ? "true" : "false";
    case SETTING_INTEGER: return std::to_string(setting->default_number);
    case SETTING_STRING: break;
    }
    return setting->default_text != nullptr ? std::string("\"") + setting->default_text + "\"" : "none";
}
