// SPDX-License-Identifier: GPL-3.0-or-later
// Replays a DisplayPort capture through the relay's parser and air-side maps.
// 64-bit inode numbers on a 32-bit build: plain readdir would stop with
// EOVERFLOW on a large file system.
#define _FILE_OFFSET_BITS 64
#include "tools/dict/dict_captures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/msp.h"
#include "relay/air_osd.h"
#include "tools/dict/dict_train.h"

namespace {

// The parser's callback has no context of its own.
std::vector<std::vector<uint8_t>> *g_maps;
// Each of the two points to a local list of the function that runs the replay, and goes back to
// null before that function returns. Replays therefore must not overlap or run on several threads.
std::vector<std::vector<uint8_t>> *g_blocks;

// The size is tested before the first payload byte is read, since a message may be empty.
bool is_draw(const msp_message *m) {
    return m->direction == MSP_DIRECTION_REPLY && m->cmd == MSP_DISPLAYPORT && m->size > 0 &&
           m->payload[0] == MSP_DP_DRAW_SCREEN;
}

// The message is processed first, so that on a draw the committed map already includes it. Each
// draw then adds exactly one entry to the list that is set.
void on_message(msp_message *m) {
    // What the relay's routing does with the OSD in compressed mode.
    displayport_process_message(&AIR_OSD_HANDLERS, m);
    if (!is_draw(m)) return;
    if (g_maps != nullptr) {
        const auto *image = reinterpret_cast<const uint8_t *>(air_osd_committed_map()->cells);
        g_maps->emplace_back(image, image + CHARACTER_MAP_BYTES);
    }
    if (g_blocks != nullptr) {
        uint8_t datagram[COMPRESSED_OSD_MAX_DATAGRAM];
        int length = air_osd_build_frame(datagram, 0);
        // A frame no longer than its header carries no block. An empty entry is added all the
        // same, so that block i still belongs to draw i.
        if (length > COMPRESSED_OSD_HEADER)
            g_blocks->emplace_back(datagram + COMPRESSED_OSD_HEADER, datagram + length);
        else
            g_blocks->emplace_back();
    }
}

// Starting from reset maps makes replays of one stream give the same draws in the same order,
// which lets their results be compared by index.
void replay(const std::vector<uint8_t> &stream) {
    air_osd_reset_maps();
    msp_parser parser{};
    parser.callback = on_message;
    for (uint8_t byte : stream) msp_process_data(&parser, byte);
}

}  // namespace

std::vector<std::vector<uint8_t>> capture_committed_maps(const std::vector<uint8_t> &stream) {
    std::vector<std::vector<uint8_t>> maps;
    g_maps = &maps;
    replay(stream);
    g_maps = nullptr;
    return maps;
}

std::vector<std::vector<uint8_t>> capture_relay_blocks(const std::vector<uint8_t> &stream, const uint8_t *dictionary,
                                                       int size) {
    std::vector<std::vector<uint8_t>> blocks;
    // A size of zero or less means compression without a dictionary. If the compressor cannot be
    // prepared the list comes back empty, which capture_held_out_sizes notices as a count that
    // differs from the maps.
    if (!air_osd_prepare_compressor(size > 0 ? dictionary : nullptr, size > 0 ? size : 0)) return blocks;
    g_blocks = &blocks;
    replay(stream);
    g_blocks = nullptr;
    air_osd_release_compressor();
    return blocks;
}

// The first half of the draws trains; the second half is held out, less the maps already seen in
// training. For maps A B A C, draws 0 and 1 train, draw 2 repeats A and is dropped, and draw 3 is
// held out. With an odd count the extra draw falls in the second half.
capture_split capture_split_draws(const std::vector<std::vector<uint8_t>> &maps) {
    capture_split split;
    const int half = static_cast<int>(maps.size() / 2);
    std::set<std::vector<uint8_t>> trained;
    for (int i = 0; i < half; ++i) {
        split.training.push_back(i);
        trained.insert(maps[static_cast<size_t>(i)]);
    }
    for (int i = half; i < static_cast<int>(maps.size()); ++i)
        if (trained.count(maps[static_cast<size_t>(i)]) == 0) split.held_out.push_back(i);
    return split;
}

// Adds one size to both lists for each held-out draw that decodes, so the two stay paired. One bad
// draw makes the result false, but the sizes of the others are still added.
bool capture_held_out_sizes(const std::vector<uint8_t> &stream, const uint8_t *dictionary, int size,
                            std::vector<int> *plain, std::vector<int> *with) {
    const std::vector<std::vector<uint8_t>> maps = capture_committed_maps(stream);
    const std::vector<std::vector<uint8_t>> without_blocks = capture_relay_blocks(stream, nullptr, 0);
    const std::vector<std::vector<uint8_t>> with_blocks = capture_relay_blocks(stream, dictionary, size);
    if (without_blocks.size() != maps.size() || with_blocks.size() != maps.size()) return false;
    bool decoded = true;
    for (int i : capture_split_draws(maps).held_out) {
        const size_t k = static_cast<size_t>(i);
        const std::vector<uint8_t> &block = with_blocks[k];
        uint8_t back[CHARACTER_MAP_BYTES];
        if (without_blocks[k].empty() || block.empty() ||
            dict_decompress_map(block.data(), static_cast<int>(block.size()), dictionary, size, back) !=
                CHARACTER_MAP_BYTES ||
            memcmp(back, maps[k].data(), CHARACTER_MAP_BYTES) != 0) {
            decoded = false;
            continue;
        }
        plain->push_back(static_cast<int>(without_blocks[k].size()));
        with->push_back(static_cast<int>(block.size()));
    }
    return decoded;
}

bool capture_files(const std::string &directory, std::vector<std::string> *paths, std::string *error) {
    DIR *dir = opendir(directory.c_str());
    if (dir == nullptr) {
        *error = directory + ": " + strerror(errno);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The length test leaves out a file called just .bin.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) paths->push_back(directory + "/" + name);
    }
    // Saved at once because closedir may change errno.
    const int read_error = errno;
    closedir(dir);
    if (read_error != 0) {
        *error = directory + ": " + strerror(read_error);
        return false;
    }
    // Directory order is not fixed; sorting gives the same sequence of captures each time.
    std::sort(paths->begin(), paths->end());
    if (paths->empty()) {
        *error = directory + ": no .bin captures";
        return false;
    }
    return true;
}

// Adds the file's bytes to the end of stream without clearing it; after a read error, what was
// read so far stays there.
bool capture_read(const std::string &path, std::vector<uint8_t> *stream, std::string *error) {
    // Without waiting: a FIFO named like a capture would block the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // The type is checked on the open descriptor, so it is the very file that is read below, even
    // if the name is changed meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": " + (fd < 0 ? strerror(errno) : "not a regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    uint8_t buffer[4096];
    ssize_t got;
    // A read interrupted by a signal is tried again; the loop ends at the end of the file or on
    // another error.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) stream->insert(stream->end(), buffer, buffer + got);
    const bool failed = got < 0;
    // The message is made before close, which could overwrite errno.
    if (failed) *error = path + ": " + strerror(errno);
    close(fd);
    return !failed;
}
