// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-osd: inspects, checks and renders the recorded-OSD (.osd) files that
// the goggles write beside their video recordings.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/fonts/font_page.h"
#include "tools/osd/osd_burn.h"
#include "tools/osd/osd_ffmpeg.h"
#include "tools/osd/osd_file.h"
#include "tools/osd/osd_clip_length.h"
#include "tools/osd/osd_fakehd_split.h"
#include "tools/osd/osd_font_search.h"
#include "tools/osd/osd_grid.h"
#include "tools/osd/osd_render.h"
#include "tools/osd/osd_scale.h"
#include "tools/osd/osd_scan.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "tools/files/png_io.h"
#include "tools/files/tool_child.h"
#include "tools/files/tool_files.h"

namespace {

// Given by check when it lists a problem, by info when the header is faulty or a record cannot be
// read, by render when a step after its option checks fails, and by burn when a clip failed or the
// folder holds no video.
constexpr int EXIT_PROBLEM = 1;  // the file has a fault, or rendering failed
// Wider than a wrong option: an .osd file that open_checked cannot open and a missing ffmpeg end
// with this status too, so a script that sees 2 should read the message before blaming its own
// command line.
constexpr int EXIT_USAGE = 2;
// burn: every clip burned, but an OSD and its video differ in length, or an
// .osd file has no video.
constexpr int EXIT_BURNED_WITH_WARNINGS = 3;

// The stream is the caller's choice: --help prints to standard output and ends with 0, a wrong
// command line prints to standard error and ends with EXIT_USAGE. The ranges in the text are kept
// elsewhere (--fps, --crf and --jobs in main, --size in osd_scale.h), so a changed limit has to be
// changed here as well.
void usage(FILE *out) {
    fputs(
        "usage: varnel-osd <command> [options] FILE.osd\n"
        "       varnel-osd burn [options] DIR\n"
        "Reads the recorded-OSD files the goggles write beside their videos.\n"
        "\n"
        "commands:\n"
        "  info FILE.osd     header, display geometry, font variant, record count,\n"
        "                    counter range and duration (60 counts per second; unknown\n"
        "                    when the counters are out of order)\n"
        "  check FILE.osd    reports a bad magic or version, a cut header or last record,\n"
        "                    records whose cell count is not 1320, counters out of order\n"
        "                    (back, wrapping, or further ahead than any recording), records\n"
        "                    in holes of a sparse file and a geometry the goggles cannot\n"
        "                    draw; exit status 0 when sound, 1 otherwise.\n"
        "                    Both read at most 12 hours of records (60 a second), tell the\n"
        "                    recorded cells that the recorded grid does not show (row 15 of\n"
        "                    a PAL layout in the SD grid), by row and column, and name every\n"
        "                    element (row, columns, text) that FakeHD's column blocks split:\n"
        "                    in a recording made with FakeHD (an HD recording drawn only where\n"
        "                    FakeHD draws, with its built-in letters or --fakehd-rows), or, for\n"
        "                    an SD recording, those FakeHD would split\n"
        "  render FILE.osd -o OUT\n"
        "                    draws the frames with the font files, as the goggles do:\n"
        "                    OUT a directory: one PNG per record (frame_000000.png, ...),\n"
        "                      or per frame at --fps;\n"
        "                    OUT.mov (ProRes 4444) or OUT.webm (VP9, yuva420p): a video\n"
        "                      with an alpha channel (needs ffmpeg); with --background,\n"
        "                      an opaque H.264 video (.mp4, .mkv, .mov);\n"
        "                    pictures and videos are 1440 x 810, the goggles' screen, or\n"
        "                      --size WxH;\n"
        "                    with --video V: the OSD burned into a copy of the goggles\n"
        "                      recording V at its own size, written to OUT (any container\n"
        "                      ffmpeg knows), as long as V, at its frame rate, its sound\n"
        "                      copied.\n"
        "                    H.264 is High profile, yuv420p, which every phone plays;\n"
        "                    an MP4 or MOV has its index first (+faststart).\n"
        "                    Video frames follow the goggles' playback timing: at video\n"
        "                    position p ms, the record for p * 60 / 1000 - 45.\n"
        "  burn DIR [-o OUTDIR]\n"
        "                    every video in DIR (.mp4, .mov, .mkv, .avi) that has its .osd\n"
        "                    file beside it (VIDEO0001.mp4 and VIDEO0001.osd), burned into\n"
        "                    a copy of the same name in OUTDIR (default DIR/burned, made\n"
        "                    when missing). Clips without an .osd file are skipped, and\n"
        "                    so are outputs that exist, unless --force. One clip that\n"
        "                    fails does not stop the others. Each clip's line and the\n"
        "                    summary say where OSD and video differ in length by more than\n"
        "                    2 s (the OSD frozen at its last frame, or cut at the video's\n"
        "                    end), an .osd of one record, and .osd files without a video.\n"
        "                    Exit status: 0 every clip burned (or burned before, or without\n"
        "                    an .osd); 1 a clip failed; 2 bad usage; 3 all burned, but some\n"
        "                    OSD and video differ in length or an .osd has no video\n"
        "\n"
        "options:\n"
        "  -o, --output OUT           render: directory or video file to write;\n"
        "                             burn: the output folder\n"
        "  -f, --fonts DIR|PREFIX     font files: a directory holding font*.bin, or a\n"
        "                             prefix such as /opt/fonts/font (repeatable, searched\n"
        "                             in order). Default: the goggles' font prefixes\n"
        "                             /storage/sdcard0/font, /opt/fonts/font, /blackbox/font\n"
        "                             (under $VARNEL_ROOT when that is set), then the fonts\n"
        "                             the build made (device-fonts/ beside tools/), then\n"
        "                             ~/.cache/varnel/fonts ($XDG_CACHE_HOME/varnel/fonts),\n"
        "                             where varnel-fontmaker makes the recording's variant\n"
        "                             from DejaVu Sans Mono Bold on first use\n"
        "  -v, --variant NAME         font variant (none, bf, inav, ardu, ultra; default:\n"
        "                             the file's); missing variant pages use the plain files\n"
        "  -r, --fps N                OSD frames drawn per second of video position (1-240;\n"
        "                             default: one picture per record, 30 for videos). A\n"
        "                             burned copy keeps its video's rate: at 60, each of 30\n"
        "                             OSD frames stays for 2 video frames (the goggles replay\n"
        "                             the OSD at 15 a second); its frames counted are the\n"
        "                             video's\n"
        "  -b, --background RRGGBB    render: draw over this colour instead of transparency\n"
        "  -s, --size WxH             render: pictures of this size (even, 320x180 to\n"
        "                             7680x4320), such as 3840x2160 for 4K footage: the\n"
        "                             goggles' 16:9 screen scaled to fit, centred, the\n"
        "                             glyphs resampled (default 1440x810)\n"
        "  -x, --blank x,y,w,h        leave these cells empty, e.g. the home distance\n"
        "                             (repeatable)\n"
        "      --hide-gps             leave the GPS coordinates empty wherever they are\n"
        "                             drawn, frame by frame: the latitude and longitude\n"
        "                             symbols of the font variant (Betaflight's for files\n"
        "                             without one) and the number after each, and any\n"
        "                             number shaped like a coordinate (5 or more decimals,\n"
        "                             such as 52.5219100) and any plus code (9F4MGCC7+Q79,\n"
        "                             short GCC7+Q79) wherever it stands; says in how many\n"
        "                             frames, plus codes apart, and warns when numbers were\n"
        "                             found by their shape alone\n"
        "      --fakehd-rows LETTERS  info, check: FakeHD's fakehd_rows of the goggles the file\n"
        "                             was recorded with (default WWWWWWCCWWWWWWWD)\n"
        "      --fakehd-columns L     info, check: their fakehd_columns (default S)\n"
        "      --video FILE           render: goggles recording to burn the OSD into\n"
        "      --force                burn: replace outputs that exist\n"
        "      --crf N                H.264 quality, 1 (best, largest) to 51 (default 20)\n"
        "      --preset NAME          H.264 speed against size: ultrafast ... veryslow\n"
        "                             (default fast)\n"
        "  -j, --jobs N               render threads (default: all cores)\n"
        "  -h, --help                 this text\n"
        "\n"
        "examples:\n"
        "  varnel-osd info VIDEO0001.osd\n"
        "  varnel-osd render VIDEO0001.osd -o frames --fonts fonts\n"
        "  varnel-osd render VIDEO0001.osd -o osd.mov --size 3840x2160\n"
        "  varnel-osd render VIDEO0001.osd --video VIDEO0001.mp4 -o flight.mp4 --hide-gps\n"
        "  varnel-osd burn /media/card/DCIM/100MEDIA -o ~/flights --hide-gps\n",
        out);
}

// Messages carry file names, shown escaped: one line each, no terminal codes.
int fail(int status, const std::string &message) {
    // The whole message is escaped here, so callers pass file names raw; a name already put
    // through tool_printable would be escaped twice. The status comes back unchanged, which lets a
    // caller write "return fail(...)" in one step.
    fprintf(stderr, "varnel-osd: %s\n", tool_printable(message).c_str());
    return status;
}

// The .osd file being read, closed on every way out.
struct osd_input {
    // Copying is deleted because the destructor closes the file: two copies would hold the same
    // descriptor, and the second would close it again, perhaps after the number had gone to
    // another file.
    osd_file file;
    osd_input() = default;
    osd_input(const osd_input &) = delete;
    osd_input &operator=(const osd_input &) = delete;
    ~osd_input() { osd_file_close(&file); }
};

// Returns true with *file open and *status untouched. On false the message has been printed and
// *status holds what the command must return, so callers pass it on without a message of their
// own.
bool open_checked(const std::string &path, osd_file *file, int *status) {
    std::string error;
    // Checked before the reader opens it: opening a FIFO would wait forever.
    if (!tool_check_input(path, &error) || !osd_file_open(path, file, &error)) {
        *status = fail(EXIT_USAGE, error);
        return false;
    }
    return true;
}

std::string geometry_text(const display_mode &g) {
    char text[160];
    snprintf(text, sizeof text, "%u x %u cells of %u x %u pixels at (%u, %u)", g.columns, g.rows, g.glyph_width,
             g.glyph_height, g.x_offset, g.y_offset);
    std::string out = text;
    // A null name means that the geometry matches no built-in mode. That is a remark and not a
    // fault: whether the goggles can draw the geometry is asked separately, through
    // osd_geometry_problem.
    const char *mode = display_mode_name(g);
    out += mode != nullptr ? std::string(", the ") + mode : std::string(", not a built-in mode");
    return out;
}

// What info and check find in the records, in one bounded pass.
struct record_findings {
    // Filled as far as the pass got, even when find_in_records returns false; the other three
    // members are set only after a complete pass.
    osd_scan_result scan;
    std::vector<std::string> outside;  // cells the grid does not show: a heading, then one line each
    std::vector<std::string> splits;   // elements FakeHD splits: a heading, the elements, the advice
    // True only for an HD recording in which at least one record fitted FakeHD's spread and none
    // contradicted it. run_check uses it to choose between warnings and notes for the split
    // elements.
    bool recorded_with_fakehd = false;
};

// Runs osd_scan_records once and does the cell checks in its visitor, so a long file is read a
// single time. The visitor sees only records that were read: those in holes or past the limit add
// nothing to the tallies, which is why the headings count against scan.read and not file.records.
// Any geometry other than the built-in SD and HD ones gets the check for cells outside the grid
// and no FakeHD findings.
bool find_in_records(const osd_file &file, const fakehd_letters &letters, record_findings *found,
                     std::string *error) {
    const bool sd = display_mode_same_geometry(file.geometry, SD_MODE_GEOMETRY);
    const bool hd = display_mode_same_geometry(file.geometry, HD_MODE_GEOMETRY);
    cells_outside_grid all;
    // Counts records, while `all` merges their cells. Ten records that each draw in the same
    // hidden cell give 10 here, the number named in the heading.
    uint64_t with_outside = 0;
    fakehd_split_tally splits;
    // spread counts the HD records that FakeHD could have drawn; not_fakehd stops at 1, because
    // one contradicting record settles the question for the whole file.
    uint64_t spread = 0, not_fakehd = 0;
    // Scratch for the SD layout that osd_fakehd_unspread writes from an HD record. It is one
    // buffer for the whole pass, so its content holds only until the next record is visited.
    std::vector<uint16_t> sd_layout(CHARACTER_MAP_CELLS);
    auto visit = [&](uint64_t, const uint16_t *cells) {
        cells_outside_grid outside = osd_cells_outside_grid(cells, file.geometry);
        if (outside.cells != 0) {
            ++with_outside;
            osd_cells_outside_grid_merge(&all, outside);
        }
        if (sd) {
            osd_fakehd_split_tally_add(&splits, osd_fakehd_splits(cells, letters));
        } else if (hd && not_fakehd == 0) {
            // An HD recording drawn only where FakeHD draws is taken for one.
            fakehd_fit fit = osd_fakehd_unspread(cells, letters, sd_layout.data());
            // From here on the branch is skipped for the remaining records. Splits tallied before
            // this one stay in `splits`, but they are dropped at the end, since the text is made
            // only when not_fakehd is 0: 100 fitting records followed by one that does not fit
            // give no FakeHD findings.
            if (fit == fakehd_fit::other) ++not_fakehd;
            if (fit == fakehd_fit::spread) {
                ++spread;
                osd_fakehd_split_tally_add(&splits, osd_fakehd_splits(sd_layout.data(), letters));
            }
        }
    };
    // An early return leaves outside and splits empty but keeps the part of the scan already made,
    // which run_check still reports.
    if (!osd_scan_records(file, &found->scan, visit, error)) return false;
    found->outside = osd_cells_outside_grid_text(all, file.geometry);
    // The heading goes in only when there are lines to stand under it. An empty vector is how both
    // commands know that there is nothing to print.
    if (!found->outside.empty())
        found->outside.insert(found->outside.begin(), "cells outside the grid in " + std::to_string(with_outside) +
                                                          " of " + std::to_string(found->scan.read) + " records:");
    // The test for spread > 0 matters for recordings whose records decide nothing either way:
    // without it, such an HD file would be called a FakeHD recording merely because nothing
    // contradicted it.
    found->recorded_with_fakehd = hd && not_fakehd == 0 && spread > 0;
    if (sd || found->recorded_with_fakehd)
        found->splits = osd_fakehd_split_text(splits, letters, found->scan.read, found->recorded_with_fakehd);
    return true;
}

// What the pass could not read, as lines: records past what a recording
// holds, records in holes of a sparse file.
std::vector<std::string> unread_lines(const osd_scan_result &scan) {
    std::vector<std::string> lines;
    // The three counts add up to the records in the file, because the scan moves past a record by
    // reading it, by skipping it in a hole, or by giving up on the rest. not_read is set only when
    // the limit is reached, so this line does not appear after a read error.
    if (scan.not_read != 0)
        lines.push_back("the file holds " + std::to_string(scan.read + scan.in_holes + scan.not_read) +
                        " records, more than a recording of 12 hours at 60 a second holds: the last " +
                        std::to_string(scan.not_read) + " were not read");
    // The total covers all holes met, the range only the first run of them. With records 10-19 and
    // 40-49 in holes the line says 20 records, "the first are records 10-19".
    if (scan.in_holes != 0)
        lines.push_back(std::to_string(scan.in_holes) + " records lie in holes of the file, never written (the first " +
                        (scan.first_hole == scan.last_hole ? "is record " + std::to_string(scan.first_hole)
                                                           : "are records " + std::to_string(scan.first_hole) + "-" +
                                                                 std::to_string(scan.last_hole)) +
                        ")");
    return lines;
}

// The first line is the heading and stands flush, the others are indented by two blanks under it.
// An empty block prints nothing.
void print_block(const std::vector<std::string> &lines) {
    for (size_t i = 0; i < lines.size(); ++i) printf("%s%s\n", i == 0 ? "" : "  ", lines[i].c_str());
}

// Prints what it learns as it goes, each part resting on the one before: without a usable header
// neither the geometry nor the record count means anything, so it stops there. Oddities such as a
// geometry that cannot be drawn or counters out of order are reported without changing the status,
// which stays 0; judging the file is run_check's part.
int run_info(const std::string &path, const fakehd_letters &letters) {
    osd_input in;
    const osd_file &file = in.file;
    int status = 0;
    if (!open_checked(path, &in.file, &status)) return status;
    printf("file: %s (%llu bytes)\n", tool_printable(path).c_str(), static_cast<unsigned long long>(file.size));
    std::string problem = osd_file_header_problem(file);
    if (!problem.empty()) {
        printf("header: %s\n", problem.c_str());
        return EXIT_PROBLEM;
    }
    printf("format: version %u\n", file.version);
    printf("display: %s\n", geometry_text(file.geometry).c_str());
    std::string drawable = osd_geometry_problem(file.geometry);
    if (!drawable.empty()) printf("display: not drawable: %s\n", drawable.c_str());
    int variant = file.font_variant;
    printf("font variant: %d (%s)\n", variant, font_variant_name(variant));
    printf("records: %llu", static_cast<unsigned long long>(file.records));
    // file.records counts whole records only, so the cut one is named beside the number and is not
    // part of it.
    if (file.cut_bytes != 0)
        printf(" and a cut last record (%llu of %d bytes)", static_cast<unsigned long long>(file.cut_bytes),
               OSD_RECORD_SIZE);
    printf("\n");
    record_findings found;
    std::string error;
    if (!find_in_records(file, letters, &found, &error)) return fail(EXIT_PROBLEM, path + ": " + error);
    const osd_scan_result &scan = found.scan;
    for (const std::string &line : unread_lines(scan)) printf("records: %s\n", line.c_str());
    // False when no record was read, as in a file without records or one lying wholly in holes.
    // The four counters would then be mere zeros, so neither they nor a duration are printed.
    if (scan.any_counter) {
        printf("counters: %u to %u (first %u, last %u)\n", scan.low, scan.high, scan.first, scan.last);
        // Out of order, no span of counters is the recording's length.
        if (scan.out_of_order == 0)
            printf("duration: %.2f s at 60 counts per second\n", (scan.last - scan.first) / 60.0);
        else
            printf("duration: unknown: the counters are out of order in %llu place%s (%s; varnel-osd check lists "
                   "them)\n",
                   static_cast<unsigned long long>(scan.out_of_order), scan.out_of_order == 1 ? "" : "s",
                   osd_counter_step_text(scan.out_of_order_examples.front()).c_str());
    }
    print_block(found.outside);
    print_block(found.splits);
    return 0;
}

// Sorts the findings into three lists, and only problems decide the exit status: a file with
// warnings and notes alone is still "ok" and gives 0. Everything is gathered before anything is
// printed, so the output runs from warnings through notes to problems, whatever order they were
// found in.
int run_check(const std::string &path, const fakehd_letters &letters) {
    osd_input in;
    const osd_file &file = in.file;
    int status = 0;
    if (!open_checked(path, &in.file, &status)) return status;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    // Filled first by assigning the whole list of cells outside the grid and only then by
    // appending FakeHD's splits; the other way round, the assignment would wipe out the splits.
    // The cells are left out when the geometry cannot be drawn, which is listed as a problem
    // already.
    std::vector<std::string> warnings;
    std::string header = osd_file_header_problem(file);
    if (!header.empty()) {
        problems.push_back(header);
    } else {
        std::string drawable = osd_geometry_problem(file.geometry);
        if (!drawable.empty()) problems.push_back("display geometry: " + drawable);
        // Records count from 0, so the number of whole records is also the number of the cut one:
        // after 10 whole records, 0 to 9, the cut one is record 10.
        if (file.cut_bytes != 0)
            problems.push_back("last record cut: " + std::to_string(file.cut_bytes) + " of " +
                               std::to_string(OSD_RECORD_SIZE) + " bytes (record " + std::to_string(file.records) +
                               ")");
        record_findings found;
        std::string error;
        // A read error becomes one more problem and does not end the command. The scan then holds
        // what was found up to the unreadable record, and the lines below still report it.
        if (!find_in_records(file, letters, &found, &error)) problems.push_back(error);
        const osd_scan_result &scan = found.scan;
        for (const std::string &line : unread_lines(scan)) problems.push_back(line);
        for (const auto &[record, count] : scan.bad_count_examples)
            problems.push_back("record " + std::to_string(record) + ": cell count " + std::to_string(count) +
                               ", expected 1320");
        // The scan keeps the first five examples but counts them all. With 12 bad records there
        // are five lines from the loop above and then "7 more records with a bad cell count"; with
        // five or fewer this line is left out.
        if (scan.bad_counts > scan.bad_count_examples.size())
            problems.push_back(std::to_string(scan.bad_counts - scan.bad_count_examples.size()) +
                               " more records with a bad cell count");
        // Playback picks a record by scanning counters upwards: past a step
        // back it shows the wrong records, and the length is unknown.
        for (const osd_counter_step &step : scan.out_of_order_examples)
            problems.push_back("counters out of order: " + osd_counter_step_text(step));
        if (scan.out_of_order > scan.out_of_order_examples.size())
            problems.push_back(std::to_string(scan.out_of_order - scan.out_of_order_examples.size()) +
                               " more counters out of order");
        if (file.records == 0) notes.push_back("no records");
        // The file is sound, but the pilot's layout loses elements.
        if (drawable.empty()) warnings = found.outside;
        // Split elements a pilot sees in the recording warn; those FakeHD
        // would split in an SD layout are for a pilot who turns it on.
        for (const std::string &line : found.splits)
            (found.recorded_with_fakehd ? warnings : notes).push_back(line);
    }
    const std::string name = tool_printable(path);
    for (const std::string &w : warnings) printf("%s: warning: %s\n", name.c_str(), w.c_str());
    for (const std::string &n : notes) printf("%s: note: %s\n", name.c_str(), n.c_str());
    for (const std::string &p : problems) printf("%s: %s\n", name.c_str(), p.c_str());
    if (problems.empty()) printf("%s: ok\n", name.c_str());
    return problems.empty() ? 0 : EXIT_PROBLEM;
}

// Ignores the case of s only: its tail is lowered, the suffix is compared as given. Callers must
// therefore pass the suffix in lower case; ".mp4" matches "CLIP.MP4", while ".MP4" would match
// nothing.
bool ends_with(const std::string &s, const std::string &suffix) {
    if (s.size() < suffix.size()) return false;
    std::string tail = s.substr(s.size() - suffix.size());
    // tolower is defined only for values of unsigned char and EOF. A byte of a UTF-8 name can be
    // negative as a plain char, hence the cast.
    for (char &c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
}

bool find_program(const char *name) { return !child_find_program(name).empty(); }

// An output being written aside: removed unless committed.
struct output_owner {
    // One owner per temporary file, so copying is deleted: a copy going out of scope would abandon
    // the output while the other was still being written.
    tool_output output;
    output_owner() = default;
    output_owner(const output_owner &) = delete;
    output_owner &operator=(const output_owner &) = delete;
    ~output_owner() { tool_output_abandon(&output); }
};

// The fonts of a render, released on every way out.
struct renderer_fonts {
    // Borrowed, not owned: it points into the render_options, which must outlive this guard.
    // run_render creates the guard only after prepare_fonts succeeded, and in a folder burn each
    // clip loads its fonts and gives them back before the next clip loads its own.
    osd_renderer *renderer;
    ~renderer_fonts() { osd_renderer_release(renderer); }
};

// Decided by choose_output from the output's name, the background and --video. Everything but
// png_frames needs ffmpeg and is written to a temporary file first.
enum class output_kind { png_frames, alpha_video, h264_video };

// The settings of one run, filled by main and changed further on the way. run_render sets a
// missing fps and loads the renderer's fonts; run_burn reuses one object for the whole folder and
// rewrites video, output, label, clip and clips before each clip, so whatever else is set here
// carries over to the next clip.
struct render_options {
    std::string output;
    std::vector<std::string> prefixes;
    int variant = -1;  // -1: the file's
    int fps = 0;       // 0: one picture per record
    std::string video;
    int jobs = 0;
    bool hide_gps = false;
    int crf = 20;
    std::string preset = "fast";
    osd_renderer renderer;
    // --size: the pictures' size, when not the plane's own.
    bool sized = false;
    // main points renderer.scaler at this member, so the options are handed on by pointer or
    // reference: a copy's renderer would still point at the scaler of the object it was copied
    // from.
    osd_scaler scaler;
    // Progress: "render", or the clip's name while burning a folder, whose
    // clip of clips gives the overall share.
    std::string label = "render";
    // Counted from 1 while a folder is burned. Both stay 0 for a single render, which is how
    // progress leaves out the overall share and how run_render knows that nobody has printed the
    // clip's notes yet.
    int clip = 0;
    int clips = 0;
};

// Runs before any file is opened, so a wrong combination costs nothing. --video decides first and
// makes any output name a video. Without it the extension chooses: "frames" means a directory of
// PNG files, "osd.mov" a video with alpha unless a background is given, and "osd.mp4" without a
// background is refused.
int choose_output(const render_options &o, output_kind *kind) {
    if (o.output.empty()) return fail(EXIT_USAGE, "render needs -o OUT (a directory or a .mov/.webm file)");
    const bool alpha_name = ends_with(o.output, ".mov") || ends_with(o.output, ".webm");
    const bool video_name = alpha_name || ends_with(o.output, ".mp4") || ends_with(o.output, ".mkv");
    if (!o.video.empty() && o.sized)
        return fail(EXIT_USAGE, "--size does not apply with --video: the OSD is drawn at the video's own size");
    if (!o.video.empty())
        *kind = output_kind::h264_video;
    else if (!video_name)
        *kind = output_kind::png_frames;
    else if (alpha_name && o.renderer.transparent)
        *kind = output_kind::alpha_video;
    else if (!o.renderer.transparent)
        *kind = output_kind::h264_video;
    else
        return fail(EXIT_USAGE, "a video with an alpha channel is .mov (ProRes 4444) or .webm (VP9); "
                                "give --background for an opaque one");
    std::string error;
    if (!o.video.empty() && !tool_check_input(o.video, &error)) return fail(EXIT_USAGE, error);
    // Asked only for videos, so PNG frames can be rendered on a computer without ffmpeg.
    if (*kind != output_kind::png_frames && !find_program("ffmpeg"))
        return fail(EXIT_USAGE, "videos need ffmpeg, which is not installed; render PNG frames into a directory");
    return 0;
}

// The record drawn in each output frame: one per record, or the goggles'
// playback rule at fps frames per second of video position, up to the end
// of the video burned into, else a second past the last record's turn.
bool plan_frames(const osd_file &file, const std::vector<uint32_t> &counters, int fps, int64_t video_ms,
                 std::vector<uint64_t> *plan, std::string *error) {
    // Record numbers and not counters go into the plan: here frame k is record k, whatever its
    // counter says, so this path also works for files whose counters are out of order.
    if (fps == 0) {
        for (uint64_t k = 0; k < file.records; ++k) plan->push_back(k);
        return true;
    }
    int64_t end_ms = video_ms;
    // No video, or one whose length is not known: the counters give the end instead. counters must
    // not be empty here, since max_element's result is dereferenced; open_for_render has refused
    // files without records.
    if (end_ms <= 0) {
        uint32_t last = *std::max_element(counters.begin(), counters.end());
        // Bounds the loop below. A single stray counter of 4294967295 would stand for 19884 hours,
        // more than two billion frames at 30 a second. The division by 216000 turns counts into
        // whole hours, 60 a second for 3600 seconds.
        if (last > MAX_VIDEO_COUNTS) {
            *error = "counters reach " + std::to_string(last) + " (" + std::to_string(last / 216000) +
                     " hours of video), more than any recording; render one picture per record instead "
                     "(without --fps)";
            return false;
        }
        // The playback rule turned round: counter c has its turn at (c + 45) * 1000 / 60 ms. With
        // a last counter of 600 that is 10750 ms; a second more, and 1 so that a frame exactly at
        // 11750 still counts, gives 11751. At 30 frames a second the last frame is number 352, at
        // 11733 ms. The sum is made in 64 bits, since the product can pass 32.
        end_ms = (static_cast<int64_t>(last) + 45) * 1000 / 60 + 1000 + 1;
    }
    // A burned copy is as long as the video: frames past its end are frames
    // ffmpeg never takes.
    for (int64_t i = 0;; ++i) {
        // Worked out from the frame number each time, so rounding does not add up: at 30 frames a
        // second the positions are 0, 33, 66, 100. Adding 33 ms per frame would fall 10 ms behind
        // in every second.
        int64_t position = i * 1000 / fps;
        if (position >= end_ms) break;
        plan->push_back(osd_select_record(counters.data(), counters.size(), osd_playback_target(position)));
    }
    return true;
}

// ffmpeg's command: raw RGBA frames of the renderer's size on its standard
// input, into temporary (burned copies: osd_burn.h). Opaque videos are H.264
// High, yuv420p, which every phone plays; the index of an MP4 goes first
// (+faststart) so that it plays while it downloads. Alpha videos are ProRes
// 4444 (.mov) or VP9 (.webm).
std::vector<std::string> ffmpeg_arguments(const render_options &o, output_kind kind, const std::string &temporary) {
    // -y because the temporary file already exists when ffmpeg starts: tool_output_begin made it.
    // A question about overwriting it could not be answered either, as standard input carries the
    // frames.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    // ffmpeg applies options to the next file named, so these describe the raw input and those
    // added after "-i -" the output; that is why -pix_fmt appears twice. Raw frames carry no size
    // of their own: a width or height other than that of the pictures drawn would shift every row.
    // o.fps must be set by now, which run_render sees to.
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                             std::to_string(osd_render_width(&o.renderer)) + "x" +
                                 std::to_string(osd_render_height(&o.renderer)),
                             "-framerate", std::to_string(o.fps), "-i", "-"});
    if (kind == output_kind::alpha_video) {
        // Chosen by the destination's name. For VP9 the bit rate of 0 goes with -crf: it makes the
        // quality alone decide, where another value would cap the rate.
        if (ends_with(o.output, ".mov"))
            args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
        else
            args.insert(args.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-row-mt", "1", "-pix_fmt",
                                     "yuva420p"});
    } else {
        // x264 names the lowest profile its tools need; the 8x8 transform,
        // off only in ultrafast, is High's, so every preset gives High.
        args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-crf",
                                 std::to_string(o.crf), "-preset", o.preset, "-x264-params", "8x8dct=1"});
        if (mp4_family(o.output)) args.insert(args.end(), {"-movflags", "+faststart"});
    }
    // "file:" keeps names that begin with "-" or look like a protocol plain files.
    args.push_back("file:" + temporary);
    return args;
}

