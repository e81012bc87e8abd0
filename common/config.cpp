// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration store: one JSON object read lazily from the device's
// configuration file and kept for the life of the process.
#include "common/config.h"

#include <limits.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "common/config_file.h"
#include "common/config_values.h"
#include "common/platform_path.h"

namespace {

// Never freed, so the strings handed out stay valid. A pointer rather than an
// object: the overlay library must have no global with a dynamic constructor.
constinit nlohmann::json *config_root = nullptr;

// Documents dropped by config_forget_for_testing, kept reachable so that the
// strings they handed out stay valid (and leak checkers see them as held).
struct retired_config {
    nlohmann::json *document;
    retired_config *next;
};
constinit retired_config *retired_configs = nullptr;

// A rejected file is said once per process, on standard error: standard
// output carries only the programs' own start-up lines.
constinit bool rejection_reported = false;

void report_rejection(const char *path, const std::string &reason) {
    if (rejection_reported) return;
    rejection_reported = true;
    fprintf(stderr, "%s: %s; every setting takes its default\n", path, reason.c_str());
}

// Loads the file unless an earlier lookup already did; true when the store
// holds an object. A failed load leaves nothing behind, so the next lookup
// tries again.
bool load_config() {
    if (config_root != nullptr) return true;
    try {
        char path[PATH_MAX];
        if (!platform_path(CONFIG_DEVICE_PATH, path, sizeof path)) return false;
        std::string text, reason;
        config_read_result read = config_file_read(path, &text, &reason);
        if (read == CONFIG_READ_MISSING) return false;
        nlohmann::json parsed;
        if (read == CONFIG_READ_REJECTED || !config_file_parse(text, &parsed, &reason)) {
            report_rejection(path, reason);
            return false;
        }
        config_root = new nlohmann::json(std::move(parsed));
        return true;
    } catch (...) {
        // Out of memory while reading or parsing: behave as without a file.
        return false;
    }
}

// The member named key, or null when there is none (or no configuration).
const nlohmann::json *find_member(const char *key) {
    if (key == nullptr || !load_config()) return nullptr;
    try {
        auto member = config_root->find(key);
        if (member == config_root->end()) return nullptr;
        return &*member;
    } catch (...) {
        return nullptr;  // no exception may leave a C entry point
    }
}

int clamp_to_int(double value) {
    if (std::isnan(value)) return 0;
    value = std::trunc(value);
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int config_boolean_of(const nlohmann::json *member) {
    return member != nullptr && member->is_boolean() && member->get<bool>() ? 1 : 0;
}

int config_integer_of(const nlohmann::json *member) {
    if (member == nullptr) return 0;
    if (member->is_number_unsigned()) {
        uint64_t value = member->get<uint64_t>();
        return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
    }
    if (member->is_number_integer()) {
        int64_t value = member->get<int64_t>();
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
        return static_cast<int>(value);
    }
    if (member->is_number_float()) return clamp_to_int(member->get<double>());
    return 0;
}

const char *config_string_of(const nlohmann::json *member) {
    if (member == nullptr || !member->is_string()) return nullptr;
    return member->get_ref<const std::string &>().c_str();
}

int get_boolean_config_value(const char *key) { return config_boolean_of(find_member(key)); }
int get_integer_config_value(const char *key) { return config_integer_of(find_member(key)); }
const char *get_string_config_value(const char *key) { return config_string_of(find_member(key)); }

size_t config_string_length(const char *key) {
    const nlohmann::json *member = find_member(key);
    if (member == nullptr || !member->is_string()) return 0;
    return member->get_ref<const std::string &>().size();
}

void config_forget_for_testing() {
    rejection_reported = false;
    if (config_root == nullptr) return;
    retired_configs = new retired_config{config_root, retired_configs};
    config_root = nullptr;
}

void config_release_for_testing() {
    delete config_root;
    config_root = nullptr;
}
