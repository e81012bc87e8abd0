// SPDX-License-Identifier: GPL-3.0-or-later
// Processes of the chain, their scratch root and their settings file.
#include "tools/preview/preview_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/config_file.h"
#include "overlay/fonts.h"
#include "tools/files/tool_child.h"
#include "tools/files/tool_files.h"
#include "tools/preview/preview_link.h"
#include "tools/preview/scratch_dir.h"

namespace {

// These paths are joined straight onto the scratch root, as in root + CONFIG_DIR + "/config.json",
// so each must keep its leading slash and have none at the end.
const char *const CONFIG_DIR = "/opt/etc/package-config/varnel";
const char *const SYSFS_DIR = "/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc";
const char *const VIDEO_DIR = "/storage/sdcard0/DCIM/100MEDIA";

// Page suffixes of a font set, as the goggles name the files.
const char *const FONT_PAGES[] = {"", "_2", "_hd", "_hd_2"};

// A pid of -1 means not started. The pid stays set after the process has ended, so ended tells the
// two apart; status is the raw waitpid value and means something only once ended is true.
struct child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// The one running chain. read_goggles fills lines from goggles_out on its own thread, and
// wait_line empties it on the caller's; got_line joins the two. Commands go the other way, through
// goggles_in. Both descriptors are -1 while no chain is open.
struct chain_state {
    std::mutex lock;  // guards lines and the goggles' input
    std::condition_variable got_line;
    std::deque<std::string> lines;  // goggles output not yet consumed
    int goggles_in = -1;
    int goggles_out = -1;
    std::thread goggles_reader;
    std::string relay_log;
    // The process group both children share, led by the first one spawned. 0 means no group yet,
    // and chain_stop needs the number to reach whatever the children started themselves.
    pid_t group = 0;
    child goggles, relay;
};

chain_state chain;

// Makes each parent in turn: for "/a/b" it stops at index 2 to make "/a" and at the end to make
// "/a/b". Starting at 1 skips the root slash. A part that already exists is no failure, so calls
// with overlapping paths work in any order.
bool make_dirs(const std::string &path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Copies a regular file of at most max_bytes; anything else (a FIFO would
// block, a device never end) is refused with a reason.
bool copy_file(const std::string &from, const std::string &to, std::string *why = nullptr,
               off_t max_bytes = SD_FONT_FILE_SIZE) {
    // Only a refusal, by tool_open_input or by the size limit, fills why. A failed read or write
    // returns false and leaves it untouched, so a caller that wants to print a reason has to test
    // it for being empty.
    std::string error;
    int fd = tool_open_input(from, &error);
    struct stat about {};
    // The size is checked before anything is read, because the whole file is then held in memory.
    if (fd >= 0 && fstat(fd, &about) == 0 && about.st_size > max_bytes)
        error = from + ": " + std::to_string(about.st_size) + " bytes, more than any font file";
    if (!error.empty()) {
        if (fd >= 0) close(fd);
        if (why != nullptr) *why = error;
        return false;
    }
    std::string content;
    char buffer[65536];
    ssize_t got;
    // An interrupted read is tried again. The loop ends with got at 0 for end of file or negative
    // for an error, and the return below writes the copy only in the first case, so a failed read
    // leaves the target alone.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) content.append(buffer, static_cast<size_t>(got));
    close(fd);
    return got == 0 && write_text(to, content);
}

// Runs a program to its end, output into log; true when it exits with 0.
bool run_to_end(const std::vector<std::string> &args, const std::string &log) {
    // O_TRUNC keeps only this run's output, unlike spawn, which appends to its log.
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return false;
    child_options launch;
    launch.argv = args;
    launch.stdin_fd = CHILD_NULL;
    launch.stdout_fd = log_fd;
    launch.stderr_fd = log_fd;
    launch.parent_death_signal = SIGKILL;
    std::string error;
    pid_t pid = child_start(launch, &error);
    close(log_fd);
    return pid > 0 && child_exit_code(child_wait(pid)) == 0;
}

// The environment with settings ("NAME=value") put over it.
std::vector<std::string> environment_with(const std::vector<std::string> &settings) {
    // Each setting must contain '='. The comparison covers the name and the '=' itself, so
    // "PATH=x" replaces "PATH=/bin" but not "PATHS=1". Without a '=' the compared length would
    // wrap round to 0, match every entry and drop the whole inherited environment.
    std::vector<std::string> all;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &s : settings)
            if (entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0) replaced = true;
        if (!replaced) all.push_back(entry);
    }
    all.insert(all.end(), settings.begin(), settings.end());
    return all;
}

// Starts a child of the chain's process group that dies with us. in/out are
// the child's standard input and output (-1: /dev/null and the log file).
pid_t spawn(std::vector<std::string> args, const std::vector<std::string> &settings, int in, int out,
            const std::string &log) {
    std::vector<std::string> environment = environment_with(settings);
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) return -1;
    child_options launch;
    launch.argv = std::move(args);
    // launch holds only a pointer, so the vector has to live until child_start has returned.
    launch.environment = &environment;
    launch.stdin_fd = in >= 0 ? in : CHILD_NULL;
    launch.stdout_fd = out >= 0 ? out : log_fd;
    launch.stderr_fd = log_fd;
    // This is 0 for the first child, which becomes the group's leader; its pid is stored below,
    // and the next spawn joins that group. chain_start therefore resets the group to 0 before it
    // starts the goggles.
    launch.process_group = chain.group;
    launch.parent_death_signal = SIGKILL;
    std::string error;
    pid_t pid = child_start(launch, &error);
    close(log_fd);
    if (pid < 0) {
        fprintf(stderr, "varnel-preview: %s\n", error.c_str());
        return -1;
    }
    if (chain.group == 0) chain.group = pid;
    return pid;
}