// "\r[2/4] clip: 5/10 frames (50%), overall 37%", once per percent.
struct progress {
    std::string label;
    int clip = 0, clips = 0;
    // Starts at a value no percentage takes, so the first call prints even at 0%.
    int last_percent = -1;
    void show(size_t done, size_t total) {
        // total must not be 0. draw_frames calls this only inside its loop, which does not run for
        // an empty plan.
        int percent = static_cast<int>(done * 100 / total);
        if (percent == last_percent) return;
        fprintf(stderr, "\r%s: %zu/%zu frames (%d%%)", label.c_str(), done, total, percent);
        // The clips before this one count as 100 each. In the second of four clips at 50%: (1 *
        // 100 + 50) / 4 = 37.5, shown as 37. Skipped and failed clips count as done too, since
        // clip is the place in the list.
        if (clips > 0) fprintf(stderr, ", overall %d%%", static_cast<int>(((clip - 1) * 100.0 + percent) / clips));
        last_percent = percent;
    }
};

// How many frames lost coordinates, and a warning when some were found by
// their shape alone: the layout draws them with symbols of another font than
// the clip's variant, so other position text may be left.
// The plus codes are counted, never shown: the report must not give the place away.
void report_hidden_gps(const std::string &path, int variant, size_t frames, size_t shaped_frames,
                       size_t plus_code_frames, size_t total) {
    // The order of the four neighbouring counts matters and the compiler cannot tell them apart:
    // frames with coordinates emptied, those among them found by shape, frames with plus codes,
    // then the frames in all.
    fprintf(stderr, "varnel-osd: %s: --hide-gps: coordinates emptied in %zu of %zu frames, plus codes in %zu\n",
            tool_printable(path).c_str(), frames, total, plus_code_frames);
    if (shaped_frames == 0) return;
    osd_gps_symbols symbols = osd_gps_symbols_for(variant);
    fprintf(stderr,
            "varnel-osd: %s: warning: in %zu frames, numbers shaped like coordinates stand without the %s GPS "
            "symbols (0x%02X, 0x%02X) before them; they were emptied by their shape: look at the output for "
            "other position text\n",
            tool_printable(path).c_str(), shaped_frames, font_variant_name(variant), symbols.latitude,
            symbols.longitude);
}

