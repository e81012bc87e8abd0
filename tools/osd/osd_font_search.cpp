// SPDX-License-Identifier: GPL-3.0-or-later
// Looking for font files in the usual places, and making them once.
#include "tools/osd/osd_font_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/regular_file.h"
#include "overlay/fonts.h"
#include "tools/fonts/font_page.h"
#include "tools/files/tool_child.h"
#include "tools/files/tool_files.h"

namespace {

constexpr const char *TRUETYPE_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char *STAMP = "made-from";

bool is_file(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

// True when the prefix holds page 0 of the kind, of the variant or plain
// (the loader falls back to the plain page).
bool has_page_0(const std::string &prefix, bool hd, int variant) {
    char path[PATH_MAX];
    for (int v : {variant, 0}) {
        font_file_path(path, prefix.c_str(), hd ? 1 : 0, v, 0);
        if (is_file(path)) return true;
    }
    return false;
}

// The folder of this program: the tools folder of a build.
std::string program_folder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    std::string text = path;
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

// What the cached files were made from: the font maker and the TrueType
// file, by size and time, so that fonts of an older maker are made again.
std::string stamp_of(const std::string &maker) {
    std::string text;
    for (const std::string &path : {maker, std::string(TRUETYPE_SOURCE)}) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) return "";
        text += path + " " + std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                std::to_string(status.st_mtim.tv_nsec) + "\n";
    }
    return text;
}

std::string read_small(const std::string &path) {
    int fd = open_regular_file(path.c_str(), O_RDONLY, 0, nullptr);
    if (fd < 0) return "";
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

bool make_folders(const std::string &path) {
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/')
            if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    return true;
}

// The variant the font maker draws symbols for, or null for the plain
// letters: ultra and unknown variants play with the plain files.
const char *maker_variant(int variant) {
    const bool own = variant == FONT_VARIANT_BTFL || variant == FONT_VARIANT_INAV || variant == FONT_VARIANT_ARDU;
    return own ? font_variant_name(variant) : nullptr;
}

// Makes the variant's files in folder with varnel-fontmaker: into a folder
// of this process first, then each renamed into place, so that a run beside
// ours never reads half a file.
bool make_fonts(const std::string &folder, int variant, std::string *error) {
    std::string maker = program_folder() + "/varnel-fontmaker";
    if (access(maker.c_str(), X_OK) != 0) maker = child_find_program("varnel-fontmaker");
    if (maker.empty()) {
        *error = "varnel-fontmaker, which makes them, is neither beside varnel-osd nor on PATH";
        return false;
    }
    if (!is_file(TRUETYPE_SOURCE)) {
        *error = std::string(TRUETYPE_SOURCE) + ", which they are made from, is missing (Debian package fonts-dejavu-core)";
        return false;
    }
    if (!make_folders(folder)) {
        *error = "cannot make " + folder + ": " + strerror(errno);
        return false;
    }
    const std::string stamp = stamp_of(maker);
    const std::string work = folder + "/.making-" + std::to_string(getpid());
    if (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make " + work + ": " + strerror(errno);
        return false;
    }
    child_options launch;
    launch.argv = {maker, "ttf", TRUETYPE_SOURCE, "-o", work};
    if (const char *name = maker_variant(variant)) launch.argv.insert(launch.argv.end(), {"--variant", name});
    launch.stdin_fd = CHILD_NULL;
    launch.stdout_fd = CHILD_NULL;
    launch.stderr_fd = CHILD_NULL;
    launch.parent_death_signal = SIGKILL;
    launch.stop_on_signal = true;
    child_process run;
    bool made = run.start(launch, error) && child_exit_code(run.wait()) == 0;
    if (!made && error->empty()) *error = "varnel-fontmaker failed (run it by hand to see why)";
    bool moved = made;
    if (made) {
        for (const char *page : {"", "_2", "_hd", "_hd_2"}) {
            const char *name = maker_variant(variant);
            const std::string file = std::string("/font") + (name ? std::string("_") + name : "") + page + ".bin";
            if (rename((work + file).c_str(), (folder + file).c_str()) != 0) moved = false;
        }
        if (!moved) *error = "cannot move the fonts made into " + folder + ": " + strerror(errno);
    }
    // The stamp of the fonts of every variant made with this maker.
    if (moved) {
        const std::string temporary = work + "/" + STAMP;
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool written = write(fd, stamp.data(), stamp.size()) == static_cast<ssize_t>(stamp.size());
            close(fd);
            if (written) rename(temporary.c_str(), (folder + "/" + STAMP).c_str());
        }
    }
    // Whatever is left of the work folder.
    for (const char *page : {"", "_2", "_hd", "_hd_2"})
        for (const char *name : {"", "_bf", "_inav", "_ardu"}) unlink((work + "/font" + name + page + ".bin").c_str());
    unlink((work + "/" + STAMP).c_str());
    rmdir(work.c_str());
    return moved;
}

}  // namespace

