// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-osd: inspects, checks and renders the recorded-OSD (.osd) files that
// the goggles write beside their video recordings.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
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
#include <vector>

#include "tools/fonts/font_page.h"
#include "tools/osd/osd_file.h"
#include "tools/osd/osd_grid.h"
#include "tools/osd/osd_render.h"
#include "overlay/display_output.h"
#include "overlay/fonts.h"
#include "tools/files/png_io.h"
#include "tools/files/tool_files.h"

namespace {

constexpr int EXIT_PROBLEM = 1;  // the file has a fault, or rendering failed
constexpr int EXIT_USAGE = 2;
// Frames are planned from video position 0 to the last counter; a damaged
// counter must not plan billions of them. 12 hours at 60 counts a second.
constexpr uint32_t MAX_VIDEO_COUNTS = 12u * 3600 * 60;

void usage(FILE *out) {
    fputs(
        "usage: varnel-osd <command> [options] FILE.osd\n"
        "       varnel-osd burn [options] DIR\n"
        "Reads the recorded-OSD files the goggles write beside their videos.\n"
        "\n"
        "commands:\n"
        "  info FILE.osd     header, display geometry, font variant, record count,\n"
        "                    counter range and duration (60 counts per second)\n"
        "  check FILE.osd    reports a bad magic or version, a cut header or last record,\n"
        "                    records whose cell count is not 1320 and a geometry the\n"
        "                    goggles cannot draw; exit status 0 when sound, 1 otherwise.\n"
        "                    Both tell the recorded cells that the recorded grid does not\n"
        "                    show (row 15 of a PAL layout in the SD grid), by row and column\n"
        "  render FILE.osd -o OUT\n"
        "                    draws the frames with the font files, as the goggles do:\n"
        "                    OUT a directory: one PNG per record (frame_000000.png, ...),\n"
        "                      or per frame at --fps;\n"
        "                    OUT.mov (ProRes 4444) or OUT.webm (VP9, yuva420p): a video\n"
        "                      with an alpha channel (needs ffmpeg);\n"
        "                    with --video V: the OSD burned into a copy of the goggles\n"
        "                      recording V, written to OUT (any container ffmpeg knows),\n"
        "                      as long as V.\n"
        "                    Video frames follow the goggles' playback timing: at video\n"
        "                    position p ms, the record for p * 60 / 1000 - 45.\n"
        "  burn DIR [-o OUTDIR]\n"
        "                    every video in DIR (.mp4, .mov, .mkv, .avi) that has its .osd\n"
        "                    file beside it (VIDEO0001.mp4 and VIDEO0001.osd), burned into\n"
        "                    a copy of the same name in OUTDIR (default DIR/burned, made\n"
        "                    when missing). Clips without an .osd file are skipped, and\n"
        "                    so are outputs that exist, unless --force. One clip that\n"
        "                    fails does not stop the others; exit status 1 when any did\n"
        "\n"
        "options:\n"
        "  -o, --output OUT           render: directory or video file to write;\n"
        "                             burn: the output folder\n"
        "  -f, --fonts DIR|PREFIX     font files: a directory holding font*.bin, or a\n"
        "                             prefix such as /opt/fonts/font (repeatable, searched\n"
        "                             in order; default: the goggles' font prefixes\n"
        "                             /storage/sdcard0/font, /opt/fonts/font, /blackbox/font,\n"
        "                             under $VARNEL_ROOT when that is set)\n"
        "  -v, --variant NAME         font variant (none, bf, inav, ardu, ultra; default:\n"
        "                             the file's); missing variant pages use the plain files\n"
        "  -r, --fps N                frames per second of video position (1-240; default:\n"
        "                             one picture per record, 30 for videos)\n"
        "  -b, --background RRGGBB    render: draw over this colour instead of transparency\n"
        "  -x, --blank x,y,w,h        leave these cells empty, e.g. the home distance\n"
        "                             (repeatable)\n"
        "      --hide-gps             leave the GPS coordinates empty wherever they are\n"
        "                             drawn, frame by frame: the latitude and longitude\n"
        "                             symbols of the font variant (Betaflight's for files\n"
        "                             without one) and the number after each, and any\n"
        "                             number shaped like a coordinate (5 or more decimals,\n"
        "                             such as 52.5219100) wherever it stands; says in how\n"
        "                             many frames, and warns when numbers were found by\n"
        "                             their shape alone\n"
        "      --video FILE           render: goggles recording to burn the OSD into\n"
        "      --force                burn: replace outputs that exist\n"
        "  -j, --jobs N               render threads (default: all cores)\n"
        "  -h, --help                 this text\n"
        "\n"
        "examples:\n"
        "  varnel-osd info VIDEO0001.osd\n"
        "  varnel-osd render VIDEO0001.osd -o frames --fonts fonts\n"
        "  varnel-osd render VIDEO0001.osd --video VIDEO0001.mp4 -o flight.mp4 --hide-gps\n"
        "  varnel-osd burn /media/card/DCIM/100MEDIA -o ~/flights --hide-gps\n",
        out);
}

int fail(int status, const std::string &message) {
    fprintf(stderr, "varnel-osd: %s\n", message.c_str());
    return status;
}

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
    const char *mode = display_mode_name(g);
    out += mode != nullptr ? std::string(", the ") + mode : std::string(", not a built-in mode");
    return out;
}