// Where drawn frames go: PNG files in a folder, or in order to ffmpeg.
struct frame_sink {
    std::string folder;  // PNG frames
    // Set: frames go to ffmpeg in order. Null: each one becomes a file in folder. draw_frames
    // takes its mode from this pointer alone.
    ffmpeg_process *video = nullptr;
    // Changed and read only by the thread that runs draw_frames, between batches, so it needs no
    // atomic.
    bool closed = false;  // ffmpeg took no more frames
};

struct draw_result {
    size_t frames = 0;  // frames handed to the sink
    // Empty means success. An encoder that stopped taking frames is not entered here by
    // draw_frames; run_render lets encoder_verdict decide whether that was a failure.
    std::string failure;
    size_t gps_frames = 0, gps_shaped_frames = 0, plus_code_frames = 0;
};

// Draws the planned frames with jobs threads, batch by batch: a video takes
// them in order, so a batch waits for the writer; PNG frames are written by
// the thread that drew them.
draw_result draw_frames(const osd_file &file, const std::vector<uint64_t> &plan, const osd_renderer &renderer,
                        int jobs, frame_sink *sink, progress *shown) {
    draw_result result;
    const size_t total = plan.size();
    // Decides which buffers are made at all: a video needs a picture per place in the batch, to be
    // written in order later, while PNG output needs one set of buffers per thread, since a frame
    // is written before its thread takes another.
    const bool to_video = sink->video != nullptr;
    // Two frames per thread keep the threads busy between writes and also bound the memory: 8
    // threads hold 16 pictures, about 75 MB at 1440 x 810 with 4 bytes a pixel. jobs must be at
    // least 1 for a plan with frames, or the loop would never advance.
    const size_t batch = static_cast<size_t>(jobs) * 2;
    std::vector<rgba_image> pictures(to_video ? batch : 0);
    std::vector<std::vector<uint8_t>> scanlines(to_video ? 0 : static_cast<size_t>(jobs));
    std::vector<std::vector<uint8_t>> pngs(to_video ? 0 : static_cast<size_t>(jobs));
    // One framebuffer and one stretch of cells_scratch per worker, picked by its number. They are
    // made once and reused for the whole plan, and since no two workers share one, no lock is
    // needed.
    std::vector<std::vector<uint8_t>> framebuffers(static_cast<size_t>(jobs), std::vector<uint8_t>(FRAMEBUFFER_BYTES));
    std::vector<uint16_t> cells_scratch(static_cast<size_t>(jobs) * CHARACTER_MAP_CELLS);
    std::atomic<bool> failed{false};
    std::atomic<int> failure_claimed{0};
    std::atomic<size_t> gps_frames{0}, gps_shaped_frames{0}, plus_code_frames{0};
    // Called from several threads. The exchange lets the first caller alone write result.failure,
    // an ordinary string, and it is read only after the threads are joined; `failed` then makes
    // the others stop before their next frame.
    auto report = [&](const std::string &message) {
        if (failure_claimed.exchange(1) == 0) result.failure = message;
        failed = true;
    };
    for (size_t first = 0; first < total && !failed && !sink->closed; first += batch) {
        const size_t count = std::min(batch, total - first);
        // The threads draw their frames from this counter, so a slow frame does not hold up the
        // rest of a fixed share. fetch_add gives each index to one thread; every thread runs once
        // past count and stops there.
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            uint16_t *cells = &cells_scratch[static_cast<size_t>(worker) * CHARACTER_MAP_CELLS];
            for (size_t i; (i = next.fetch_add(1)) < count && !failed;) {
                // i is the place in the batch and picks the picture; frame is the place in the
                // whole plan and picks the record and the file name.
                const size_t frame = first + i;
                uint32_t counter = 0, cell_count = 0;
                if (!osd_file_read_record(file, plan[frame], &counter, &cell_count, cells)) {
                    report("cannot read record " + std::to_string(plan[frame]));
                    return;
                }
                uint8_t *framebuffer = framebuffers[static_cast<size_t>(worker)].data();
                osd_gps_found gps;
                if (to_video) {
                    osd_render_cells(&renderer, cells, framebuffer, &pictures[i], &gps);
                } else {
                    const size_t w = static_cast<size_t>(worker);
                    osd_render_cells_png(&renderer, cells, framebuffer, &scanlines[w], &pngs[w], &gps);
                    // Large enough for any size_t: "/frame_" has 7 characters, a 64-bit number up
                    // to 20, ".png" 4, and the closing zero makes 32. The number is the frame's
                    // place in the plan, not its record, because with --fps one record may be
                    // drawn in several frames.
                    char name[32];
                    snprintf(name, sizeof name, "/frame_%06zu.png", frame);
                    std::string write_error;
                    if (!png_write_bytes(sink->folder + name, pngs[w], &write_error)) report(write_error);
                }
                // The three counts go up by one per frame, however many cells were emptied in it,
                // because the report speaks of frames. They are atomic since all workers share
                // them.
                if (gps.cells_emptied > 0) ++gps_frames;
                if (gps.shaped_alone > 0) ++gps_shaped_frames;
                if (gps.plus_codes > 0) ++plus_code_frames;
            }
        };
        std::vector<std::thread> threads;
        // Starts at 1 because the calling thread works as number 0. With one job no thread is
        // started.
        for (int w = 1; w < jobs; ++w) threads.emplace_back(work, w);
        work(0);
        // Everything after this relies on the join: the pictures of the batch are complete,
        // result.failure may be read, and cells and framebuffers are free for the next batch.
        for (std::thread &t : threads) t.join();
        // PNG frames were written by the workers, so the whole batch counts. For a video the
        // number is cut back to the frames ffmpeg took: if it refuses the sixth picture of a
        // batch, i is 5 and five are counted.
        size_t handed = count;
        if (to_video)
            for (size_t i = 0; i < count && !failed && !sink->closed; ++i)
                if (!encoder_write(sink->video, pictures[i].pixels.data(), pictures[i].pixels.size())) {
                    // Ends both this loop and the outer one without setting a failure: run_render
                    // hands the flag to encoder_verdict together with ffmpeg's exit code and
                    // messages.
                    sink->closed = true;
                    handed = i;
                }
        result.frames += handed;
        shown->show(first + count, total);
    }
    // The progress line ends in no newline of its own; this one keeps later messages from being
    // written over it.
    fprintf(stderr, "\n");
    result.gps_frames = gps_frames;
    result.gps_shaped_frames = gps_shaped_frames;
    result.plus_code_frames = plus_code_frames;
    return result;
}

