// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a clip's recorded OSD and its video agree in length. The goggles
// show the record of counter c from video position (c + 45) / 60 s, so the
// OSD of a clip ends where its last counter is shown; past that the last
// frame stays on screen, and records shown after the video's end are never
// seen. A flight controller draws a few screens a second at the least, so
// ends closer together than OSD_CLIP_LENGTH_SLACK_MS agree.
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t OSD_CLIP_LENGTH_SLACK_MS = 2000;

enum class clip_length_fit {
    agree,
    osd_shorter,  // the last OSD frame stays on screen for the rest of the video
    osd_longer,   // the OSD's last part is past the video's end, so not burned
    one_record,   // one frame over the whole video
    unknown,      // no video length to compare with
};

struct clip_length {
    clip_length_fit fit = clip_length_fit::unknown;
    int64_t osd_end_ms = 0;  // video position where the last record is shown
    int64_t video_ms = 0;
};

// Compares a recording of records records whose highest counter is
// last_counter with a video of video_ms milliseconds (0 or less: unknown).
clip_length osd_clip_length_compare(uint64_t records, uint32_t last_counter, int64_t video_ms);

// What the pilot reads in the clip's line: "the OSD ends at 45.0 s of the
// 60.0 s video: its last frame stays on screen for the last 15.0 s";
// "" when they agree or nothing is known.
std::string osd_clip_length_text(const clip_length &length);
// The same in short, for the summary: "OSD 45.0 s, video 60.0 s".
std::string osd_clip_length_brief(const clip_length &length);
