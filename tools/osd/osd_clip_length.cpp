// SPDX-License-Identifier: GPL-3.0-or-later
// The length comparison of a clip's OSD and video, and its words.
#include "tools/osd/osd_clip_length.h"

#include <cstdio>

#include "common/osd_format.h"

namespace {

// Rounds to one decimal, so 45016 ms reads "45.0 s". Even the extremes of int64_t need under 32
// characters, so the text is never cut.
std::string seconds(int64_t ms) {
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

// The sum is widened to 64 bits before 45 is added, so a counter near the top of uint32_t cannot
// wrap. Counter 2655 gives 2700 * 1000 / 60 = 45000 ms.
clip_length osd_clip_length_compare(uint64_t records, uint32_t last_counter, int64_t video_ms) {
    clip_length length;
    length.video_ms = video_ms;
    // The first position whose playback target reaches the counter.
    length.osd_end_ms = (static_cast<int64_t>(last_counter) + 45) * 1000 / 60;
    // The fit stays unknown here although osd_end_ms is already filled in (750 ms for counter 0),
    // so callers must go by fit.
    if (video_ms <= 0 || records == 0) return length;
    // Tested before the lengths, so a single record is reported as such even when its end is close
    // to the video's. Ends exactly 2000 ms apart still agree.
    if (records == 1)
        length.fit = clip_length_fit::one_record;
    else if (video_ms - length.osd_end_ms > OSD_CLIP_LENGTH_SLACK_MS)
        length.fit = clip_length_fit::osd_shorter;
    else if (length.osd_end_ms - video_ms > OSD_CLIP_LENGTH_SLACK_MS)
        length.fit = clip_length_fit::osd_longer;
    else
        length.fit = clip_length_fit::agree;
    return length;
}

// Each figure is rounded by itself, so the three may differ by a tenth: ends of 45040 and 60060 ms
// read 45.0 and 60.1, their difference 15.0.
std::string osd_clip_length_text(const clip_length &l) {
    switch (l.fit) {
    case clip_length_fit::osd_shorter:
        return "the OSD ends at " + seconds(l.osd_end_ms) + " of the " + seconds(l.video_ms) +
               " video: its last frame stays on screen, frozen, for the last " + seconds(l.video_ms - l.osd_end_ms);
    case clip_length_fit::osd_longer:
        return "the OSD goes on to " + seconds(l.osd_end_ms) + ", past the video's end at " + seconds(l.video_ms) +
               ": its last " + seconds(l.osd_end_ms - l.video_ms) + " are not burned";
    case clip_length_fit::one_record:
        return "the .osd holds one record: the same OSD frame stays over the whole " + seconds(l.video_ms) + " video";
    default: return "";
    }
}

std::string osd_clip_length_brief(const clip_length &l) {
    switch (l.fit) {
    case clip_length_fit::osd_shorter:
    case clip_length_fit::osd_longer:
        return "OSD " + seconds(l.osd_end_ms) + ", video " + seconds(l.video_ms);
    case clip_length_fit::one_record: return "one OSD record, video " + seconds(l.video_ms);
    default: return "";
    }
}