// The OSD burned into a copy of o.video, at the video's size (osd_burn.h).
draw_result burn_video(const osd_file &file, const std::vector<uint64_t> &plan, const video_facts &source,
                       const std::string &temporary, const render_options &o, progress *shown) {
    // The request points at the file, the plan and the renderer and copies none of them, so they
    // must live until osd_burn_video returns; here they belong to run_render, which waits for it.
    osd_burn_request request;
    request.file = &file;
    request.plan = &plan;
    request.fps = o.fps;
    request.renderer = &o.renderer;
    // Passed on as given, 0 when --jobs was not used: run_render works out a number of threads
    // only for the path through draw_frames.
    request.jobs = o.jobs;
    request.video = o.video;
    request.source = source;
    request.temporary = temporary;
    request.output = o.output;
    request.crf = o.crf;
    request.preset = o.preset;
    // Captures the pointer by value; the progress it points to is a local of run_render and
    // outlives the call.
    request.progress = [shown](size_t done, size_t expected) { shown->show(done, expected); };
    osd_burn_result burned = osd_burn_video(request);
    fprintf(stderr, "\n");
    draw_result drawn;
    drawn.frames = burned.frames;
    drawn.failure = burned.failure;
    drawn.gps_frames = burned.gps_frames;
    drawn.gps_shaped_frames = burned.gps_shaped_frames;
    drawn.plus_code_frames = burned.plus_code_frames;
    return drawn;
}