// Lines on the cells of the records that the recorded grid does not show:
// "in N of M records:" first, then one per lost row or set of columns.
std::vector<std::string> outside_grid_lines(const osd_file &file, std::string *error) {
    cells_outside_grid all;
    uint64_t with = 0;
    std::vector<uint16_t> cells(CHARACTER_MAP_CELLS);
    for (uint64_t k = 0; k < file.records; ++k) {
        uint32_t counter = 0, count = 0;
        if (!osd_file_read_record(file, k, &counter, &count, cells.data())) {
            *error = "cannot read record " + std::to_string(k);
            return {};
        }
        cells_outside_grid found = osd_cells_outside_grid(cells.data(), file.geometry);
        if (found.cells == 0) continue;
        ++with;
        osd_cells_outside_grid_merge(&all, found);
    }
    std::vector<std::string> lines = osd_cells_outside_grid_text(all, file.geometry);
    if (!lines.empty())
        lines.insert(lines.begin(), "cells outside the grid in " + std::to_string(with) + " of " +
                                        std::to_string(file.records) + " records:");
    return lines;
}

int run_info(const std::string &path) {
    osd_file file;
    int status = 0;
    if (!open_checked(path, &file, &status)) return status;
    printf("file: %s (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(file.size));
    std::string problem = osd_file_header_problem(file);
    if (!problem.empty()) {
        printf("header: %s\n", problem.c_str());
        osd_file_close(&file);
        return EXIT_PROBLEM;
    }
    printf("format: version %u\n", file.version);
    printf("display: %s\n", geometry_text(file.geometry).c_str());
    std::string drawable = osd_geometry_problem(file.geometry);
    if (!drawable.empty()) printf("display: not drawable: %s\n", drawable.c_str());
    int variant = file.font_variant;
    printf("font variant: %d (%s)\n", variant, font_variant_name(variant));
    printf("records: %llu", static_cast<unsigned long long>(file.records));
    if (file.cut_bytes != 0)
        printf(" and a cut last record (%llu of %d bytes)", static_cast<unsigned long long>(file.cut_bytes),
               OSD_RECORD_SIZE);
    printf("\n");
    std::vector<uint32_t> counters;
    std::string error;
    if (!osd_file_read_counters(file, &counters, &error)) {
        osd_file_close(&file);
        return fail(EXIT_PROBLEM, path + ": " + error);
    }
    if (!counters.empty()) {
        uint32_t low = *std::min_element(counters.begin(), counters.end());
        uint32_t high = *std::max_element(counters.begin(), counters.end());
        printf("counters: %u to %u (first %u, last %u)\n", low, high, counters.front(), counters.back());
        printf("duration: %.2f s at 60 counts per second\n", (high - low) / 60.0);
    }
    std::vector<std::string> outside = outside_grid_lines(file, &error);
    osd_file_close(&file);
    if (!error.empty()) return fail(EXIT_PROBLEM, path + ": " + error);
    for (size_t i = 0; i < outside.size(); ++i) printf("%s%s\n", i == 0 ? "" : "  ", outside[i].c_str());
    return 0;
}

int run_check(const std::string &path) {
    osd_file file;
    int status = 0;
    if (!open_checked(path, &file, &status)) return status;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    std::string header = osd_file_header_problem(file);
    if (!header.empty()) {
        problems.push_back(header);
    } else {
        std::string drawable = osd_geometry_problem(file.geometry);
        if (!drawable.empty()) problems.push_back("display geometry: " + drawable);
        if (file.cut_bytes != 0)
            problems.push_back("last record cut: " + std::to_string(file.cut_bytes) + " of " +
                               std::to_string(OSD_RECORD_SIZE) + " bytes (record " + std::to_string(file.records) +
                               ")");
        int bad_counts = 0;
        uint32_t previous = 0;
        for (uint64_t k = 0; k < file.records; ++k) {
            uint32_t counter = 0, count = 0;
            if (!osd_file_read_record(file, k, &counter, &count, nullptr)) {
                problems.push_back("cannot read record " + std::to_string(k));
                break;
            }
            if (count != CHARACTER_MAP_CELLS && ++bad_counts <= 5)
                problems.push_back("record " + std::to_string(k) + ": cell count " + std::to_string(count) +
                                   ", expected 1320");
            if (k > 0 && counter < previous)
                notes.push_back("record " + std::to_string(k) + ": counter goes back from " +
                                std::to_string(previous) + " to " + std::to_string(counter));
            previous = counter;
        }
        if (bad_counts > 5) problems.push_back(std::to_string(bad_counts - 5) + " more records with a bad cell count");
        if (file.records == 0) notes.push_back("no records");
        // The file is sound, but the pilot's layout loses elements.
        std::string error;
        if (drawable.empty())
            for (const std::string &line : outside_grid_lines(file, &error)) warnings.push_back(line);
        if (!error.empty()) problems.push_back(error);
    }
    osd_file_close(&file);
    for (const std::string &w : warnings) printf("%s: warning: %s\n", path.c_str(), w.c_str());
    for (size_t i = 0; i < notes.size() && i < 5; ++i) printf("%s: note: %s\n", path.c_str(), notes[i].c_str());
    for (const std::string &p : problems) printf("%s: %s\n", path.c_str(), p.c_str());
    if (problems.empty()) printf("%s: ok\n", path.c_str());
    return problems.empty() ? 0 : EXIT_PROBLEM;
}

bool ends_with(const std::string &s, const std::string &suffix) {
    if (s.size() < suffix.size()) return false;
    std::string tail = s.substr(s.size() - suffix.size());
    for (char &c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
}

bool find_program(const char *name) {
    const char *path = getenv("PATH");
    if (path == nullptr) return false;
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string candidate = list.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts a program found on PATH with a pipe on its standard input
// (to_program) or its standard output; *ours is our end of it. Arguments go
// to it directly, never through a shell, so that file names stay file names.
// quiet sends its standard error to /dev/null. -1 with a reason on failure.
pid_t spawn_piped(const std::vector<std::string> &arguments, bool to_program, bool quiet, int *ours,
                  std::string *error) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    const int theirs = to_program ? pipe_fds[0] : pipe_fds[1];
    *ours = to_program ? pipe_fds[1] : pipe_fds[0];
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(theirs, to_program ? STDIN_FILENO : STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        int null = quiet ? open("/dev/null", O_WRONLY) : -1;
        if (null >= 0) dup2(null, STDERR_FILENO);
        std::vector<char *> argv;
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(theirs);
    fcntl(*ours, F_SETFD, FD_CLOEXEC);
    return pid;
}

// ffmpeg reading raw RGBA frames on its standard input.
struct encoder {
    pid_t pid = -1;
    int input = -1;
};

bool encoder_start(encoder *e, const std::vector<std::string> &arguments, std::string *error) {
    e->pid = spawn_piped(arguments, true, false, &e->input, error);
    return e->pid > 0;
}

bool encoder_write(encoder *e, const uint8_t *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(e->input, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int encoder_finish(encoder *e) {
    if (e->input >= 0) close(e->input);
    e->input = -1;
    int status = 0;
    while (waitpid(e->pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The length of a video in milliseconds, as ffprobe reads it. False when
// ffprobe is missing or cannot read the file.
bool video_duration_ms(const std::string &video, int64_t *ms) {
    if (!find_program("ffprobe")) return false;
    // Its complaints about a broken file are ffmpeg's to make, next.
    int output = -1;
    std::string error;
    pid_t pid = spawn_piped({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", "file:" + video},
                            false, true, &output, &error);
    if (pid < 0) return false;
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && text.size() < 4096) text.append(buffer, static_cast<size_t>(n));
    close(output);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    char *end = nullptr;
    double seconds = strtod(text.c_str(), &end);
    if (end == text.c_str() || !(seconds > 0) || seconds > MAX_VIDEO_COUNTS / 60.0) return false;
    *ms = static_cast<int64_t>(seconds * 1000);
    return true;
}

struct render_options {
    std::string output;
    std::vector<std::string> prefixes;
    int variant = -1;  // -1: the file's
    int fps = 0;       // 0: one picture per record
    std::string video;
    int jobs = 0;
    bool hide_gps = false;
    osd_renderer renderer;
    // Progress: "render", or the clip's name while burning a folder, whose
    // clip of clips gives the overall share.
    std::string label = "render";
    int clip = 0;
    int clips = 0;
};

// How many frames lost coordinates, and a warning when some were found by
// their shape alone: the layout draws them with symbols of another font than
// the clip's variant, so other position text may be left.
void report_hidden_gps(const std::string &path, int variant, size_t frames, size_t shaped_frames, size_t total) {
    fprintf(stderr, "varnel-osd: %s: --hide-gps: coordinates emptied in %zu of %zu frames\n", path.c_str(), frames,
            total);
    if (shaped_frames == 0) return;
    osd_gps_symbols symbols = osd_gps_symbols_for(variant);
    fprintf(stderr,
            "varnel-osd: %s: warning: in %zu frames, numbers shaped like coordinates stand without the %s GPS "
            "symbols (0x%02X, 0x%02X) before them; they were emptied by their shape: look at the output for "
            "other position text\n",
            path.c_str(), shaped_frames, font_variant_name(variant), symbols.latitude, symbols.longitude);
}

struct frame_plan {
    std::vector<uint64_t> records;  // record drawn in each output frame
};

int run_render(const std::string &path, render_options *o) {
    if (o->output.empty()) return fail(EXIT_USAGE, "render needs -o OUT (a directory or a .mov/.webm file)");
    const bool to_video = !o->video.empty() || ends_with(o->output, ".mov") || ends_with(o->output, ".webm") ||
                          ends_with(o->output, ".mp4") || ends_with(o->output, ".mkv");
    if (to_video && o->video.empty() && o->renderer.transparent && !ends_with(o->output, ".mov") &&
        !ends_with(o->output, ".webm"))
        return fail(EXIT_USAGE, "a video with an alpha channel is .mov (ProRes 4444) or .webm (VP9); "
                                "give --background for an opaque one");
    std::string error;
    if (!o->video.empty() && !tool_check_input(o->video, &error)) return fail(EXIT_USAGE, error);
    if (to_video && !find_program("ffmpeg"))
        return fail(EXIT_USAGE, "videos need ffmpeg, which is not installed; render PNG frames into a directory");
    if (to_video && o->fps == 0) o->fps = 30;

    osd_file file;
    int status = 0;
    if (!open_checked(path, &file, &status)) return status;
    std::string problem = osd_file_header_problem(file);
    if (problem.empty()) problem = osd_geometry_problem(file.geometry);
    if (!problem.empty()) {
        osd_file_close(&file);
        return fail(EXIT_PROBLEM, path + ": " + problem);
    }
    if (file.records == 0) {
        osd_file_close(&file);
        return fail(EXIT_PROBLEM, path + ": no records to render");
    }
    if (file.cut_bytes != 0)
        fprintf(stderr, "varnel-osd: %s: last record cut (%llu of %d bytes), not drawn\n", path.c_str(),
                static_cast<unsigned long long>(file.cut_bytes), OSD_RECORD_SIZE);

    if (to_video && !tool_output_allowed(o->output, &error)) {
        osd_file_close(&file);
        return fail(EXIT_USAGE, error);
    }
    std::vector<uint32_t> counters;
    if (!osd_file_read_counters(file, &counters, &error)) {
        osd_file_close(&file);
        return fail(EXIT_PROBLEM, path + ": " + error);
    }
    frame_plan plan;
    int64_t video_ms = 0;
    if (o->fps == 0) {
        for (uint64_t k = 0; k < file.records; ++k) plan.records.push_back(k);
    } else if (!o->video.empty() && video_duration_ms(o->video, &video_ms)) {
        // A burned copy is as long as the video: frames past its end are
        // frames ffmpeg never takes.
        for (int64_t i = 0;; ++i) {
            int64_t position = i * 1000 / o->fps;
            if (position >= video_ms) break;
            plan.records.push_back(osd_select_record(counters.data(), counters.size(), osd_playback_target(position)));
        }
    } else {
        // Up to the position at which the last record is shown, plus a second.
        uint32_t last = *std::max_element(counters.begin(), counters.end());
        if (last > MAX_VIDEO_COUNTS) {
            osd_file_close(&file);
            return fail(EXIT_PROBLEM, path + ": counters reach " + std::to_string(last) + " (" +
                                          std::to_string(last / 216000) +
                                          " hours of video), more than any recording; render one picture per "
                                          "record instead (without --fps)");
        }
        int64_t end_ms = (static_cast<int64_t>(last) + 45) * 1000 / 60 + 1000;
        for (int64_t i = 0;; ++i) {
            int64_t position = i * 1000 / o->fps;
            if (position > end_ms) break;
            plan.records.push_back(osd_select_record(counters.data(), counters.size(), osd_playback_target(position)));
        }
    }

    std::vector<std::string> prefixes = o->prefixes;
    // The loader roots device paths in $VARNEL_ROOT; given ones are this machine's.
    if (!prefixes.empty()) unsetenv("VARNEL_ROOT");
    if (prefixes.empty())
        for (const char *p : FONT_PATH_PREFIXES) prefixes.push_back(p);
    int variant = o->variant >= 0 ? o->variant : file.font_variant;
    std::string note;
    if (!osd_renderer_prepare(&o->renderer, file.geometry, variant, prefixes, &note, &error)) {
        osd_file_close(&file);
        return fail(EXIT_PROBLEM, error);
    }
    for (size_t start = 0; start < note.size();) {
        size_t end = note.find('\n', start);
        if (end == std::string::npos) end = note.size();
        fprintf(stderr, "varnel-osd: %s: %s\n", path.c_str(), note.substr(start, end - start).c_str());
        start = end + 1;
    }
    o->renderer.hide_gps = o->hide_gps;
    o->renderer.gps = osd_gps_symbols_for(variant);

    encoder enc;
    // ffmpeg writes beside the destination, under a name of the same
    // extension (its choice of container), renamed into place once it is done.
    tool_output video_output;
    if (to_video) {
        if (!tool_output_begin(o->output, true, &video_output, &error)) {
            osd_renderer_release(&o->renderer);
            osd_file_close(&file);
            return fail(EXIT_PROBLEM, error);
        }
        close(video_output.fd);
        video_output.fd = -1;
        std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        // "file:" keeps names that begin with "-" or look like a protocol plain files.
        if (!o->video.empty()) args.insert(args.end(), {"-i", "file:" + o->video});
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "1440x810", "-framerate",
                                 std::to_string(o->fps), "-i", "-"});
        if (!o->video.empty()) {
            args.insert(args.end(), {"-filter_complex",
                                     "[1:v][0:v]scale2ref[osd][base];[base][osd]overlay=eof_action=pass:format=auto",
                                     "-c:a", "copy"});
        } else if (ends_with(o->output, ".mov")) {
            args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                                     o->renderer.transparent ? "yuva444p10le" : "yuv444p10le"});
        } else if (ends_with(o->output, ".webm")) {
            args.insert(args.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-row-mt", "1", "-pix_fmt",
                                     o->renderer.transparent ? "yuva420p" : "yuv420p"});
        } else {
            args.insert(args.end(), {"-pix_fmt", "yuv420p"});
        }
        args.push_back("file:" + video_output.temporary);
        signal(SIGPIPE, SIG_IGN);  // an encoder that quits shows as a write error
        if (!encoder_start(&enc, args, &error)) {
            tool_output_abandon(&video_output);
            osd_renderer_release(&o->renderer);
            osd_file_close(&file);
            return fail(EXIT_PROBLEM, error);
        }
    } else {
        if (mkdir(o->output.c_str(), 0755) != 0 && errno != EEXIST) {
            osd_renderer_release(&o->renderer);
            osd_file_close(&file);
            return fail(EXIT_PROBLEM, o->output + ": " + strerror(errno));
        }
    }

    // Frames are drawn in batches by all threads; a video gets them in order.
    const size_t total = plan.records.size();
    int jobs = o->jobs > 0 ? o->jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), total));
    // A video takes frames in order, so a batch of them waits for the writer;
    // PNG frames are written by the thread that drew them.
    const size_t batch = static_cast<size_t>(jobs) * 2;
    std::vector<rgba_image> pictures(to_video ? batch : static_cast<size_t>(jobs));
    std::vector<std::vector<uint8_t>> framebuffers(static_cast<size_t>(jobs),
                                                   std::vector<uint8_t>(FRAMEBUFFER_BYTES));
    std::atomic<bool> failed{false};
    std::string failure;
    std::atomic<int> failure_claimed{0};
    auto report = [&](const std::string &message) {
        if (failure_claimed.exchange(1) == 0) failure = message;
        failed = true;
    };
    // ffmpeg ends by itself at the end of the video it burns into; frames it
    // no longer takes then are not a failure, its exit status says.
    bool encoder_closed = false;
    size_t done = 0;
    int last_percent = -1;
    std::vector<uint16_t> cells_scratch(static_cast<size_t>(jobs) * CHARACTER_MAP_CELLS);
    std::atomic<size_t> gps_frames{0}, gps_shaped_frames{0};
    for (size_t first = 0; first < total && !failed && !encoder_closed; first += batch) {
        size_t count = std::min(batch, total - first);
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            uint16_t *cells = &cells_scratch[static_cast<size_t>(worker) * CHARACTER_MAP_CELLS];
            for (size_t i; (i = next.fetch_add(1)) < count && !failed;) {
                size_t frame = first + i;
                uint32_t counter = 0, cell_count = 0;
                if (!osd_file_read_record(file, plan.records[frame], &counter, &cell_count, cells)) {
                    report("cannot read record " + std::to_string(plan.records[frame]));
                    return;
                }
                rgba_image *picture = &pictures[to_video ? i : static_cast<size_t>(worker)];
                osd_gps_found gps;
                osd_render_cells(&o->renderer, cells, framebuffers[static_cast<size_t>(worker)].data(), picture, &gps);
                if (gps.cells_emptied > 0) ++gps_frames;
                if (gps.shaped_alone > 0) ++gps_shaped_frames;
                if (!to_video) {
                    char name[32];
                    snprintf(name, sizeof name, "/frame_%06zu.png", frame);
                    std::string write_error;
                    if (!png_write_rgba(o->output + name, *picture, &write_error)) report(write_error);
                }
            }
        };
        std::vector<std::thread> threads;
        for (int w = 1; w < jobs; ++w) threads.emplace_back(work, w);
        work(0);
        for (std::thread &t : threads) t.join();
        if (to_video)
            for (size_t i = 0; i < count && !failed && !encoder_closed; ++i)
                encoder_closed = !encoder_write(&enc, pictures[i].pixels.data(), pictures[i].pixels.size());
        done += count;
        int percent = static_cast<int>(done * 100 / total);
        if (percent != last_percent) {
            fprintf(stderr, "\r%s: %zu/%zu frames (%d%%)", o->label.c_str(), done, total, percent);
            if (o->clips > 0)
                fprintf(stderr, ", overall %d%%",
                        static_cast<int>(((o->clip - 1) * 100.0 + percent) / o->clips));
            last_percent = percent;
        }
    }
    fprintf(stderr, "\n");
    if (o->hide_gps) report_hidden_gps(path, variant, gps_frames, gps_shaped_frames, done);
    osd_renderer_release(&o->renderer);
    osd_file_close(&file);
    if (to_video) {
        int code = encoder_finish(&enc);
        if (code == 127) report("ffmpeg could not be started");
        if (code != 0 && !failed)
            report(encoder_closed ? "ffmpeg stopped taking frames and failed with status " + std::to_string(code)
                                  : "ffmpeg failed with status " + std::to_string(code));
        if (failed)
            tool_output_abandon(&video_output);
        else if (!tool_output_commit(&video_output, &error))
            report(error);
    }
    if (failed) return fail(EXIT_PROBLEM, failure);
    printf("%s: %zu frames\n", o->output.c_str(), encoder_closed ? done : total);
    return 0;
}

