// SPDX-License-Identifier: GPL-3.0-or-later
// The store's conversions of one member, for code that holds its own parsed
// document (the checker's "show"), so that it reads values exactly as the
// lookups do. A null member is a missing one.
#pragma once

#include <nlohmann/json.hpp>

int config_boolean_of(const nlohmann::json *member);
int config_integer_of(const nlohmann::json *member);
const char *config_string_of(const nlohmann::json *member);
