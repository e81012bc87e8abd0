// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the fuzz targets that run the goggles' handlers: the test fonts,
// and a fake vendor recorder with recording switched on, together with the
// check that every recorded draw reached the .osd file whole.
#pragma once

#include <cstdint>

// Writes the plain font pages (small_set: page 0 of SD and HD only) and
// loads them into the built-in modes.
void fuzz_fonts_set_up(bool small_set);

// Switches recording on (config.json in the scratch root) and captures a
// fake recorder that records for ever. Once per process.
void fuzz_recording_set_up();
// Per input: no .osd file, nothing expected.
void fuzz_recording_begin();
// Before a draw that will run the recording step: the recorder's frame
// counter becomes the number of the record that the draw appends.
void fuzz_recording_prepare();
// After the mode of a draw is chosen and before (or as) it records: one more
// record is expected, holding cells when given (null: content not checked).
// A file starts only once the flight controller's variant is known.
void fuzz_recording_expect(const uint16_t *cells);
// Ends the recording and checks the file: the header of the first recorded
// draw, then one whole record per expected draw, numbered in order.
void fuzz_recording_check();
