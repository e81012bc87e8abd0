// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch tree, input reader and sample data for the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlay/fonts.h"

namespace {

// A plain pointer: the root lives until exit and is removed by the handler.
std::string *root_path = nullptr;

// nftw passes a folder after its contents here, so remove() finds it empty; returning 0 even when
// a removal fails keeps the walk going through the rest.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

// FTW_PHYS keeps the walk from following symbolic links, so a link in the tree is deleted and
// whatever it points to outside is left alone.
void remove_root_at_exit() {
    if (root_path != nullptr) nftw(root_path->c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

uint8_t fuzz_take_u8(fuzz_input *in) {
    if (in->offset >= in->size) return 0;
    return in->data[in->offset++];
}

// The low byte is read in its own statement because the operands of | have no fixed evaluation
// order; bytes 34 12 (hex) give 0x1234, and a lone last byte gets a zero high half.
uint16_t fuzz_take_u16(fuzz_input *in) {
    uint16_t low = fuzz_take_u8(in);
    return static_cast<uint16_t>(low | fuzz_take_u8(in) << 8);
}

// The upper half is widened before the shift: as a promoted int, 0x8000 << 16 would not fit.
uint32_t fuzz_take_u32(fuzz_input *in) {
    uint32_t low = fuzz_take_u16(in);
    return low | static_cast<uint32_t>(fuzz_take_u16(in)) << 16;
}

// Assembled unsigned and copied bit for bit, so eight 0xFF bytes come out as -1.
int64_t fuzz_take_i64(fuzz_input *in) {
    uint64_t low = fuzz_take_u32(in);
    uint64_t value = low | static_cast<uint64_t>(fuzz_take_u32(in)) << 32;
    int64_t result;
    memcpy(&result, &value, sizeof result);
    return result;
}

size_t fuzz_take_bytes(fuzz_input *in, size_t n, const uint8_t **out) {
    size_t available = fuzz_remaining(in);
    // When nothing is left, n becomes 0 and *out must not be read.
    if (n > available) n = available;
    *out = in->data + in->offset;
    in->offset += n;
    return n;
}

bool fuzz_make_parents(const std::string &host_path) {
    // Starting at 1 skips a leading slash, which would give an empty name. "/a/b/c" makes /a and
    // /a/b; the last part is left to the caller.
    for (size_t slash = host_path.find('/', 1); slash != std::string::npos; slash = host_path.find('/', slash + 1)) {
        std::string parent = host_path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

size_t fuzz_remaining(const fuzz_input *in) { return in->offset < in->size ? in->size - in->offset : 0; }

const std::string &fuzz_root() {
    if (root_path == nullptr) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnel-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
        // call.
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        root_path = new std::string(pattern);
        atexit(remove_root_at_exit);
    }
    setenv("VARNEL_ROOT", root_path->c_str(), 1);
    return *root_path;
}

std::string fuzz_root_path(const char *device_path) { return fuzz_root() + device_path; }

bool fuzz_write_file(const std::string &host_path, const void *data, size_t size) {
    return fuzz_write_file_sized(host_path, static_cast<const uint8_t *>(data), size, size);
}

bool fuzz_write_file_sized(const std::string &host_path, const uint8_t *pattern, size_t pattern_size,
                           size_t size) {
    // Removing first lets a file take the place of a folder, and keeps open() from writing through
    // a symbolic link to its target.
    fuzz_remove(host_path);
    if (!fuzz_make_parents(host_path)) return false;
    int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // An empty pattern would give chunks of 0 bytes and an endless loop; extending the new file
    // fills it with zeros instead.
    if (pattern_size == 0) {
        ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    } else {
        size_t done = 0;
        while (ok && done < size) {
            // Size 10 with a pattern of 4 is written as 4, 4 and 2 bytes; a short write counts as
            // failure and ends the loop.
            size_t chunk = size - done < pattern_size ? size - done : pattern_size;
            ssize_t wrote = write(fd, pattern, chunk);
            ok = wrote == static_cast<ssize_t>(chunk);
            done += chunk;
        }
    }
    close(fd);
    return ok;
}

void fuzz_remove(const std::string &host_path) {
    struct stat info;
    // lstat looks at the link itself, so a dangling link is still found and a link to a folder is
    // unlinked, not walked.
    if (lstat(host_path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode))
        nftw(host_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    else
        unlink(host_path.c_str());
}

void fuzz_fail(const char *file, int line, const char *what) {
    fprintf(stderr, "fuzz check failed: %s:%d: %s\n", file, line, what);
    fflush(stderr);
    abort();
}

std::vector<uint8_t> fuzz_sample_dictionary() {
    std::vector<uint8_t> dictionary;
    // Empty cells dominate a character map; text runs of codes 32-127 and a
    // few page-1 symbols make up the rest.
    dictionary.resize(512, 0);
    static const char *const texts[] = {"BATT 16.4V", "ALT 123M", "SPD 45KMH", "RSSI 99", "00:42", "ARMED",
                                        "HOME 120M", "SATS 12", "FLY", "DISARMED"};
    for (int round = 0; round < 4; ++round) {
        for (const char *text : texts) {
            for (const char *c = text; *c != '\0'; ++c) {
                dictionary.push_back(static_cast<uint8_t>(*c));
                // The second byte is the high half of a little-endian cell, so odd rounds give
                // page-1 codes: 'B' becomes 0x0142.
                dictionary.push_back(round & 1);
            }
            // The gaps of 20, 24, 28 and 32 bytes are even, which keeps later text aligned to
            // two-byte cells.
            dictionary.insert(dictionary.end(), 20 + round * 4, 0);
        }
    }
    // This cuts rather than pads: 512 bytes, four rounds of 142 text bytes and 1040 gap bytes make
    // 2120, so the final 72 go, the last "DISARMED" among them.
    dictionary.resize(2048, 0);
    return dictionary;
}

std::vector<uint8_t> fuzz_sample_font_page(int hd, int page) {
    const int width = hd ? HD_GLYPH_WIDTH : SD_GLYPH_WIDTH;
    const int height = hd ? HD_GLYPH_HEIGHT : SD_GLYPH_HEIGHT;
    // Four bytes per pixel and 256 glyphs, stored one whole glyph after another.
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4 * 256);
    size_t at = 0;
    for (int glyph = 0; glyph < 256; ++glyph)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                bytes[at++] = static_cast<uint8_t>(glyph);
                // The page number shifts this byte by one, so pages 0 and 1 of the same size never
                // match.
                bytes[at++] = static_cast<uint8_t>(x * 7 + page);
                bytes[at++] = static_cast<uint8_t>(y * 5);
                bytes[at++] = (x + y + glyph) % 3 == 0 ? 0 : 255;
            }
    return bytes;
}
