// SPDX-License-Identifier: GPL-3.0-or-later
// The font files of a render when the pilot names none, found on this
// computer by themselves: the goggles' own folders (under $VARNEL_ROOT when
// that is set), then the project's symbol fonts made with the tools
// (device-fonts/ of the build folder beside tools/), then a cache folder of
// the user's, where varnel-fontmaker makes the recording's variant from
// DejaVu Sans Mono Bold on first use.
#pragma once

#include <string>
#include <vector>

// Where fonts are made on first use: $XDG_CACHE_HOME/varnel/fonts, else
// $HOME/.cache/varnel/fonts; "" when neither is set.
std::string osd_font_cache_folder();

// The prefixes (paths of this machine, such as "/home/p/.cache/varnel/fonts/font")
// to load the fonts of variant from, HD or SD files, into *prefixes: the
// first place above holding a page 0 of the kind. Making them is said in
// *note (names escaped for the terminal). False when none is found and none
// could be made, with a message in *error (names as they are) that says what
// to pass.
bool osd_font_search(int variant, bool hd, std::vector<std::string> *prefixes, std::string *note,
                     std::string *error);
