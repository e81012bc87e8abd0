// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-dict: makes the LZ4 dictionary of the compressed OSD stream from
// character maps (generated, simulated, and real ones replayed from
// DisplayPort captures), and measures what it saves on screens it was not
// made from.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tools/dict/dict_captures.h"
#include "tools/dict/dict_train.h"
#include "tools/osd/osd_file.h"
#include "tools/dict/screen_gen.h"
#include "sim/fc_layouts.h"
#include "tools/files/tool_files.h"

namespace {

// Goes to stdout when help was asked for and to stderr after wrong use, so the caller picks the
// stream.
void usage(FILE *out) {
    fputs(
        "usage: varnel-dict <command> [options] [MAPS...]\n"
        "Makes and judges the LZ4 dictionary (dictionary_1.bin) that the relay and the\n"
        "goggles load for the compressed OSD stream. MAPS are files of whole 2640-byte\n"
        "character maps, or recorded .osd files (their records are used).\n"
        "\n"
        "commands:\n"
        "  train -o FILE [MAPS...]  build a dictionary. Without MAPS: whole frames of the\n"
        "                           simulator's layouts, chosen and ordered by a search,\n"
        "                           behind fragments of the generated training layouts,\n"
        "                           judged with this build's LZ4 (a 32-bit build, as on\n"
        "                           the air unit, hashes 4 bytes and wants other frames\n"
        "                           than a 64-bit one). With MAPS: fragments of the maps only\n"
        "  eval FILE [MAPS...]      median and largest compressed frame, with and without\n"
        "                           the dictionary, compressed as the relay does; without\n"
        "                           MAPS on the held-out screens (simulator moments and\n"
        "                           generated layouts never trained on), per kind and canvas.\n"
        "                           Exit status 1 when a frame does not decode to its map\n"
        "  screens -o FILE          write a screen set as 2640-byte maps (--set)\n"
        "  With --captures DIR, train also takes the first half of the draws of every\n"
        "  DIR/*.bin (recorded DisplayPort streams of real flight controllers, replayed\n"
        "  through the relay's own parser and maps), and eval judges the relay's frames\n"
        "  of the rest of each, less the maps that are also among the first half.\n"
        "\n"
        "options:\n"
        "  -o, --output FILE        file to write\n"
        "  -s, --size N             dictionary bytes (default and most 65536)\n"
        "      --segment N          bytes per fragment (default 132)\n"
        "      --dmer N             length of the repeats counted (default 8)\n"
        "      --head N             bytes of fragments before the layouts' frames (default 8192)\n"
        "      --slots N            whole frames of the layouts (default 32)\n"
        "      --iterations N       search steps for the frames (default 240000)\n"
        "      --captures DIR       real DisplayPort captures (*.bin) to train and judge on\n"
        "      --real-weight N      a real map counts as N generated ones for the head (default 40)\n"
        "      --set NAME           training, held-out, simulator or simulator-held-out\n"
        "                           (screens; default held-out)\n"
        "  -h, --help               this text\n",
        out);
}

// Hands the status back so that a caller can print and leave in one return statement. Status 2
// stands for a wrong command line or a refused output, 1 for work that failed.
int fail(int status, const std::string &message) {
    fprintf(stderr, "varnel-dict: %s\n", message.c_str());
    return status;
}

// Training, judging and writing all take the serialized bytes of a map, so each screen passes
// through here first.
std::vector<uint8_t> image_of(const character_map &map) {
    std::vector<uint8_t> image(CHARACTER_MAP_BYTES);
    character_map_to_bytes(&map, image.data());
    return image;
}

// The frames of the simulator's layouts, by layout (kind * 2 + hd): every
// other training moment to choose from, a quarter of the others to judge by.
void simulator_frames(std::vector<std::vector<std::vector<uint8_t>>> *candidates,
                      std::vector<std::vector<std::vector<uint8_t>>> *judge) {
    candidates->assign(4, {});
    judge->assign(4, {});
    std::vector<screen_sample> set = screen_set_simulator_training();
    std::vector<int> seen(4, 0);
    for (const screen_sample &s : set) {
        // The index matches the labels in evaluate_by_layout: kind 1 (inav) in HD is 1 * 2 + 1 =
        // 3.
        size_t layout = static_cast<size_t>(s.kind) * 2 + (s.hd ? 1 : 0);
        // Counted per layout, so the split does not depend on how the set mixes them. Moments 0,
        // 2, 4 become candidates, 1, 5, 9 judge, and 3, 7, 11 are used for neither. Candidates are
        // trimmed to save room in the dictionary; judge frames stay whole because the relay
        // compresses whole maps.
        int i = seen[layout]++;
        if (i % 2 == 0)
            (*candidates)[layout].push_back(dict_trim_frame(image_of(s.map)));
        else if (i % 4 == 1)
            (*judge)[layout].push_back(image_of(s.map));
    }
}

// Every screen the shipped dictionary is made from.
std::vector<screen_sample> training_set() {
    std::vector<screen_sample> set = screen_set_simulator_training();
    // The same argument as in run_train, so the generated screens written by the screens command
    // are the ones the head is made from.
    std::vector<screen_sample> generated = screen_set_training(24);
    set.insert(set.end(), generated.begin(), generated.end());
    return set;
}

// Appends the maps of one file to images: the records of an .osd file, or else consecutive raw
// maps. On failure the maps read so far stay in images, so a caller has to stop on false.
bool read_maps(const std::string &path, std::vector<std::vector<uint8_t>> *images, std::string *error) {
    // Checked first: the .osd reader's open would wait on a FIFO.
    FILE *file = tool_fopen_input(path, error);
    if (file == nullptr) return false;
    osd_file osd;
    // A file that does not open as .osd or lacks its magic is no error here; it is read as raw
    // maps below.
    if (osd_file_open(path, &osd, error) && osd.magic_ok) {
        std::vector<uint16_t> cells(CHARACTER_MAP_CELLS);
        for (uint64_t k = 0; k < osd.records; ++k) {
            // The reader fills these in, but only the cells are needed for a map.
            uint32_t counter, count;
            if (!osd_file_read_record(osd, k, &counter, &count, cells.data())) {
                *error = path + ": cannot read record " + std::to_string(k);
                osd_file_close(&osd);
                fclose(file);
                return false;
            }
            character_map map;
            memcpy(map.cells, cells.data(), sizeof map.cells);
            images->push_back(image_of(map));
        }
        osd_file_close(&osd);
        fclose(file);
        return true;
    }
    osd_file_close(&osd);
    std::vector<uint8_t> image(CHARACTER_MAP_BYTES);
    // Keeps the length of the last, short read: 0 when the file ends on a map boundary, otherwise
    // the bytes left over. A file of 5290 bytes gives two maps and 10 left over.
    size_t got;
    while ((got = fread(image.data(), 1, image.size(), file)) == image.size()) images->push_back(image);
    // Has to be asked before fclose, and is reported before the leftover check, so that a failed
    // read is not mistaken for a file of the wrong length.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    if (got != 0) {
        *error = path + ": not a whole number of 2640-byte maps (" + std::to_string(got) + " bytes left over)";
        return false;
    }
    return true;
}