// Runs on its own thread until the goggles' output reaches end of file or fails. A read can end in
// the middle of a line, so the rest waits in pending: after "a\nb" the line "a" is queued and "b"
// stays until its newline arrives.
void read_goggles() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(chain.goggles_out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        std::lock_guard<std::mutex> guard(chain.lock);
        while ((end = pending.find('\n')) != std::string::npos) {
            chain.lines.push_back(pending.substr(0, end));
            // Output nobody waits for would otherwise pile up for as long as the chain runs. The
            // oldest lines go first, so a waiting caller still sees the newest.
            if (chain.lines.size() > 1000) chain.lines.pop_front();
            pending.erase(0, end + 1);
        }
        chain.got_line.notify_all();
    }
}

bool starts_with(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Returns the first line that starts with one of the prefixes, or "" at the deadline. Lines that
// do not match are thrown away on the way, so a later call cannot find them; lines after the match
// stay queued.
std::string wait_line(const std::vector<std::string> &prefixes, int timeout_ms) {
    std::unique_lock<std::mutex> guard(chain.lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (!chain.lines.empty()) {
            std::string line = chain.lines.front();
            chain.lines.pop_front();
            for (const std::string &prefix : prefixes)
                if (starts_with(line, prefix)) return line;
        }
        // The deadline is a fixed point in time, so unrelated output does not extend the wait.
        // Lines that came in just as the time ran out are still looked at once before giving up.
        if (chain.got_line.wait_until(guard, deadline) == std::cv_status::timeout && chain.lines.empty()) return "";
    }
}

bool reap(child *c, bool wait) {
    // A child that was already collected must not be waited for again: its pid is free for the
    // system to reuse. The stored result is returned instead, which lets chain_check and
    // chain_stop both call this for the same child.
    if (c->pid < 0 || c->ended) return c->ended;
    int status = 0;
    pid_t done = waitpid(c->pid, &status, wait ? 0 : WNOHANG);
    if (done == c->pid) {
        c->ended = true;
        c->status = status;
    }
    return c->ended;
}

// Keeps a window of the last lines while reading, so a long log never sits in memory whole. A file
// that cannot be opened gives "".
std::string tail_of(const std::string &path, size_t lines) {
    std::ifstream in(path);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        if (last.size() > lines) last.pop_front();
    }
    std::string text;
    for (const std::string &l : last) text += (text.empty() ? "" : " | ") + l;
    return text;
}