// Opens and checks the .osd file for rendering; an exit status on failure.
int open_for_render(const std::string &path, osd_input *in, std::vector<uint32_t> *counters) {
    int status = 0;
    if (!open_checked(path, &in->file, &status)) return status;
    const osd_file &file = in->file;
    // The header is judged first, since the geometry is only worth checking when it was read from
    // a sound one.
    std::string problem = osd_file_header_problem(file);
    if (problem.empty()) problem = osd_geometry_problem(file.geometry);
    if (!problem.empty()) return fail(EXIT_PROBLEM, path + ": " + problem);
    // Later steps rest on this: plan_frames takes the largest counter, and the number of threads
    // is limited by the length of the plan, neither of which works with nothing to draw.
    if (file.records == 0) return fail(EXIT_PROBLEM, path + ": no records to render");
    if (file.cut_bytes != 0)
        fprintf(stderr, "varnel-osd: %s: last record cut (%llu of %d bytes), not drawn\n", tool_printable(path).c_str(),
                static_cast<unsigned long long>(file.cut_bytes), OSD_RECORD_SIZE);
    std::string error;
    if (!osd_file_read_counters(file, counters, &error)) return fail(EXIT_PROBLEM, path + ": " + error);
    return 0;
}

// Declared ahead because run_render, for a single clip, needs it before its definition; run_burn
// calls it for each clip it is about to burn.
clip_length clip_notes(const std::string &osd, const std::string &video, const std::string &label, int fps);

