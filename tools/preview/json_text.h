// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's JSON texts. What it shows comes from outside (file names, the
// serial path, what the flight controller calls itself) and need not be
// UTF-8, which JSON must be: every name and string is made valid first, its
// stray bytes shown as "\xNN", so that no name can make an answer fail.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// value as JSON text (indent as nlohmann's dump), every text valid UTF-8.
std::string json_text(const nlohmann::json &value, int indent = -1);