// The set a page file belongs to: its name without the page and ".bin".
std::string font_set_of(std::string name) {
    auto strip = [&](const char *suffix) {
        size_t n = strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) name.erase(name.size() - n);
    };
    // The order matters, since each suffix is only looked for at the end: "font_hd_2.bin" becomes
    // "font_hd_2", then "font_hd", then "font". Trying "_hd" before "_2" would leave "font_hd",
    // and the HD pages would show up as a set of their own.
    strip(".bin");
    strip("_2");
    strip("_hd");
    return name;
}

bool is_file(const std::string &path) {
    // stat follows links, so a link to a regular file counts as one.
    struct stat about {};
    return stat(path.c_str(), &about) == 0 && S_ISREG(about.st_mode);
}

// Puts the chosen sets where the goggles load fonts, removing what the last
// chain had there.
bool install_fonts(const std::string &root, const chain_settings &settings, std::string *error) {
    std::string fonts = root + "/opt/fonts/";
    // Old pages go first because the new set may have fewer: a leftover "_hd" page of the last set
    // would otherwise be loaded next to the new font's pages.
    if (DIR *dir = opendir(fonts.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) unlink((fonts + name).c_str());
        }
        closedir(dir);
    }
    for (const char *variant : CHAIN_FONT_VARIANTS) {
        std::string choice = chain_font_of(settings, variant);
        std::string suffix = variant[0] == '\0' ? "" : std::string("_") + variant;
        // For variant "bf" with the symbol font, the "_hd" page comes from
        // fonts/symbol/font_bf_hd.bin; with a given set "mine" it comes from
        // fonts/given/mine_hd.bin. Either way it is installed as font_bf_hd.bin. A given set has
        // no variants of its own, so its name takes no variant suffix.
        std::string from = choice == CHAIN_SYMBOL_FONT ? root + "/fonts/symbol/font" + suffix : root + "/fonts/given/" + choice;
        for (const char *page : FONT_PAGES) {
            std::string source = from + page + ".bin";
            if (!is_file(source)) continue;  // a page the set does not have
            if (!copy_file(source, fonts + "font" + suffix + page + ".bin"))
                return *error = "cannot install the font " + source, false;
        }
    }
    return true;
}

}  // namespace

// The empty entry is the plain font, whose files have no variant suffix. chain_font_variant
// returns these same strings, so a new variant has to be added in both places, and the array size
// changes with it.
const char *const CHAIN_FONT_VARIANTS[5] = {"", "bf", "inav", "ardu", "ultra"};
const char CHAIN_SYMBOL_FONT[] = "symbol";

std::string chain_font_of(const chain_settings &settings, const std::string &variant) {
    // The first entry for a variant wins, and a variant without an entry gets the symbol font.
    for (const auto &[key, choice] : settings.fonts)
        if (key == variant) return choice;
    return CHAIN_SYMBOL_FONT;
}

std::string chain_font_variant(const std::string &fc_variant) {
    if (fc_variant == "BTFL") return "bf";
    if (fc_variant == "INAV") return "inav";
    if (fc_variant == "ARDU") return "ardu";
    if (fc_variant == "ULTR") return "ultra";
    // Any other firmware uses the plain font, the empty entry of CHAIN_FONT_VARIANTS.
    return "";
}

std::vector<std::string> chain_font_sets(const std::string &root) {
    std::vector<std::string> sets;
    DIR *dir = opendir((root + "/fonts/given").c_str());
    // chain_make_root makes this folder only when it was given a font folder, so its absence just
    // means there are no sets to offer.
    if (dir == nullptr) return sets;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".bin") != 0) continue;
        std::string set = font_set_of(name);
        // Every page of a set leads to the same name: "mine.bin" and "mine_hd.bin" give one entry,
        // "mine". The sort below is needed because readdir promises no order.
        if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
    }
    closedir(dir);
    std::sort(sets.begin(), sets.end());
    return sets;
}

