// SPDX-License-Identifier: GPL-3.0-or-later
// Burning a recording's OSD into a copy of its video. One ffmpeg decodes the
// video into 4:2:0 frames on a pipe (YUV4MPEG2), the OSD is drawn at the
// video's size and blended into the few pixels under its cells, and a
// second ffmpeg encodes the frames with the video's sound copied. The OSD of
// each run of frames that shows the same record is drawn once, ahead, by
// worker threads; the frames themselves are only read, blended and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/osd/osd_ffmpeg.h"
#include "tools/osd/osd_file.h"
#include "tools/osd/osd_render.h"

struct osd_burn_request {
    const osd_file *file = nullptr;
    // The record of each OSD frame, fps frames a second of video position
    // from 0; frames of the video past the plan show its last record.
    const std::vector<uint64_t> *plan = nullptr;
    int fps = 30;
    // Fonts and what to leave out; drawn at the video's size (its own
    // scaler is replaced).
    const osd_renderer *renderer = nullptr;
    int jobs = 0;  // 0: the processors this process may run on
    std::string video;
    video_facts source;
    std::string temporary;  // what the encoder writes (a name ffmpeg takes by its extension)
    std::string output;     // where it goes once done, for the checks of its container
    int crf = 20;
    std::string preset = "fast";
    // Frames written so far, and the frames the video is expected to have
    // (0 when its length is unknown); called on the writing thread.
    std::function<void(size_t done, size_t expected)> progress;
};

struct osd_burn_result {
    size_t frames = 0;  // frames the encoder took
    size_t gps_frames = 0, gps_shaped_frames = 0, plus_code_frames = 0;
    std::string failure;  // "" when the encoder's output is a sound video
};

// Decodes, blends and encodes the whole video into request.temporary. Both
// ffmpeg children have ended when it returns.
osd_burn_result osd_burn_video(const osd_burn_request &request);

