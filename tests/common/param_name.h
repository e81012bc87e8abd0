// SPDX-License-Identifier: GPL-3.0-or-later
// The name of a parameterised test case made from its description: letters
// and digits kept, every run of anything else one underscore, so that
// "BTFL 1.45" lists as .../BTFL_1_45.
#pragma once

#include <cctype>
#include <string>

inline std::string param_name(const std::string &text) {
    std::string name;
    for (char c : text) {
        if (isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "empty" : name;
}
