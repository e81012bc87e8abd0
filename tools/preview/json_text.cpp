// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/preview/json_text.h"

#include "tools/files/tool_files.h"

namespace {

// Rebuilds the value from its leaves up: strings and object keys go through tool_valid_utf8,
// arrays keep their order, and numbers, booleans and null come back as they are. json_text dumps
// only this copy, so the caller's value stays unchanged.
nlohmann::json made_valid(const nlohmann::json &value) {
    if (value.is_string()) return tool_valid_utf8(value.get_ref<const std::string &>());
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json &item : value) out.push_back(made_valid(item));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[tool_valid_utf8(it.key())] = made_valid(it.value());
        return out;
    }
    return value;
}

}  // namespace

std::string json_text(const nlohmann::json &value, int indent) {
    // The replacement is only a last guard: nothing invalid is left by then.
    return made_valid(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