std::string chain_make_root(const chain_programs &programs, const std::string &fonts_dir, std::string *error) {
    // Every failure from here on returns "" and leaves its reason in error; a root is returned
    // only when it is complete.
    std::string root = scratch_dir_make(error);
    if (root.empty()) return "";
    for (const std::string &dir : {std::string("/opt/fonts"), std::string("/opt/mspdictionaries"), std::string(CONFIG_DIR),
                                   std::string(SYSFS_DIR), std::string(VIDEO_DIR), std::string("/logs")})
        if (!make_dirs(root + dir)) return *error = "cannot make " + root + dir, "";
    // The air unit's sensors, as a bench reads them: 47 degrees, 16.5 V.
    write_text(root + SYSFS_DIR + "/temp1", "47\n");
    // With the 16.5 V named above, the raw value works out at 64 counts per volt: 1056 / 64 =
    // 16.5.
    write_text(root + SYSFS_DIR + "/voltage4", "1056\n");
    // The dictionary is optional: an empty path is passed over, and a failed copy only prints a
    // note. Its limit is 1 << 20, or 1048576 bytes, in place of copy_file's default for fonts.
    if (!programs.dictionary.empty() &&
        !copy_file(programs.dictionary, root + "/opt/mspdictionaries/dictionary_1.bin", nullptr, 1 << 20))
        fprintf(stderr, "varnel-preview: note: no dictionary at %s; compress_osd then sends nothing\n",
                programs.dictionary.c_str());
    // The symbol fonts: one set per variant, each drawn with that firmware's
    // symbols where the font maker knows them. A font maker that refuses the
    // variant leaves that variant with the plain set.
    std::string symbol = root + "/fonts/symbol";
    if (!make_dirs(symbol)) return *error = "cannot make " + symbol, "";
    std::string log = root + "/logs/fontmaker.log";
    // The plain set has to succeed, as it is also what a variant falls back on in the loop below.
    if (!run_to_end({programs.font_maker, "ttf", programs.ttf, "-o", symbol}, log))
        return *error = "making fonts from " + programs.ttf + " failed (log: " + log + "); give --fonts DIR", "";
    for (const char *variant : CHAIN_FONT_VARIANTS) {
        if (variant[0] == '\0') continue;
        std::string variant_log = root + "/logs/fontmaker-" + variant + ".log";
        if (run_to_end({programs.font_maker, "ttf", programs.ttf, "--variant", variant, "-o", symbol}, variant_log)) continue;
        // The plain pages are copied under the variant's name, font_hd.bin to font_bf_hd.bin for
        // "bf", so install_fonts finds a set for every variant. The results are not checked, since
        // a set need not have all four pages.
        for (const char *page : FONT_PAGES)
            copy_file(symbol + "/font" + page + ".bin", symbol + "/font_" + variant + page + ".bin");
    }
    if (!fonts_dir.empty()) {
        std::string given = root + "/fonts/given";
        if (!make_dirs(given)) return *error = "cannot make " + given, "";
        DIR *dir = opendir(fonts_dir.c_str());
        if (dir == nullptr) return *error = "cannot read the font folder " + fonts_dir + ": " + strerror(errno), "";
        int copied = 0;
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name, why;
            if (name.size() <= 4 || name[0] == '.' || name.compare(name.size() - 4, 4, ".bin") != 0) continue;
            // One bad file is reported and passed over, so it does not cost the user the rest of
            // the folder; only a folder that yields no font at all is an error.
            if (copy_file(fonts_dir + "/" + name, given + "/" + name, &why)) ++copied;
            else if (!why.empty()) fprintf(stderr, "varnel-preview: skipped %s\n", why.c_str());
        }
        closedir(dir);
        if (copied == 0) return *error = "no font files (*.bin) in " + fonts_dir, "";
    }
    return root;
}

bool chain_read_base_config(const std::string &path, std::string *text, std::string *error) {
    // Cleared first and filled only after the text has parsed, so a caller sees either a usable
    // configuration or "". An empty path is a success with no base settings.
    text->clear();
    if (path.empty()) return true;
    // As the deliverables read it: a regular file of a sane size, never a FIFO or a device.
    std::string all, reason;
    nlohmann::json parsed;
    switch (config_file_read(path.c_str(), &all, &reason)) {
    case CONFIG_READ_MISSING: return *error = path + ": no such file", false;
    case CONFIG_READ_REJECTED: return *error = path + ": " + reason, false;
    case CONFIG_READ_OK: break;
    }
    if (!config_file_parse(all, &parsed, &reason)) return *error = path + ": " + reason, false;
    *text = all;
    return true;
}

// The base settings, read as the deliverables read them: text that is not a
// shallow JSON object counts as none.
static nlohmann::json base_object(const std::string &base) {
    // The result is an object in every case, which chain_settings_of and chain_write_config rely
    // on when they look up and set keys.
    nlohmann::json parsed;
    std::string reason;
    if (base.empty() || !config_file_parse(base, &parsed, &reason)) return nlohmann::json::object();
    return parsed;
}

