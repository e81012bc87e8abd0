// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration store with a config.json made of the input: every key
// the system reads, through all three lookups, plus one key named by the
// input itself; and the settings checker on the same text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/config.h"
#include "common/config_check.h"
#include "common/settings.h"
#include "fuzz/fuzz_support.h"

namespace {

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
    for (size_t i = 0; i < SETTINGS_COUNT; i++) {
        check_key(SETTINGS[i].key);
        if (!parses && i == 2) break;
    }
    // The checker reads the same text: each problem is one line, and the
    // toasts fit theirs.
    std::vector<config_problem> problems;
    config_check_text(std::string(reinterpret_cast<const char *>(data), size), &problems);
    for (const config_problem &problem : problems) {
        FUZZ_CHECK(!problem.message.empty() && problem.message.find('\n') == std::string::npos);
        FUZZ_CHECK(problem.kind != PROBLEM_FILE || problems.size() == 1);
    }
    const std::vector<std::string> toasts = config_problem_toasts(problems, 19);
    for (const std::string &line : toasts) FUZZ_CHECK(!line.empty() && line.size() <= 19);
    FUZZ_CHECK(problems.empty() == toasts.empty());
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