// The percentage is the dictionary median as a share of the plain one, so 400 -> 100 prints 25.0%
// and lower is better. Without frames the plain median is 0 and the division is skipped.
void print_figures(const char *label, const dict_eval_figures &f) {
    printf("%-18s %6d frames  median %4d -> %4d bytes (%5.1f%%)  max %4d -> %4d%s\n", label, f.frames, f.median_plain,
           f.median_dict, f.median_plain > 0 ? f.median_dict * 100.0 / f.median_plain : 0.0, f.max_plain, f.max_dict,
           f.all_decoded ? "" : "  DECODE FAILURE");
}

// Accepts a whole decimal number from low to high and leaves *out alone otherwise, so a default
// survives a bad argument. The range is checked on the long, before the cast can lose bits.
bool parse_int(const char *text, int low, int high, int *out) {
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // The first test catches text without digits, the second trailing characters as in "12k".
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// The figures of each layout of set (kind and canvas), and of each kind's
// two canvases together, labelled "PREFIX betaflight SD" and so on. False
// when a frame did not decode to its map.
bool evaluate_by_layout(const std::vector<screen_sample> &set, const std::string &prefix, const uint8_t *dictionary,
                        int size) {
    // Indexed by the numeric value of the sample's kind, so the order must follow that
    // enumeration.
    static const char *const kinds[2] = {"betaflight", "inav"};
    bool decoded = true;
    for (int kind = 0; kind < 2; ++kind) {
        // The images of both canvases are judged again together, because the median of the whole
        // cannot be worked out from the medians of its parts.
        std::vector<std::vector<uint8_t>> both;
        for (int hd = 0; hd < 2; ++hd) {
            std::vector<std::vector<uint8_t>> images;
            for (const screen_sample &s : set)
                if (static_cast<int>(s.kind) == kind && s.hd == (hd != 0)) images.push_back(image_of(s.map));
            both.insert(both.end(), images.begin(), images.end());
            dict_eval_figures f = dict_evaluate(images, dictionary, size);
            print_figures((prefix + " " + kinds[kind] + (hd ? " HD" : " SD")).c_str(), f);
            // The figures are computed and printed before this line, so one failure does not hide
            // the layouts after it.
            decoded = decoded && f.all_decoded;
        }
        dict_eval_figures f = dict_evaluate(both, dictionary, size);
        print_figures((prefix + " " + kinds[kind]).c_str(), f);
        decoded = decoded && f.all_decoded;
    }
    return decoded;
}

int run_screens(const std::string &output, const std::string &set_name) {
    std::string error;
    if (output.empty()) return fail(2, "screens needs -o FILE");
    std::vector<screen_sample> set;
    if (set_name == "training")
        set = training_set();
    else if (set_name == "held-out")
        set = screen_set_held_out(24);
    else if (set_name == "simulator")
        set = screen_set_simulator_training();
    else if (set_name == "simulator-held-out")
        set = screen_set_simulator_held_out();
    else
        return fail(2, "unknown set \"" + set_name + "\" (training, held-out, simulator, simulator-held-out)");
    // The maps are written back to back without a header, the raw form that read_maps takes.
    std::vector<uint8_t> maps;
    for (const screen_sample &s : set) {
        std::vector<uint8_t> image = image_of(s.map);
        maps.insert(maps.end(), image.begin(), image.end());
    }
    if (!tool_write_file(output, maps.data(), maps.size(), &error)) return fail(1, error);
    printf("%s: %zu maps\n", output.c_str(), set.size());
    return 0;
}

// The real captures of a directory: their committed maps, in name order.
bool read_captures(const std::string &directory, std::vector<std::string> *names,
                   std::vector<std::vector<std::vector<uint8_t>>> *maps, std::string *error) {
    // names and maps grow together, one entry per file. A capture in which no screen was drawn
    // still gets an empty entry, so the indexes stay paired.
    std::vector<std::string> paths;
    if (!capture_files(directory, &paths, error)) return false;
    for (const std::string &path : paths) {
        std::vector<uint8_t> stream;
        if (!capture_read(path, &stream, error)) return false;
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
        names->push_back(path.substr(path.rfind('/') + 1));
        maps->push_back(capture_committed_maps(stream));
    }
    return true;
}

// Without MAPS it gathers the head samples and the frames of each layout and runs the search; with
// MAPS it only picks fragments from them. options is passed by value because progress output is
// switched on here.
int run_train(const std::string &output, const std::vector<std::string> &args, dict_train_options options,
              const std::string &captures) {
    std::string error;
    if (output.empty()) return fail(2, "train needs -o FILE");
    if (!captures.empty() && !args.empty()) return fail(2, "--captures trains without MAPS");
    std::vector<std::vector<uint8_t>> samples;
    std::vector<uint8_t> dictionary;
    size_t maps = 0;
    if (args.empty()) {
        // The generated screens feed only the head. The whole frames behind it come from the
        // simulator and the captures.
        for (const screen_sample &s : screen_set_training(24)) samples.push_back(image_of(s.map));
        std::vector<std::vector<std::vector<uint8_t>>> candidates, judge;
        // Fills layouts 0 to 3 first; the captures are appended after them, from 4 on.
        simulator_frames(&candidates, &judge);
        if (!captures.empty()) {
            // Each capture is one more layout: the different maps of its
            // first half to choose from, all of its draws to judge by, and
            // fragments for the head.
            std::vector<std::string> names;
            std::vector<std::vector<std::vector<uint8_t>>> real;
            if (!read_captures(captures, &names, &real, &error)) return fail(1, error);
            for (size_t c = 0; c < real.size(); ++c) {
                // Nothing is added to either list for such a capture, so candidates and judge keep
                // the same numbering.
                if (real[c].empty()) {
                    fprintf(stderr, "%s: no DisplayPort screen drawn in it, not used\n", names[c].c_str());
                    continue;
                }
                std::vector<std::vector<uint8_t>> chosen, judged;
                std::set<std::vector<uint8_t>> seen;
                // Only the first half is touched. The held-out draws must not enter here, or eval
                // would judge the dictionary on screens it was made from.
                for (int i : capture_split_draws(real[c]).training) {
                    const std::vector<uint8_t> &image = real[c][static_cast<size_t>(i)];
                    // Repeats are kept for judging, so a screen that stood for many draws weighs
                    // more in the sum of compressed bytes.
                    judged.push_back(image);
                    // insert reports true only for an image not seen before, so a standing screen
                    // is offered as a candidate once and enters the head samples once, with its
                    // weight.
                    if (seen.insert(image).second) {
                        chosen.push_back(dict_trim_frame(image));
                        // Few next to the generated screens: each counts as
                        // real_weight of them when the head's fragments are picked.
                        samples.insert(samples.end(), static_cast<size_t>(options.real_weight), image);
                    }
                }
                fprintf(stderr, "%s: %zu training draws, %zu different maps\n", names[c].c_str(), judged.size(),
                        chosen.size());
                // Both lists get their entry together, because the search pairs candidates[L] with
                // judge[L].
                candidates.push_back(chosen);
                judge.push_back(judged);
            }
        }
        options.show_progress = true;
        dictionary = dict_train_layouts(samples, candidates, judge, &options);
        // Counts entries and not different maps: with a weight of 40, one captured map adds 40
        // here and one more among the candidates.
        maps = samples.size();
        for (const auto &frames : candidates) maps += frames.size();
        for (const auto &frames : judge) maps += frames.size();
    } else {
        for (const std::string &path : args)
            if (!read_maps(path, &samples, &error)) return fail(1, error);
        if (samples.empty()) return fail(1, "no maps to train on");
        // Asked before the training, so a refused output ends the run before that work is done.
        if (!tool_output_allowed(output, &error)) return fail(2, error);
        dictionary = dict_train(samples, &options);
        maps = samples.size();
    }
    // Also reached when the LZ4 stream for the search could not be allocated, as
    // dict_train_layouts returns an empty vector then. No file is written in either case.
    if (dictionary.empty()) return fail(1, "the maps gave no dictionary (too few, or all different)");
    if (!tool_write_file(output, dictionary.data(), dictionary.size(), &error)) return fail(1, error);
    printf("%s: %zu bytes from %zu maps\n", output.c_str(), dictionary.size(), maps);
    return 0;
}

// args: the dictionary, then maps to judge it on (none: the held-out screens
// and the simulator's moments).
// The relay's frames of the held-out draws of each capture, with and
// without the dictionary; false when a frame does not decode to its map.
bool evaluate_captures(const std::string &directory, const uint8_t *dictionary, int size, bool *ok) {
    std::string error;
    std::vector<std::string> paths;
    // The return value tells only whether the captures could be listed and read. A frame that does
    // not decode clears *ok instead, so the other captures are still judged and printed.
    if (!capture_files(directory, &paths, &error)) {
        fprintf(stderr, "varnel-dict: %s\n", error.c_str());
        return false;
    }
    // Sizes of all captures together, for a median over every frame; a long capture counts for
    // more in it than a short one.
    std::vector<int> all_plain, all_dict;
    for (const std::string &path : paths) {
        std::vector<uint8_t> stream;
        if (!capture_read(path, &stream, &error)) {
            fprintf(stderr, "varnel-dict: %s\n", error.c_str());
            return false;
        }
        dict_eval_figures f;
        std::vector<int> p, d;
        // Also false when the relay built no frame for one of the draws.
        f.all_decoded = capture_held_out_sizes(stream, dictionary, size, &p, &d);
        all_plain.insert(all_plain.end(), p.begin(), p.end());
        all_dict.insert(all_dict.end(), d.begin(), d.end());
        // Sets the frame count and the sizes but leaves all_decoded as the line above set it.
        dict_figures_of(p, d, &f);
        print_figures(("real " + path.substr(path.rfind('/') + 1)).c_str(), f);
        *ok = *ok && f.all_decoded;
    }
    dict_eval_figures f;
    // all_decoded keeps its default here, so a decode failure is marked on the line of its capture
    // and not on the total.
    dict_figures_of(all_plain, all_dict, &f);
    print_figures("real, all", f);
    return true;
}

// Exit status 0 means that every judged frame decoded to its map, 1 that one did not or an input
// could not be read, and 2 that the dictionary argument is missing.
int run_eval(const std::vector<std::string> &args, const std::string &captures) {
    std::string error;
    if (args.empty()) return fail(2, "eval needs the dictionary file");
    std::vector<uint8_t> dictionary;
    FILE *file = tool_fopen_input(args[0], &error);
    if (file == nullptr) return fail(1, error);
    uint8_t buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) dictionary.insert(dictionary.end(), buffer, buffer + got);
    fclose(file);
    if (dictionary.size() > LZ4_DICTIONARY_WINDOW)
        printf("note: %zu bytes; LZ4 uses only the last 65536\n", dictionary.size());
    const uint8_t *d = dictionary.data();
    // The LZ4 calls take an int, so the size is capped at 2^30 before the cast.
    int size = static_cast<int>(std::min<size_t>(dictionary.size(), 1u << 30));
    // Maps given on the command line replace the built-in screens, and the captures are not looked
    // at then.
    if (args.size() > 1) {
        std::vector<std::vector<uint8_t>> images;
        for (size_t i = 1; i < args.size(); ++i)
            if (!read_maps(args[i], &images, &error)) return fail(1, error);
        dict_eval_figures f = dict_evaluate(images, d, size);
        print_figures("maps", f);
        return f.all_decoded ? 0 : 1;
    }
    bool decoded = true;
    // Unreadable captures end the run here, before the generated screens. A decode failure only
    // clears decoded and the run goes on.
    if (!captures.empty() && !evaluate_captures(captures, d, size, &decoded)) return 1;
    // The call stands left of && on purpose: the other way round, an earlier failure would skip
    // the evaluation and its output.
    decoded = evaluate_by_layout(screen_set_held_out(24), "gen", d, size) && decoded;
    // The simulator's layouts at moments never trained on.
    decoded = evaluate_by_layout(screen_set_simulator_held_out(), "sim", d, size) && decoded;
    std::vector<std::vector<uint8_t>> simulator;
    for (const screen_sample &s : screen_set_simulator_training()) simulator.push_back(image_of(s.map));
    // Printed for comparison with the held-out figures above; its result does not enter the exit
    // status.
    print_figures("sim (trained on)", dict_evaluate(simulator, d, size));
    return decoded ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Starts at 1000, above any character code, so a long option cannot be mistaken for a short
    // one in the switch.
    enum { OPT_SEGMENT = 1000, OPT_DMER, OPT_SET, OPT_HEAD, OPT_SLOTS, OPT_ITERATIONS, OPT_CAPTURES, OPT_REAL_WEIGHT };
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'}, {"size", required_argument, nullptr, 's'},
        {"segment", required_argument, nullptr, OPT_SEGMENT}, {"dmer", required_argument, nullptr, OPT_DMER},
        {"set", required_argument, nullptr, OPT_SET}, {"help", no_argument, nullptr, 'h'},
        {"head", required_argument, nullptr, OPT_HEAD}, {"slots", required_argument, nullptr, OPT_SLOTS},
        {"iterations", required_argument, nullptr, OPT_ITERATIONS},
        {"captures", required_argument, nullptr, OPT_CAPTURES},
        {"real-weight", required_argument, nullptr, OPT_REAL_WEIGHT},
        {nullptr, 0, nullptr, 0},
    };
    std::string output, set_name = "held-out", captures;
    // Starts with the defaults of dict_train_options, so an option that is not given keeps its
    // value from there.
    dict_train_options options;
    int c;
    // GNU getopt_long moves the other arguments behind the options, which is why options may
    // follow the command as in "train -o FILE".
    while ((c = getopt_long(argc, argv, "o:s:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': output = optarg; break;
        case 's':
            if (!parse_int(optarg, 16, LZ4_DICTIONARY_WINDOW, &options.size))
                return fail(2, "--size takes 16-65536 bytes");
            break;
        case OPT_SEGMENT:
            // A segment shorter than dmer is accepted here and raised by dict_train: --segment 8
            // with --dmer 16 works with 16-byte fragments.
            if (!parse_int(optarg, 8, 4096, &options.segment)) return fail(2, "--segment takes 8-4096 bytes");
            break;
        case OPT_DMER:
            if (!parse_int(optarg, 4, 16, &options.dmer)) return fail(2, "--dmer takes 4-16 bytes");
            break;
        case OPT_HEAD:
            // 0 leaves out the fragments, so the dictionary holds only whole frames.
            if (!parse_int(optarg, 0, LZ4_DICTIONARY_WINDOW, &options.head)) return fail(2, "--head takes 0-65536 bytes");
            break;
        case OPT_SLOTS:
            // 0 skips the search and leaves a dictionary of head fragments alone, --head bytes at
            // most.
            if (!parse_int(optarg, 0, 256, &options.slots)) return fail(2, "--slots takes 0-256 frames");
            break;
        case OPT_ITERATIONS:
            // 0 keeps the starting arrangement: the layouts in turn with randomly drawn frames.
            if (!parse_int(optarg, 0, 10000000, &options.iterations))
                return fail(2, "--iterations takes 0-10000000 steps");
            break;
        case OPT_SET: set_name = optarg; break;
        case OPT_CAPTURES: captures = optarg; break;
        case OPT_REAL_WEIGHT:
            // At least 1, so that a captured map reaches the head at all. Each different map is
            // copied N times in memory, 2.64 MB for N = 1000.
            if (!parse_int(optarg, 1, 1000, &options.real_weight)) return fail(2, "--real-weight takes 1-1000");
            break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // After the options are parsed, optind is the first remaining argument: the command, followed
    // by its files.
    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) {
        usage(stderr);
        return 2;
    }
    // A copy and not a reference, because the erase below moves the other arguments down into this
    // place.
    const std::string command = args[0];
    args.erase(args.begin());
    // The set name matters only to screens and the training options only to train; the other
    // commands accept them without using them.
    if (command == "screens") return run_screens(output, set_name);
    if (command == "train") return run_train(output, args, options, captures);
    if (command == "eval") return run_eval(args, captures);
    return fail(2, "unknown command \"" + command + "\" (train, eval, screens; --help)");
}