chain_settings chain_settings_of(const std::string &base) {
    chain_settings settings;
    nlohmann::json parsed = base_object(base);
    // Only a real JSON true switches a setting on; the string "true", the number 1 and a missing
    // key all count as off. The contains test comes first because operator[] would add a missing
    // key to parsed.
    auto on = [&](const char *key) { return parsed.contains(key) && parsed[key].is_boolean() && parsed[key].get<bool>(); };
    settings.fakehd = on("fakehd_enable");
    settings.compress_osd = on("compress_osd");
    settings.status_overlay = on("show_au_data");
    settings.cache_serial = on("cache_serial");
    return settings;
}

bool chain_write_config(const std::string &root, const std::string &base, const chain_settings &settings,
                        std::string *error) {
    // The base is the starting point, so keys not set here, cache_serial among them, keep the
    // value they had in it.
    nlohmann::json config = base_object(base);
    // Nothing else polls a flight controller on a desk; recording is what the
    // page's button asks for.
    config["fc_keepalive"] = true;
    config["rec_enabled"] = true;
    config["fakehd_enable"] = settings.fakehd;
    config["compress_osd"] = settings.compress_osd;
    config["show_au_data"] = settings.status_overlay;
    // Written only when asked for: with quiet_start off, a hide_diagnostics in the base stays as
    // it is.
    if (settings.quiet_start) config["hide_diagnostics"] = true;
    std::string path = root + CONFIG_DIR + "/config.json";
    if (!write_text(path, config.dump(2) + "\n")) return *error = "cannot write " + path, false;
    // The fonts belong to the same settings, so config and fonts are renewed together. If this
    // step fails, the new config.json is already in place.
    return install_fonts(root, settings, error);
}

