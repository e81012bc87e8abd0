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

struct chain_settings {
    bool fakehd = false;          // fakehd_enable
    bool compress_osd = false;    // compress_osd
    bool status_overlay = false;  // show_au_data
};

// Makes the scratch root: fonts (the font*.bin of fonts_dir, or made from the
// DejaVu font), the dictionary, the air unit's temperature and voltage files,
// the video folder. Returns the root, "" with a reason in *error.
std::string chain_make_root(const chain_programs &programs, const std::string &fonts_dir, std::string *error);
// Writes $root/.../config.json: the base settings (a JSON object text, may be
// empty) with fc_keepalive and rec_enabled on and the three toggles applied.
bool chain_write_config(const std::string &root, const std::string &base, const chain_settings &settings,
                        std::string *error);
// Reads the toggles a base config switches on.
chain_settings chain_settings_of(const std::string &base);
// The text of the config file, "" for none; false with a reason when it is
// not a JSON object.
bool chain_read_base_config(const std::string &path, std::string *text, std::string *error);

// Starts the goggles simulator, waits for it to be ready, then skyrelay.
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
// Last lines skyrelay printed, for messages.
std::string chain_relay_output();