// Loads the fonts of the recorded geometry and variant into o->renderer.
int prepare_fonts(const std::string &path, const osd_file &file, render_options *o, int *variant) {
    // A copy, so that what the search finds is not kept in the options: the next clip of a folder
    // may have another variant or geometry and needs a search of its own. Prefixes given with
    // --fonts skip the search.
    std::vector<std::string> prefixes = o->prefixes;
    *variant = o->variant >= 0 ? o->variant : file.font_variant;
    std::string note, error;
    if (prefixes.empty()) {
        // None given: found (or made) on this computer, as paths of this machine.
        const bool hd = file.geometry.glyph_width != SD_GLYPH_WIDTH;
        if (!osd_font_search(*variant, hd, &prefixes, &note, &error)) return fail(EXIT_PROBLEM, error);
        if (!note.empty()) fprintf(stderr, "varnel-osd: %s\n", note.c_str());
    }
    // The loader roots device paths in $VARNEL_ROOT; these are this machine's.
    unsetenv("VARNEL_ROOT");
    if (!osd_renderer_prepare(&o->renderer, file.geometry, *variant, prefixes, &note, &error))
        return fail(EXIT_PROBLEM, error);
    // The note can hold several lines. Each is printed with the clip's name before it, the last
    // one also when it has no newline at its end; a closing newline gives no empty line.
    for (size_t start = 0; start < note.size();) {
        size_t end = note.find('\n', start);
        if (end == std::string::npos) end = note.size();
        fprintf(stderr, "varnel-osd: %s: %s\n", tool_printable(path).c_str(), note.substr(start, end - start).c_str());
        start = end + 1;
    }
    // The symbols follow the variant actually used: with --variant, the GPS symbols of that
    // variant are looked for and not those of the variant the file names. *variant also goes back
    // to run_render for the report.
    o->renderer.hide_gps = o->hide_gps;
    o->renderer.gps = osd_gps_symbols_for(*variant);
    return 0;
}

// The path of one output: choose the kind, open the recording, plan which record each frame shows,
// load the fonts, draw, then let ffmpeg finish and move the result into place. Cheap refusals come
// first, so a wrong option or a bad file is told before anything is created. Whatever was acquired
// is held by guards, so each early return gives it back. run_burn calls this once per clip with
// the same options.
int run_render(const std::string &path, render_options *o) {
    output_kind kind = output_kind::png_frames;
    if (int status = choose_output(*o, &kind); status != 0) return status;
    const bool to_video = kind != output_kind::png_frames;
    // Only videos need a rate. For PNG frames 0 stays and means one picture per record.
    if (to_video && o->fps == 0) o->fps = 30;

    osd_input in;
    std::vector<uint32_t> counters;
    if (int status = open_for_render(path, &in, &counters); status != 0) return status;
    std::string error;
    if (to_video && !tool_output_allowed(o->output, &error)) return fail(EXIT_USAGE, error);
    // Keeps its defaults when there is no video to probe; plan_frames then takes the end from the
    // counters.
    video_facts source;
    if (!o->video.empty()) probe_video(o->video, &source);
    // A folder's burn says it for each clip before rendering it.
    if (!o->video.empty() && o->clips == 0) clip_notes(path, o->video, "varnel-osd: " + tool_printable(o->video), o->fps);
    std::vector<uint64_t> plan;
    if (!plan_frames(in.file, counters, o->fps, source.duration_ms, &plan, &error))
        return fail(EXIT_PROBLEM, path + ": " + error);

    int variant = 0;
    if (int status = prepare_fonts(path, in.file, o, &variant); status != 0) return status;
    renderer_fonts fonts{&o->renderer};

    // ffmpeg writes beside the destination, under a name of the same
    // extension (its choice of container), renamed into place once it is
    // done. Declared first, it is removed last: after ffmpeg is stopped.
    output_owner video_output;
    ffmpeg_process enc;
    frame_sink sink;
    const bool burn = !o->video.empty();
    if (to_video) {
        if (int stale = tool_output_remove_stale(o->output); stale > 0)
            fprintf(stderr, "varnel-osd: %s: removed %d unfinished copies left by runs that were killed\n",
                    tool_printable(o->output).c_str(), stale);
        if (!tool_output_begin(o->output, true, &video_output.output, &error)) return fail(EXIT_PROBLEM, error);
        // ffmpeg opens the temporary file by name, so this descriptor is not needed. Putting -1 in
        // its place in the same step keeps video_output from later closing a number that may by
        // then belong to another file.
        close(std::exchange(video_output.output.fd, -1));
        // Without this, writing to an ffmpeg that has quit would end the whole program by signal:
        // no message, the temporary file left behind, and the remaining clips of a folder not
        // burned.
        signal(SIGPIPE, SIG_IGN);  // an encoder that quits shows as a write error
        if (!burn && !encoder_start(&enc, ffmpeg_arguments(*o, kind, video_output.output.temporary), &error))
            return fail(EXIT_PROBLEM, error);
        sink.video = &enc;
    } else {
        // Makes the last part of the path only; the folders above it must exist. A folder already
        // there is accepted, and frames of the same number in it are written anew.
        if (mkdir(o->output.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(EXIT_PROBLEM, o->output + ": " + strerror(errno));
        sink.folder = o->output;
    }

    progress shown{o->label, o->clip, o->clips};
    draw_result drawn;
    if (burn) {
        drawn = burn_video(in.file, plan, source, video_output.output.temporary, *o, &shown);
    } else {
        // hardware_concurrency may return 0 when the number is not known; the max turns that into
        // one thread.
        int jobs = o->jobs > 0 ? o->jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // No more threads than frames: a plan of 3 frames on 8 cores uses 3 threads and batches of
        // 6. This also spares the buffers that idle threads would have had.
        jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), plan.size()));
        drawn = draw_frames(in.file, plan, o->renderer, jobs, &sink, &shown);
    }
    if (o->hide_gps) report_hidden_gps(path, variant, drawn.gps_frames, drawn.gps_shaped_frames, drawn.plus_code_frames,
                                    drawn.frames);
    // After a failure of our own, ffmpeg is stopped (by its owner), not left
    // to encode the rest of the video.
    if (to_video && !burn && drawn.failure.empty()) {
        std::string said;
        // Finishing is what makes the temporary file complete, so it comes before the commit. The
        // exit code alone is not the verdict: encoder_verdict also weighs the messages, whether
        // frames were refused and the file itself. An empty verdict means success.
        int code = encoder_finish(&enc, &said);
        show_ffmpeg_messages(said);
        std::string verdict = encoder_verdict(code, said, sink.closed, video_output.output.temporary, o->output);
        if (!verdict.empty()) drawn.failure = verdict;
    }
    // The commit reports its own error into the same string, so the next line covers drawing,
    // encoding and renaming alike. With a failure already noted there is no commit, and
    // video_output removes the temporary file when it goes out of scope.
    if (to_video && drawn.failure.empty()) tool_output_commit(&video_output.output, &drawn.failure);
    if (!drawn.failure.empty()) return fail(EXIT_PROBLEM, drawn.failure);
    // The result goes to standard output, while progress, notes and errors go to standard error,
    // so that a script can read the one without the other.
    printf("%s: %zu frames\n", tool_printable(o->output).c_str(), drawn.frames);
    return 0;
}

// Names beginning with a dot are left out, such as the "._VIDEO0001.mp4" that macOS leaves on
// memory cards, which is no video. A name must also have something before its extension, which
// becomes the stem looked for as .osd.
bool is_video_name(const std::string &name) {
    for (const char *extension : {".mp4", ".mov", ".mkv", ".avi"})
        if (ends_with(name, extension) && name.size() > strlen(extension) && name[0] != '.') return true;
    return false;
}

// Compares device and inode, so the same folder is recognised through a link, a relative path or a
// closing slash. False as well when either path cannot be read, so both must exist for the answer
// to mean anything.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// " (a link to T, outside the folder)" when the clip at path is a symbolic
// link whose file lies outside the folder (inside: its real path and "/"):
// the pilot burns a file that another folder holds.
std::string link_note(const std::string &path, const std::string &inside) {
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report the file behind it, and no
    // link would ever be seen.
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return "";
    char *target = realpath(path.c_str(), nullptr);
    if (target == nullptr) return "";
    std::string real = target;
    free(target);
    // The slash at the end of inside matters: without it a file in /clips2 would pass as lying in
    // /clips. When inside is empty because the folder's real path could not be found, each link is
    // noted.
    if (!inside.empty() && real.compare(0, inside.size(), inside) == 0) return "";
    return " (a link to " + tool_printable(real) + ", outside the folder)";
}