std::string chain_config_text(const std::string &root) {
    std::ifstream in(root + CONFIG_DIR + "/config.json", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool chain_start(const chain_programs &programs, const std::string &root, const std::string &serial,
                 const std::string &frame_file, const std::string &tap_socket, std::string *error) {
    // A running chain is ended first. That also joins the old reader thread, so nothing adds to
    // lines when they are cleared below, and the new thread can be assigned.
    chain_stop();
    int to_goggles[2], from_goggles[2];
    // O_CLOEXEC keeps the pipe ends out of other programs started later. A stray copy of the
    // goggles' output end would keep read_goggles from seeing end of file.
    if (pipe2(to_goggles, O_CLOEXEC) != 0) return *error = "no pipe", false;
    if (pipe2(from_goggles, O_CLOEXEC) != 0) {
        close(to_goggles[0]);
        close(to_goggles[1]);
        return *error = "no pipe", false;
    }
    std::string root_setting = "VARNEL_ROOT=" + root;
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
    // The user's own ASAN_OPTIONS replace the defaults above as a whole; the two are not merged.
    if (const char *own = getenv("ASAN_OPTIONS")) asan = std::string("ASAN_OPTIONS=") + own;
    chain.lines.clear();
    chain.goggles = child{};
    chain.relay = child{};
    chain.group = 0;
    chain.goggles.pid = spawn({programs.goggles_sim, "--frame-file", frame_file},
                              {root_setting, "LD_PRELOAD=" + programs.overlay_library, asan}, to_goggles[0],
                              from_goggles[1], root + "/logs/goggles.log");
    // The child has its own copies of these ends. If ours stayed open, the reader would never get
    // end of file, and the join in chain_stop would hang.
    close(to_goggles[0]);
    close(from_goggles[1]);
    chain.goggles_in = to_goggles[1];
    chain.goggles_out = from_goggles[0];
    if (chain.goggles.pid < 0) {
        chain_stop();
        return *error = "cannot start the goggles simulator", false;
    }
    // The reader has to run before the wait below, since it is what puts the ready line into the
    // queue.
    chain.goggles_reader = std::thread(read_goggles);
    // The relay is started only once the goggles report ready, for which they have 20 seconds.
    // Lines printed before the ready line are dropped by the wait.
    if (wait_line({"gui: ready"}, 20000).empty()) {
        chain_stop();
        return *error = "the goggles simulator did not come up (log: " + root + "/logs/goggles.log)", false;
    }
    chain.relay_log = root + "/logs/skyrelay.log";
    // spawn appends to its log, so without this chain_relay_output could show lines from an
    // earlier relay.
    unlink(chain.relay_log.c_str());
    chain.relay.pid = spawn({programs.skyrelay, "127.0.0.1", serial, chain_pty_path(root)},
                            {root_setting, "LD_PRELOAD=" + programs.tap_library, "VARNEL_PREVIEW_TAP=" + tap_socket, asan},
                            -1, -1, chain.relay_log);
    if (chain.relay.pid < 0) {
        chain_stop();
        return *error = "cannot start skyrelay", false;
    }
    return true;
}

// Ends the chain in steps, from a polite request to SIGKILL, and resets the state for the next
// start. With nothing running each step finds nothing to do, so chain_start can call it first and
// also after any partial start.
void chain_stop() {
    if (chain.goggles_in >= 0) {
        std::string quit = "quit\n";
        (void)!write(chain.goggles_in, quit.data(), quit.size());
        close(chain.goggles_in);
        chain.goggles_in = -1;
    }
    // Checking with reap first avoids sending a signal to a pid that has already been collected.
    if (chain.relay.pid > 0 && !reap(&chain.relay, false)) kill(chain.relay.pid, SIGINT);
    // Both get up to 30 rounds of 100 ms, about 3 seconds, to end by themselves; the loop leaves
    // as soon as both are done.
    for (int i = 0; i < 30; ++i) {
        bool relay_done = chain.relay.pid < 0 || reap(&chain.relay, false);
        bool goggles_done = chain.goggles.pid < 0 || reap(&chain.goggles, false);
        if (relay_done && goggles_done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The group can hold processes the children started, which may still have the output pipe
    // open, so this must come before the join below. The test matters: with a group of 0, kill
    // would signal the preview's own process group.
    if (chain.group > 0) kill(-chain.group, SIGKILL);  // whatever is left of the group
    reap(&chain.relay, true);
    reap(&chain.goggles, true);
    // The thread reads from goggles_out, so it has to finish before the descriptor is closed; a
    // closed number could be given to another file while the thread still uses it.
    if (chain.goggles_reader.joinable()) chain.goggles_reader.join();
    if (chain.goggles_out >= 0) close(chain.goggles_out);
    chain.goggles_out = -1;
    chain.goggles = child{};
    chain.relay = child{};
    chain.group = 0;
}

std::string chain_check() {
    auto describe = [](const char *who, const child &c) {
        char text[160];
        if (WIFEXITED(c.status))
            snprintf(text, sizeof text, "%s ended with status %d", who, WEXITSTATUS(c.status));
        else
            snprintf(text, sizeof text, "%s was ended by signal %d", who, WTERMSIG(c.status));
        return std::string(text);
    };
    // Does not block, and the relay is named first when both have ended. Since reap remembers an
    // ended child, the same message comes back on each call until the chain is stopped or started
    // again.
    if (chain.relay.pid > 0 && reap(&chain.relay, false)) return describe("skyrelay", chain.relay);
    if (chain.goggles.pid > 0 && reap(&chain.goggles, false)) return describe("the goggles simulator", chain.goggles);
    return "";
}

std::string chain_goggles(const std::string &command, const std::vector<std::string> &prefixes, int timeout_ms) {
    {
        std::lock_guard<std::mutex> guard(chain.lock);
        if (chain.goggles_in < 0) return "";
        // Older output is dropped before the command is sent, so a line left from an earlier
        // command cannot pass for the answer to this one.
        chain.lines.clear();
        std::string line = command + "\n";
        if (write(chain.goggles_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    }
    // wait_line takes the lock itself, so the block above must have released it, or this call
    // would deadlock. An answer that arrives in between is not lost: it waits in lines.
    return wait_line(prefixes, timeout_ms);
}

std::string chain_pty_path(const std::string &root) { return root + "/relay.pty"; }

// The last three lines of the relay's log, joined with " | "; "" before any relay has been
// started.
std::string chain_relay_output() { return chain.relay_log.empty() ? "" : tail_of(chain.relay_log, 3); }
