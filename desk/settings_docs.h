// SPDX-License-Identifier: GPL-3.0-or-later
// Documents made from the settings table: the JSON Schema checked in as
// data/config.schema.json, and the settings table of the README.
#pragma once

#include <string>

// The JSON Schema (2020-12) of config.json, as the checked-in file holds it.
std::string settings_json_schema();

// The Markdown table of the settings, as the README holds it.
std::string settings_markdown_table();