// The clip's recorded OSD against its video, said before it is burned: the
// lengths when they disagree, and the OSD's frame rate when the video's is
// another. Its length comparison is returned for the summary.
clip_length clip_notes(const std::string &osd, const std::string &video, const std::string &label, int fps) {
    clip_length length;
    video_facts facts;
    osd_input in;
    std::string error;
    osd_scan_result scan;
    // Without a visitor the scan only gathers counters and cell counts, which is all the
    // comparison needs. On failure the default length is returned, and nothing is printed here.
    if (!probe_video(video, &facts) || !osd_file_open(osd, &in.file, &error) ||
        !osd_file_header_problem(in.file).empty() || !osd_scan_records(in.file, &scan, nullptr, &error))
        return length;  // the burn itself says what is wrong
    // Takes the highest counter and not the last one, together with the number of records read.
    length = osd_clip_length_compare(scan.read, scan.high, facts.duration_ms);
    const std::string said = osd_clip_length_text(length);
    if (!said.empty()) fprintf(stderr, "%s: warning: %s\n", label.c_str(), said.c_str());
    unsigned long num = 0, den = 0;
    // The rate is a fraction: "30000/1001" is 29.97 frames a second. Text of another shape, or a
    // zero below the line, skips the remark on rates.
    if (sscanf(facts.frame_rate.c_str(), "%lu/%lu", &num, &den) == 2 && den > 0) {
        const double rate = static_cast<double>(num) / static_cast<double>(den);
        // Half a frame of tolerance keeps close rates quiet: 29.97 against 30 says nothing. 59.94
        // against 30 is told, each OSD frame staying for 2 video frames. The rate suggested is
        // held to 240, the most --fps takes.
        if (rate > fps + 0.5)
            fprintf(stderr,
                    "%s: the OSD is drawn at %d frames a second (--fps), the video runs at %.4g: each OSD frame "
                    "stays for %.2g video frames, and the frames counted are the video's (the goggles replay "
                    "the OSD at 15 a second; --fps %.0f draws one per video frame)\n",
                    label.c_str(), fps, rate, rate / fps, rate < 240 ? rate : 240.0);
        else if (rate + 0.5 < fps)
            fprintf(stderr,
                    "%s: the OSD is drawn at %d frames a second (--fps), the video runs at %.4g: the copy keeps "
                    "the video's rate and shows %.4g of each second's %d OSD frames (the goggles replay the OSD "
                    "at 15 a second)\n",
                    label.c_str(), fps, rate, rate, fps);
    }
    return length;
}

