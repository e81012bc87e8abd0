// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator that runs a cross build's programs, as the build hands it to
// the tests: its words joined by "|" ("qemu-arm|-L|/usr/arm-linux-gnueabihf"),
// empty in a native build.
#pragma once

#include <string>
#include <vector>

// The words of an emulator given as "word|word|..."; none for "".
inline std::vector<std::string> emulator_words(const std::string &bar_separated) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < bar_separated.size()) {
        size_t bar = bar_separated.find('|', start);
        if (bar == std::string::npos) bar = bar_separated.size();
        if (bar > start) words.push_back(bar_separated.substr(start, bar - start));
        start = bar + 1;
    }
    return words;
}
