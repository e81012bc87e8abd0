// SPDX-License-Identifier: GPL-3.0-or-later
// The chain that the preview runs: a scratch device root, skyrelay on the
// serial device sending to 127.0.0.1 (with the tap preloaded), and the
// goggles simulator with liboverlayhook.so preloaded, keeping its pushed
// frames in a frame file. All children share one process group of their own,
// die with the preview, and are stopped together.
#pragma once

#include <string>
#include <vector>

struct chain_programs {
    std::string skyrelay, goggles_sim, overlay_library, tap_library, font_maker, dictionary, ttf;
};

// The font variants the goggles load files for: "" (before the flight
// controller's variant is known), then bf, inav, ardu, ultra.
extern const char *const CHAIN_FONT_VARIANTS[5];
// The symbol font that the preview makes for each variant.
extern const char CHAIN_SYMBOL_FONT[];

struct chain_settings {
    bool fakehd = false;          // fakehd_enable
    bool compress_osd = false;    // compress_osd
    bool status_overlay = false;  // show_au_data
    bool quiet_start = false;     // hide_diagnostics: no start-up toasts (a restart)
    bool cache_serial = false;    // the base config turns the relay's reply cache on (kept as it is)
    // Per font variant ("" for the plain files): CHAIN_SYMBOL_FONT or a font
    // set of the fonts folder. Absent: the symbol font.
    std::vector<std::pair<std::string, std::string>> fonts;
};

// The font chosen for a variant in settings.
std::string chain_font_of(const chain_settings &settings, const std::string &variant);
// The font variant of a flight controller's four letters ("INAV" -> "inav");
// "" when unknown.
std::string chain_font_variant(const std::string &fc_variant);

// Makes the scratch root: the symbol fonts of every variant (made with the
// font maker from the DejaVu font), the font sets of fonts_dir (may be ""),
// the dictionary, the air unit's temperature and voltage files, the video
// folder. Returns the root, "" with a reason in *error.
std::string chain_make_root(const chain_programs &programs, const std::string &fonts_dir, std::string *error);
// The font sets found in fonts_dir by chain_make_root: the names of their
// page-0 files without ".bin" ("font_inav" for font_inav.bin, font_inav_2.bin,
// font_inav_hd.bin, font_inav_hd_2.bin).
std::vector<std::string> chain_font_sets(const std::string &root);
// Writes $root/.../config.json: the base settings (a JSON object text, may be
// empty) with fc_keepalive and rec_enabled on and the toggles applied, and
// installs the chosen fonts where the goggles load them. Pages a font set
// does not have are left out, as on a card without them.
bool chain_write_config(const std::string &root, const std::string &base, const chain_settings &settings,
                        std::string *error);
// The config.json of the chain, "" when none was written.
std::string chain_config_text(const std::string &root);
// Reads the toggles a base config switches on.
chain_settings chain_settings_of(const std::string &base);
// The text of the config file, "" for none; false with a reason when it is
// not a JSON object.
bool chain_read_base_config(const std::string &path, std::string *text, std::string *error);

// Starts the goggles simulator, waits for it to be ready, then skyrelay
// (which links chain_pty_path(root) to its pseudo-terminal).
// False with a reason in *error (nothing left running).
bool chain_start(const chain_programs &programs, const std::string &root, const std::string &serial,
                 const std::string &frame_file, const std::string &tap_socket, std::string *error);
// Stops everything started; safe to call when nothing runs.
void chain_stop();
// Which child ended on its own: "" while both run; else a sentence for the page.
std::string chain_check();
// Sends one command line to the goggles simulator and returns the first reply
// line starting with one of the prefixes, "" after timeout_ms.
std::string chain_goggles(const std::string &command, const std::vector<std::string> &prefixes, int timeout_ms);
// The relay's pseudo-terminal, where the layout editor talks to the flight
// controller as the air unit's own software does: a link that skyrelay
// makes in the root.
std::string chain_pty_path(const std::string &root);
// Last lines skyrelay printed, for messages.
std::string chain_relay_output();
