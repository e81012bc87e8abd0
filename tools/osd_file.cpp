// .osd reading with explicit little-endian fields, so that it works the same
// on any host.
#include "osd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "overlay/display_output.h"
#include "overlay/fonts.h"

namespace {

// Bytes are assembled by shifting, so neither host byte order nor alignment matters: 0x34 0x12
// gives 0x1234.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) {
    // Each byte is widened before its shift; otherwise it would promote to signed int, and a top
    // byte of 0x80 or more would not fit after << 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Succeeds only when all length bytes have arrived. pread may return fewer than asked, so the loop
// resumes at offset + done. End of file counts as failure, and the descriptor's own position is
// never moved.
bool read_at(int fd, uint8_t *out, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

// True means only that the file could be opened and read, not that its content is valid: a short
// header or wrong magic also returns true, for osd_file_header_problem to report. After true the
// descriptor stays open until osd_file_close; after false it is already closed.
bool osd_file_open(const std::string &path, osd_file *file, std::string *error) {
    *file = osd_file{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = path + ": not a regular file";
        close(fd);
        return false;
    }
    file->fd = fd;
    file->size = static_cast<uint64_t>(status.st_size);
    if (file->size < OSD_FILE_HEADER_SIZE) return true;
    uint8_t header[OSD_FILE_HEADER_SIZE];
    if (!read_at(fd, header, sizeof header, 0)) {
        *error = path + ": cannot read the header";
        osd_file_close(file);
        return false;
    }
    file->header_complete = true;
    file->magic_ok = memcmp(header, OSD_FILE_MAGIC, sizeof OSD_FILE_MAGIC) == 0;
    file->version = le16(header + 7);
    const uint8_t *config = header + 9;
    file->geometry = {config[0], config[1], config[2], config[3], le16(config + 4), le16(config + 6), config[8]};
    uint64_t body = file->size - OSD_FILE_HEADER_SIZE;
    // Only whole records count. A partly written last record goes into cut_bytes and is never
    // read.
    file->records = body / OSD_RECORD_SIZE;
    file->cut_bytes = body % OSD_RECORD_SIZE;
    return true;
}

// Resetting fd makes a second call harmless.
void osd_file_close(osd_file *file) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
}

// Returns an empty string when the header is usable. The order matters: with an incomplete header,
// magic and version were never filled in.
std::string osd_file_header_problem(const osd_file &file) {
    if (!file.header_complete)
        return "header cut: " + std::to_string(file.size) + " of " + std::to_string(OSD_FILE_HEADER_SIZE) + " bytes";
    if (!file.magic_ok) return "bad magic: not a recorded-OSD file";
    if (file.version != OSD_FILE_VERSION)
        return "unsupported format version " + std::to_string(file.version) + " (this tool reads version 1)";
    return "";
}

// With cells null only the record head is read, which keeps scans over counters cheap. Otherwise
// cells must hold CHARACTER_MAP_CELLS entries. The outputs are untouched on failure.
bool osd_file_read_record(const osd_file &file, uint64_t k, uint32_t *counter, uint32_t *cell_count,
                          uint16_t *cells) {
    // This bound also keeps the offset computed below within the file size seen at opening.
    if (k >= file.records) return false;
    uint64_t offset = OSD_FILE_HEADER_SIZE + k * OSD_RECORD_SIZE;
    uint8_t record[OSD_RECORD_SIZE];
    size_t length = cells != nullptr ? OSD_RECORD_SIZE : OSD_RECORD_HEAD_SIZE;
    if (!read_at(file.fd, record, length, offset)) return false;
    *counter = le32(record);
    *cell_count = le32(record + 4);
    if (cells != nullptr)
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) cells[i] = le16(record + OSD_RECORD_HEAD_SIZE + i * 2);
    return true;
}

// On failure the vector keeps the counters read before the bad record.
bool osd_file_read_counters(const osd_file &file, std::vector<uint32_t> *counters, std::string *error) {
    counters->clear();
    counters->reserve(static_cast<size_t>(file.records));
    for (uint64_t k = 0; k < file.records; ++k) {
        uint32_t counter = 0, count = 0;
        if (!osd_file_read_record(file, k, &counter, &count, nullptr)) {
            *error = "cannot read record " + std::to_string(k);
            return false;
        }
        counters->push_back(counter);
    }
    return true;
}

std::string osd_geometry_problem(const osd_geometry &g) {
    if (g.columns == 0 || g.rows == 0) return "the grid has no cells";
    if (g.columns > CHARACTER_MAP_COLUMNS || g.rows > CHARACTER_MAP_ROWS)
        return "grid of " + std::to_string(g.columns) + " x " + std::to_string(g.rows) +
               " cells is larger than the 60 x 22 of a character map";
    // Width and height must match as a pair, so 36 x 36 is refused.
    bool sd = g.glyph_width == SD_GLYPH_WIDTH && g.glyph_height == SD_GLYPH_HEIGHT;
    bool hd = g.glyph_width == HD_GLYPH_WIDTH && g.glyph_height == HD_GLYPH_HEIGHT;
    if (!sd && !hd)
        return "glyphs of " + std::to_string(g.glyph_width) + " x " + std::to_string(g.glyph_height) +
               " pixels; font files hold 36 x 54 (SD) or 24 x 36 (HD)";
    // Touching the edge is allowed: SD mode ends at 180 + 30 * 36 = 1260 across and exactly 15 *
    // 54 = 810 down.
    if (g.x_offset + g.columns * g.glyph_width > FRAMEBUFFER_WIDTH ||
        g.y_offset + g.rows * g.glyph_height > FRAMEBUFFER_HEIGHT)
        return "grid at (" + std::to_string(g.x_offset) + ", " + std::to_string(g.y_offset) +
               ") reaches beyond the 1440 x 810 framebuffer";
    return "";
}

// All seven values must match; a valid grid with another offset gets an empty name.
const char *osd_geometry_mode_name(const osd_geometry &g) {
    struct mode {
        const char *name;
        uint8_t columns, rows, width, height;
        uint16_t x, y;
    };
    static constexpr mode modes[] = {
        {"SD mode", 30, 15, 36, 54, 180, 0},
        {"50 x 18 mode", 50, 18, 24, 36, 120, 80},
        {"HD mode", 60, 22, 24, 36, 0, 0},
    };
    for (const mode &m : modes)
        if (g.columns == m.columns && g.rows == m.rows && g.glyph_width == m.width && g.glyph_height == m.height &&
            g.x_offset == m.x && g.y_offset == m.y)
            return m.name;
    return "";
}

// Picks the record before the first counter above target: with 10, 20, 30 and target 25 that is
// index 1. A target before the first counter gives 0, one past the end gives the last index. An
// empty list also gives 0, which osd_file_read_record then rejects if the file has no records.
uint64_t osd_select_record(const std::vector<uint32_t> &counters, int64_t target) {
    if (counters.empty() || target < static_cast<int64_t>(counters[0])) return 0;
    for (size_t k = 1; k < counters.size(); ++k)
        if (static_cast<int64_t>(counters[k]) > target) return k - 1;
    return counters.size() - 1;
}

// Multiplying before dividing keeps the precision: 1000 ms gives 60 - 45 = 15. Below 750 ms the
// result is negative, hence the signed type; osd_select_record then falls back to record 0.
int64_t osd_playback_target(int64_t position_ms) { return position_ms * 60 / 1000 - 45; }