// Every video of a folder that has its .osd beside it, burned into a copy in
// the output folder under the same name.
int run_burn(std::string folder, const std::string &output_folder, bool force, render_options *o) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // These options have a meaning for a single render but not here, where the loop sets the video
    // and its size for each clip. They are refused rather than ignored, so that nobody waits for a
    // whole folder to find them without effect.
    if (!o->renderer.transparent) return fail(EXIT_USAGE, "burn draws over the video; --background does not apply");
    if (!o->video.empty()) return fail(EXIT_USAGE, "burn finds the videos in the folder; --video does not apply");
    if (o->sized) return fail(EXIT_USAGE, "burn draws the OSD at each video's own size; --size does not apply");
    if (!find_program("ffmpeg")) return fail(EXIT_USAGE, "burning needs ffmpeg, which is not installed");
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) return fail(EXIT_USAGE, folder + ": " + strerror(errno));
    std::vector<std::string> videos, recordings;
    while (const dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        struct stat status {};
        // stat follows links, so a linked clip is taken like a file and a folder named like a
        // video is not. Entries that cannot be read, such as broken links, are passed over.
        if (stat((folder + "/" + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (is_video_name(name)) videos.push_back(name);
        if (ends_with(name, ".osd") && name.size() > 4 && name[0] != '.') recordings.push_back(name);
    }
    char *real_folder = realpath(folder.c_str(), nullptr);
    // Ends in a slash for the comparison in link_note, and is empty when the real path could not
    // be found. free accepts the null pointer of that case.
    const std::string inside = real_folder != nullptr ? std::string(real_folder) + "/" : "";
    free(real_folder);
    closedir(listing);
    // readdir gives names in no fixed order. Sorted, the clips run in the order of their numbers,
    // and the [k/n] labels stay the same from run to run.
    std::sort(videos.begin(), videos.end());
    // An .osd file whose video is not beside it cannot be burned: named, not skipped silently.
    std::sort(recordings.begin(), recordings.end());
    std::vector<std::string> lone;
    for (const std::string &r : recordings) {
        // Cuts the 4 characters of ".osd", in whatever case they are written. The stems themselves
        // are compared exactly: "video1.osd" does not belong to "VIDEO1.mp4".
        const std::string stem = r.substr(0, r.size() - 4);
        if (std::none_of(videos.begin(), videos.end(),
                         [&](const std::string &v) { return v.substr(0, v.rfind('.')) == stem; }))
            lone.push_back(r);
    }
    if (videos.empty())
        return fail(EXIT_PROBLEM, folder + ": no videos (.mp4, .mov, .mkv, .avi) in it" +
                                      (lone.empty() ? std::string() : ", only " + std::to_string(lone.size()) +
                                                                          " .osd files without their video"));

    // Must be a copy made before the loop: main passes o->output itself as output_folder, by
    // reference, and the loop overwrites o->output for each clip.
    const std::string out_folder = output_folder.empty() ? folder + "/burned" : output_folder;
    if (mkdir(out_folder.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(EXIT_PROBLEM, out_folder + ": cannot make the folder: " + strerror(errno));
    // Comes after mkdir, because same_file needs both folders to exist. Each copy has the name of
    // its source, so in the same folder it would stand where the clip itself stands, and --force
    // would put it in the clip's place.
    if (same_file(folder, out_folder))
        return fail(EXIT_USAGE, out_folder + ": is the folder of the clips; give another with -o");

    for (const std::string &r : lone)
        fprintf(stderr, "%s: warning: no video of that name beside it (.mp4, .mov, .mkv, .avi): not burned\n",
                tool_printable(r).c_str());
    // Each clip ends in exactly one of these four, so they add up to clips in the summary.
    int burned = 0, without_osd = 0, existing = 0, failed = 0;
    std::vector<std::pair<std::string, clip_length>> disagree;
    const int clips = static_cast<int>(videos.size());
    for (int k = 0; k < clips; ++k) {
        const std::string &name = videos[static_cast<size_t>(k)];
        const std::string stem = name.substr(0, name.rfind('.'));
        std::string osd = folder + "/" + stem + ".osd";
        struct stat status {};
        if (stat(osd.c_str(), &status) != 0) {
            // The goggles' files may come with their extension in capitals, and on a file system
            // that tells the cases apart the two names are different files. The small spelling is
            // tried first.
            osd = folder + "/" + stem + ".OSD";
            if (stat(osd.c_str(), &status) != 0) {
                fprintf(stderr, "[%d/%d] %s: skipped, no %s.osd beside it\n", k + 1, clips,
                        tool_printable(name).c_str(), tool_printable(stem).c_str());
                ++without_osd;
                continue;
            }
        }
        const std::string out = out_folder + "/" + name;
        // lstat and not stat, so that a link already standing at this name counts as an output
        // even when its target is gone. Clips skipped here are not compared in length, so they do
        // not add to the warnings of this run.
        if (!force && lstat(out.c_str(), &status) == 0) {
            fprintf(stderr, "[%d/%d] %s: skipped, %s exists (--force replaces it)\n", k + 1, clips,
                    tool_printable(name).c_str(), tool_printable(out).c_str());
            ++existing;
            continue;
        }
        // From here to the call the shared options are turned into those of this clip. Everything
        // else in them stays as the command line gave it.
        o->video = folder + "/" + name;
        o->output = out;
        o->label = "[" + std::to_string(k + 1) + "/" + std::to_string(clips) + "] " + tool_printable(name) +
                   link_note(folder + "/" + name, inside);
        o->clip = k + 1;
        o->clips = clips;
        // The options may still hold 0 here, since run_render puts in 30 only later; the same 30
        // is used so that the note speaks of the rate that will be drawn.
        const clip_length length = clip_notes(osd, o->video, o->label, o->fps > 0 ? o->fps : 30);
        // Noted before the burn, so a clip that then fails is still named in the list of differing
        // lengths.
        if (!osd_clip_length_brief(length).empty()) disagree.emplace_back(name, length);
        // Each clip on its own: one that fails does not stop the others.
        if (run_render(osd, o) == 0)
            ++burned;
        else
            ++failed;
    }
    printf("%s: %d clips: %d burned into %s, %d without an .osd file, %d already burned, %d failed\n",
           tool_printable(folder).c_str(), clips, burned, tool_printable(out_folder).c_str(), without_osd, existing,
           failed);
    // Standard output is buffered when it goes to a file or a pipe, and standard error is not:
    // without the flush the lists below could appear before the summary they belong to.
    fflush(stdout);
    if (!disagree.empty()) {
        std::string list;
        for (const auto &[name, length] : disagree)
            list += (list.empty() ? "" : ", ") + tool_printable(name) + " (" + osd_clip_length_brief(length) + ")";
        fprintf(stderr, "varnel-osd: %s: %zu clip%s whose OSD and video differ in length: %s\n",
                tool_printable(folder).c_str(), disagree.size(), disagree.size() == 1 ? "" : "s", list.c_str());
    }
    if (!lone.empty()) {
        std::string list;
        for (const std::string &r : lone) list += (list.empty() ? "" : ", ") + tool_printable(r);
        fprintf(stderr, "varnel-osd: %s: %zu .osd file%s without a video: %s\n", tool_printable(folder).c_str(),
                lone.size(), lone.size() == 1 ? "" : "s", list.c_str());
    }
    // A failed clip outranks the warnings: with both, the status is 1 and the lists above still
    // tell of the differences.
    if (failed > 0) return EXIT_PROBLEM;
    return disagree.empty() && lone.empty() ? 0 : EXIT_BURNED_WITH_WARNINGS;
}

// The whole text must be one decimal number from low to high: "30x" and an empty text are refused.
// *out changes only on success, so an option's default survives a refusal.
bool parse_int(const char *text, int low, int high, int *out) {
    char *end = nullptr;
    // strtol sets errno when the number does not fit a long and leaves it alone otherwise, so an
    // older error has to be cleared first.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// A directory becomes the prefix of the font files in it: "/opt/fonts" and "/opt/fonts/" both give
// "/opt/fonts/font". Anything else, also a path that does not exist, is taken as a prefix as it
// stands.
std::string font_prefix(const std::string &given) {
    struct stat status {};
    if (stat(given.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return (given.empty() || given.back() != '/' ? given + "/" : given) + "font";
    return given;
}

}  // namespace

// Reads all options into one render_options, checking each value where it stands, then makes the
// scaler and hands over to one command. The options are not tied to a command here: info and check
// receive only the path and FakeHD's letters, so the drawing options have no effect on them.
int main(int argc, char **argv) {
    // Options without a short letter. They begin at 1000 so that none can equal a character, which
    // is what getopt_long returns for the others.
    enum { OPT_VIDEO = 1000, OPT_HIDE_GPS, OPT_FORCE, OPT_CRF, OPT_PRESET, OPT_FAKEHD_ROWS, OPT_FAKEHD_COLUMNS };
    int width = 0, height = 0;
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},  {"fonts", required_argument, nullptr, 'f'},
        {"variant", required_argument, nullptr, 'v'}, {"fps", required_argument, nullptr, 'r'},
        {"background", required_argument, nullptr, 'b'}, {"blank", required_argument, nullptr, 'x'},
        {"video", required_argument, nullptr, OPT_VIDEO}, {"jobs", required_argument, nullptr, 'j'},
        {"hide-gps", no_argument, nullptr, OPT_HIDE_GPS}, {"force", no_argument, nullptr, OPT_FORCE},
        {"crf", required_argument, nullptr, OPT_CRF},  {"preset", required_argument, nullptr, OPT_PRESET},
        {"fakehd-rows", required_argument, nullptr, OPT_FAKEHD_ROWS},
        {"fakehd-columns", required_argument, nullptr, OPT_FAKEHD_COLUMNS},
        {"size", required_argument, nullptr, 's'},    {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    render_options o;
    bool force = false;
    fakehd_letters letters = fakehd_default_letters();
    std::string error;
    int c;
    while ((c = getopt_long(argc, argv, "o:f:v:r:b:x:j:s:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': o.output = optarg; break;
        case 'f': o.prefixes.push_back(font_prefix(optarg)); break;
        case 'v':
            if (!font_variant_from_name(optarg, &o.variant))
                return fail(EXIT_USAGE, std::string("unknown variant \"") + optarg + "\" (none, bf, inav, ardu, ultra)");
            break;
        case 'r':
            if (!parse_int(optarg, 1, 240, &o.fps))
                return fail(EXIT_USAGE, std::string("--fps takes 1-240, not \"") + optarg + "\"");
            break;
        case 'b': {
            const char *text = optarg[0] == '#' ? optarg + 1 : optarg;
            // Checked by hand because strtoul takes more than colours: a sign, blanks or "0x" in
            // front, and any length. Six hexadecimal digits also rule out an overflow.
            if (strlen(text) != 6 || strspn(text, "0123456789abcdefABCDEF") != 6)
                return fail(EXIT_USAGE, std::string("--background takes RRGGBB, not \"") + optarg + "\"");
            unsigned long v = strtoul(text, nullptr, 16);
            o.renderer.transparent = false;
            // The casts keep the lowest 8 bits of each shift: FF8000 gives 255, then 128 from
            // 0xFF80, then 0.
            o.renderer.background[0] = static_cast<uint8_t>(v >> 16);
            o.renderer.background[1] = static_cast<uint8_t>(v >> 8);
            o.renderer.background[2] = static_cast<uint8_t>(v);
            break;
        }
        case 'x': {
            osd_blank blank;
            if (!osd_parse_blank(optarg, &blank, &error)) return fail(EXIT_USAGE, error);
            o.renderer.blanks.push_back(blank);
            break;
        }
        case 's':
            // Only parsed here. The scaler is made once after the loop, so a repeated --size costs
            // nothing and the last one counts.
            if (!osd_parse_size(optarg, &width, &height, &error)) return fail(EXIT_USAGE, error);
            o.sized = true;
            break;
        case OPT_VIDEO: o.video = optarg; break;
        case OPT_HIDE_GPS: o.hide_gps = true; break;
        case OPT_FORCE: force = true; break;
        case OPT_FAKEHD_ROWS: {
            // As the goggles take the setting: rows past a short string are W.
            const size_t length = strnlen(optarg, FAKEHD_SD_ROWS);
            for (size_t k = 0; k < FAKEHD_SD_ROWS; ++k) letters.rows[k] = k < length ? optarg[k] : 'W';
            break;
        }
        case OPT_FAKEHD_COLUMNS: letters.column = optarg[0] != '\0' ? optarg[0] : 'S'; break;
        case OPT_CRF:
            // High has no lossless coding: 0 would need High 4:4:4, which phones do not play.
            if (!parse_int(optarg, 1, 51, &o.crf))
                return fail(EXIT_USAGE, std::string("--crf takes 1-51, not \"") + optarg + "\"");
            break;
        case OPT_PRESET: {
            static const char *const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                  "medium",    "slow",      "slower",   "veryslow"};
            if (std::find_if(std::begin(presets), std::end(presets),
                             [](const char *p) { return strcmp(p, optarg) == 0; }) == std::end(presets))
                return fail(EXIT_USAGE, std::string("--preset takes ultrafast, superfast, veryfast, faster, fast, "
                                                    "medium, slow, slower or veryslow, not \"") +
                                            optarg + "\"");
            o.preset = optarg;
            break;
        }
        case 'j':
            if (!parse_int(optarg, 1, 1024, &o.jobs))
                return fail(EXIT_USAGE, std::string("--jobs takes 1-1024, not \"") + optarg + "\"");
            break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return EXIT_USAGE;
        }
    }
    // Exactly two words must remain after the options, the command and its file or folder; several
    // files in one call are not taken.
    if (argc - optind != 2) {
        usage(stderr);
        return EXIT_USAGE;
    }
    // The plane's own size is drawn pixel for pixel, as without --size.
    if (o.sized && (width != FRAMEBUFFER_WIDTH || height != FRAMEBUFFER_HEIGHT)) {
        // Also the place where the size limits are enforced, with the reason in error. The
        // renderer gets its pointer only after the scaler is complete.
        if (!osd_scaler_init(&o.scaler, width, height, &error)) return fail(EXIT_USAGE, error);
        o.renderer.scaler = &o.scaler;
    }
    std::string command = argv[optind];
    std::string path = argv[optind + 1];
    if (command == "info") return run_info(path, letters);
    if (command == "check") return run_check(path, letters);
    if (command == "render") return run_render(path, &o);
    // -o is the output folder here and not a file. run_burn receives it by reference along with
    // the options that hold it.
    if (command == "burn") return run_burn(path, o.output, force, &o);
    return fail(EXIT_USAGE, "unknown command \"" + command + "\" (info, check, render, burn; --help)");
}