bool is_video_name(const std::string &name) {
    for (const char *extension : {".mp4", ".mov", ".mkv", ".avi"})
        if (ends_with(name, extension) && name.size() > strlen(extension) && name[0] != '.') return true;
    return false;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every video of a folder that has its .osd beside it, burned into a copy in
// the output folder under the same name.
int run_burn(std::string folder, const std::string &output_folder, bool force, render_options *o) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!o->renderer.transparent) return fail(EXIT_USAGE, "burn draws over the video; --background does not apply");
    if (!o->video.empty()) return fail(EXIT_USAGE, "burn finds the videos in the folder; --video does not apply");
    if (!find_program("ffmpeg")) return fail(EXIT_USAGE, "burning needs ffmpeg, which is not installed");
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) return fail(EXIT_USAGE, folder + ": " + strerror(errno));
    std::vector<std::string> videos;
    while (const dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        struct stat status {};
        if (is_video_name(name) && stat((folder + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            videos.push_back(name);
    }
    closedir(listing);
    std::sort(videos.begin(), videos.end());
    if (videos.empty()) return fail(EXIT_PROBLEM, folder + ": no videos (.mp4, .mov, .mkv, .avi) in it");

    const std::string out_folder = output_folder.empty() ? folder + "/burned" : output_folder;
    if (mkdir(out_folder.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(EXIT_PROBLEM, out_folder + ": cannot make the folder: " + strerror(errno));
    if (same_file(folder, out_folder))
        return fail(EXIT_USAGE, out_folder + ": is the folder of the clips; give another with -o");

    int burned = 0, without_osd = 0, existing = 0, failed = 0;
    const int clips = static_cast<int>(videos.size());
    for (int k = 0; k < clips; ++k) {
        const std::string &name = videos[static_cast<size_t>(k)];
        const std::string stem = name.substr(0, name.rfind('.'));
        std::string osd = folder + "/" + stem + ".osd";
        struct stat status {};
        if (stat(osd.c_str(), &status) != 0) {
            osd = folder + "/" + stem + ".OSD";
            if (stat(osd.c_str(), &status) != 0) {
                fprintf(stderr, "[%d/%d] %s: skipped, no %s.osd beside it\n", k + 1, clips, name.c_str(),
                        stem.c_str());
                ++without_osd;
                continue;
            }
        }
        const std::string out = out_folder + "/" + name;
        if (!force && lstat(out.c_str(), &status) == 0) {
            fprintf(stderr, "[%d/%d] %s: skipped, %s exists (--force replaces it)\n", k + 1, clips, name.c_str(),
                    out.c_str());
            ++existing;
            continue;
        }
        o->video = folder + "/" + name;
        o->output = out;
        o->label = "[" + std::to_string(k + 1) + "/" + std::to_string(clips) + "] " + name;
        o->clip = k + 1;
        o->clips = clips;
        // Each clip on its own: one that fails does not stop the others.
        if (run_render(osd, o) == 0)
            ++burned;
        else
            ++failed;
    }
    printf("%s: %d clips: %d burned into %s, %d without an .osd file, %d already burned, %d failed\n",
           folder.c_str(), clips, burned, out_folder.c_str(), without_osd, existing, failed);
    return failed > 0 ? EXIT_PROBLEM : 0;
}

bool parse_int(const char *text, int low, int high, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

std::string font_prefix(const std::string &given) {
    struct stat status {};
    if (stat(given.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return (given.empty() || given.back() != '/' ? given + "/" : given) + "font";
    return given;
}

}  // namespace

int main(int argc, char **argv) {
    enum { OPT_VIDEO = 1000, OPT_HIDE_GPS, OPT_FORCE };
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},  {"fonts", required_argument, nullptr, 'f'},
        {"variant", required_argument, nullptr, 'v'}, {"fps", required_argument, nullptr, 'r'},
        {"background", required_argument, nullptr, 'b'}, {"blank", required_argument, nullptr, 'x'},
        {"video", required_argument, nullptr, OPT_VIDEO}, {"jobs", required_argument, nullptr, 'j'},
        {"hide-gps", no_argument, nullptr, OPT_HIDE_GPS}, {"force", no_argument, nullptr, OPT_FORCE},
        {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
    };
    render_options o;
    bool force = false;
    std::string error;
    int c;
    while ((c = getopt_long(argc, argv, "o:f:v:r:b:x:j:h", long_options, nullptr)) != -1) {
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
            if (strlen(text) != 6 || strspn(text, "0123456789abcdefABCDEF") != 6)
                return fail(EXIT_USAGE, std::string("--background takes RRGGBB, not \"") + optarg + "\"");
            unsigned long v = strtoul(text, nullptr, 16);
            o.renderer.transparent = false;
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
        case OPT_VIDEO: o.video = optarg; break;
        case OPT_HIDE_GPS: o.hide_gps = true; break;
        case OPT_FORCE: force = true; break;
        case 'j':
            if (!parse_int(optarg, 1, 1024, &o.jobs))
                return fail(EXIT_USAGE, std::string("--jobs takes 1-1024, not \"") + optarg + "\"");
            break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return EXIT_USAGE;
        }
    }
    if (argc - optind != 2) {
        usage(stderr);
        return EXIT_USAGE;
    }
    std::string command = argv[optind];
    std::string path = argv[optind + 1];
    if (command == "info") return run_info(path);
    if (command == "check") return run_check(path);
    if (command == "render") return run_render(path, &o);
    if (command == "burn") return run_burn(path, o.output, force, &o);
    return fail(EXIT_USAGE, "unknown command \"" + command + "\" (info, check, render, burn; --help)");
}
