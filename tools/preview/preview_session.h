// SPDX-License-Identifier: GPL-3.0-or-later
// What the preview is doing: it opens the serial device (or says why it
// cannot), runs the chain, watches that OSD arrives (or says what usually
// keeps it away), and carries out the page's buttons: saving a PNG,
// recording an .osd file, and restarting the chain with other settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/preview/editor_session.h"
#include "tools/preview/preview_chain.h"

struct session_options {
    std::string serial;
    std::string fonts_dir;    // "" makes fonts from the DejaVu font
    std::string config_file;  // "" starts from no settings
    std::vector<std::string> config_problems;  // what varnel-config check says of it, for the page
    std::string out_dir;      // PNGs and recordings go here
    chain_programs programs;
};

constexpr int SILENCE_MS = 3000;  // no OSD for this long is worth a message
// Once screens have come, a line is silent only after this long: a flight
// controller with many elements draws only every few seconds.
constexpr int SLOW_SILENCE_MS = 10000;

// Prepares the scratch root and the tap. False with a reason in *error.
bool session_open(const session_options &options, std::string *error);
// Runs until stop turns true, then stops the chain.
void session_run(const std::atomic<bool> &stop);
// Removes the scratch root.
void session_close();

// The page's view of everything, as a JSON text.
std::string session_status_json();
// The flight controller's last drawn screen: the shown grid, the codes row by
// row (22 rows of 60), the non-empty cells outside the grid.
std::string session_screen_json();
// The layout export: the runs of cells the flight controller draws.
std::string session_layout_json();
// The config.json the chain runs with, "" before the first start.
std::string session_config_json();
// Chooses the font for a variant ("", bf, inav, ardu, ultra): "symbol" or a
// font set of the fonts folder; restarts the chain. A JSON reply as below.
std::string session_set_font(const std::string &variant, const std::string &font);
// Each returns a JSON text {"ok": true|false, "path" or "error": ...}.
std::string session_save_png();
std::string session_record(bool start);
// name is fakehd, compress_osd or status_overlay.
std::string session_set(const std::string &name, bool on);

// What the layout editor needs to know of the chain now.
editor_context session_editor_context();

// The messages, for tests and the page.
std::string session_no_device_message(const std::string &serial, const std::string &reason);
// answers: the flight controller answered MSP (but sent no DisplayPort).
// silent_ms: how long nothing has come.
std::string session_silence_message(const std::string &serial, bool answers, int silent_ms = SILENCE_MS);
// A line that drew screens and has drawn none for SLOW_SILENCE_MS.
std::string session_stopped_message(const std::string &serial, uint64_t screens);
