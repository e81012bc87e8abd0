// The configuration store with a config.json made of the input: every key
// the system reads, through all three lookups, plus one key named by the
// input itself.
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "../common/config.h"
#include "fuzz_support.h"

namespace {

constexpr const char *const KEYS[] = {
    "fast_serial", "cache_serial", "compress_osd", "disable_betaflight_hd", "osd_update_rate_hz",
    "show_au_data", "show_au_data_product_raw", "show_au_data_modem_part1_raw", "show_au_data_modem_part2_raw",
    "show_waiting", "hide_diagnostics", "fakehd_enable", "fakehd_layout_debug", "fakehd_hide_menu_switch",
    "fakehd_lock_center", "fakehd_menu_switch", "fakehd_rows", "fakehd_columns", "rec_enabled", "rec_pb_enabled",
};

struct lookup {
    int boolean;
    int integer;
    const char *string;
};

lookup look_up(const char *key) {
    return {get_boolean_config_value(key), get_integer_config_value(key), get_string_config_value(key)};
}

void check_key(const char *key) {
    const lookup first = look_up(key);
    FUZZ_CHECK(first.boolean == 0 || first.boolean == 1);
    // A member has one type: at most one lookup finds it.
    if (first.boolean) FUZZ_CHECK(first.integer == 0 && first.string == nullptr);
    if (first.string != nullptr) FUZZ_CHECK(first.boolean == 0 && first.integer == 0);
    if (first.string != nullptr) FUZZ_CHECK(strlen(first.string) < (1u << 20));
    // The file has not changed: a second lookup gives the same, the very same string included.
    const lookup second = look_up(key);
    FUZZ_CHECK(second.boolean == first.boolean && second.integer == first.integer && second.string == first.string);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(fuzz_write_file(fuzz_root_path("/opt/etc/package-config/varnel/config.json"), data, size));
    config_release_for_testing();
    // A file that is no JSON is parsed again at every lookup; a few keys show
    // that it reads as missing, all of them would only cost time.
    const bool parses = nlohmann::json::accept(data, data + size);
    for (const char *key : KEYS) {
        check_key(key);
        if (!parses && key == KEYS[2]) break;
    }
    // A key spelled by the input: the text up to its first quote, if any.
    std::string own_key(reinterpret_cast<const char *>(data), size);
    size_t quote = own_key.find('"');
    if (quote != std::string::npos) {
        size_t end = own_key.find('"', quote + 1);
        if (end != std::string::npos) check_key(own_key.substr(quote + 1, end - quote - 1).c_str());
    }
    check_key("");
    return 0;
}
