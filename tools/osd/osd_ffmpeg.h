// SPDX-License-Identifier: GPL-3.0-or-later
// ffprobe and ffmpeg as child processes of varnel-osd: what a video is, an
// ffmpeg that takes frames on its standard input (an encoder) or gives them
// on its standard output (a decoder), and whether what an encoder wrote is a
// video that plays. The children die with the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/files/tool_child.h"

// Frames are planned from video position 0 to the last counter; a damaged
// counter must not plan billions of them, nor a damaged video claim more.
// 12 hours at 60 counts a second.
constexpr uint32_t MAX_VIDEO_COUNTS = 12u * 3600 * 60;

// What ffprobe tells of a video's first video stream and its length.
struct video_facts {
    int64_t duration_ms = 0;
    std::string frame_rate;  // "30000/1001", or "" when unknown
    // Colour tags as ffprobe names them ("bt709", "tv"), "" when untagged.
    std::string color_space, color_primaries, color_transfer, color_range;
};
// False when ffprobe is missing or cannot read it.
bool probe_video(const std::string &video, video_facts *facts);

// An ffmpeg child with a pipe to its standard input or from its standard
// output; its messages kept in memory, to be shown and judged when it ends.
struct ffmpeg_process {
    child_process process;
    int input = -1;   // frames to an encoder
    int output = -1;  // frames from a decoder
    int messages = -1;
    ffmpeg_process() = default;
    ffmpeg_process(const ffmpeg_process &) = delete;
    ffmpeg_process &operator=(const ffmpeg_process &) = delete;
    ~ffmpeg_process();
};

// Starts ffmpeg with arguments (argv[0] looked up on PATH), reading its
// standard input from e->input.
bool encoder_start(ffmpeg_process *e, const std::vector<std::string> &arguments, std::string *error);
// Starts ffmpeg writing its standard output to e->output, its standard
// input /dev/null.
bool decoder_start(ffmpeg_process *e, const std::vector<std::string> &arguments, std::string *error);
// Writes all of data to its input; false when it takes no more.
bool encoder_write(ffmpeg_process *e, const uint8_t *data, size_t length);
// Ends its input and output and waits: its exit code, and what it said.
int encoder_finish(ffmpeg_process *e, std::string *said);

// True for the names whose container ffmpeg writes as MP4 or QuickTime.
bool mp4_family(const std::string &name);
// True when the top-level boxes of an MP4 or QuickTime file include its
// index ("moov"): without it no player opens the file, which is what a full
// card leaves.
bool has_movie_index(const std::string &path);
// Why ffmpeg's output is no good, or "": its exit status, a write error it
// reported (it exits 0 after some of them), an empty file, an MP4 without
// its index.
std::string encoder_verdict(int code, const std::string &said, bool closed_early, const std::string &temporary,
                            const std::string &output);
// Each line of what ffmpeg said on standard error, as "ffmpeg: LINE".
void show_ffmpeg_messages(const std::string &said);