std::string osd_font_cache_folder() {
    const char *cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/varnel/fonts";
    const char *home = getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/varnel/fonts";
    return "";
}

bool osd_font_search(int variant, bool hd, std::vector<std::string> *prefixes, std::string *note,
                     std::string *error) {
    prefixes->clear();
    note->clear();
    std::vector<std::string> looked;
    // The goggles' folders, as the goggles search them, under the root of
    // the first call: the caller takes $VARNEL_ROOT away for the loader.
    static const std::string root = getenv("VARNEL_ROOT") != nullptr ? getenv("VARNEL_ROOT") : "";
    for (const char *device : FONT_PATH_PREFIXES) {
        const std::string path = root + device;
        looked.push_back(path);
        if (has_page_0(path, hd, variant)) prefixes->push_back(path);
    }
    if (!prefixes->empty()) return true;
    // The fonts a build makes beside its tools.
    const std::string built = program_folder() + "/../device-fonts/font";
    looked.push_back(built);
    if (has_page_0(built, hd, variant)) {
        prefixes->push_back(built);
        return true;
    }
    // The user's cache, the variant's own files made on first use and again
    // when the font maker changed.
    const std::string cache = osd_font_cache_folder();
    std::string why;
    if (cache.empty()) {
        why = "no cache folder to make them in (neither XDG_CACHE_HOME nor HOME is set)";
    } else {
        const std::string prefix = cache + "/font";
        looked.push_back(prefix);
        char path[PATH_MAX];
        font_file_path(path, prefix.c_str(), hd ? 1 : 0, maker_variant(variant) ? variant : 0, 0);
        std::string maker = program_folder() + "/varnel-fontmaker";
        if (access(maker.c_str(), X_OK) != 0) maker = child_find_program("varnel-fontmaker");
        const bool stamp_ok = !maker.empty() && read_small(cache + "/" + STAMP) == stamp_of(maker);
        const bool fresh = is_file(path) && stamp_ok;
        if (fresh || (is_file(path) && maker.empty())) {
            prefixes->push_back(prefix);
            return true;
        }
        // Files of an older maker go, so that no variant is taken for fresh.
        if (!stamp_ok && !maker.empty())
            for (const char *page : {"", "_2", "_hd", "_hd_2"})
                for (const char *name : {"", "_bf", "_inav", "_ardu"})
                    unlink((cache + "/font" + name + page + ".bin").c_str());
        if (make_fonts(cache, variant, &why)) {
            *note = std::string("made the ") + (maker_variant(variant) ? maker_variant(variant) : "plain") +
                    " fonts from DejaVu Sans Mono Bold in " + tool_printable(cache) + " (once; they are kept)";
            prefixes->push_back(prefix);
            return true;
        }
    }
    std::string places;
    // Raw: the caller escapes the whole message once.
    for (const std::string &p : looked) places += (places.empty() ? "" : ", ") + p + "*.bin";
    *error = std::string("no ") + (hd ? "HD" : "SD") + " font files found (looked in " + places +
             ") and none could be made: " + why +
             ". Pass --fonts DIR, a folder of font*.bin files: the goggles' card, or made with "
             "\"varnel-fontmaker ttf FONT.ttf --variant all -o DIR\"";
    return false;
}
