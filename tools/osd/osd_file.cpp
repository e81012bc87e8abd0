// SPDX-License-Identifier: GPL-3.0-or-later
// .osd reading with explicit little-endian fields, so that it works the same
// on any host.
#include "tools/osd/osd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/byte_order.h"

namespace {

// A single pread may return fewer bytes than asked for, so this loops until length bytes are in.
// End of file before that counts as failure, so true means out is completely filled. pread takes
// its own offset and leaves the file position alone, which lets records be read in any order
// through a const osd_file.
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

// A true return does not vouch for the header: a file shorter than one returns true with
// header_complete false and records 0, and wrong magic or version is only noted in the fields. The
// descriptor then stays open until osd_file_close. The struct is reset first without closing
// anything, so it must not hold an open descriptor on entry.
bool osd_file_open(const std::string &path, osd_file *file, std::string *error) {
    *file = osd_file{};
    // O_NONBLOCK: a FIFO would make a plain open wait for a writer; reads of
    // the regular file that it must be are not affected.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    // From here the struct owns the descriptor, so a later failure goes through osd_file_close,
    // while the failures above close fd directly.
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
    const osd_header decoded = osd_header_decode(header);
    file->magic_ok = decoded.magic_ok;
    file->version = decoded.version;
    rec_config_decode(&decoded.config, &file->geometry);
    file->font_variant = decoded.config.bytes[REC_CONFIG_FONT_VARIANT];
    // The record count comes from the file size, so a recording that ended in the middle of a
    // record still yields its whole ones.
    file->records = osd_record_count(file->size);
    file->cut_bytes = osd_cut_bytes(file->size);
    return true;
}

void osd_file_close(osd_file *file) {
    if (file->fd >= 0) close(file->fd);
    // With fd back at -1 a second call does nothing, and the number, which the system may hand out
    // again, is not closed twice.
    file->fd = -1;
}

std::string osd_file_header_problem(const osd_file &file) {
    // This test comes first because magic_ok is also false in a file too short to hold a header,
    // which would otherwise be reported as bad magic.
    if (!file.header_complete)
        return "header cut: " + std::to_string(file.size) + " of " + std::to_string(OSD_FILE_HEADER_SIZE) + " bytes";
    if (!file.magic_ok) return "bad magic: not a recorded-OSD file";
    if (file.version != OSD_FILE_VERSION)
        return "unsupported format version " + std::to_string(file.version) + " (this tool reads version 1)";
    return "";
}

bool osd_file_read_record(const osd_file &file, uint64_t k, uint32_t *counter, uint32_t *cell_count,
                          uint16_t *cells) {
    if (k >= file.records) return false;
    uint8_t record[OSD_RECORD_SIZE];
    // Without cells only the head of the record is read, which keeps osd_file_read_counters from
    // loading every map.
    size_t length = cells != nullptr ? OSD_RECORD_SIZE : OSD_RECORD_HEAD_SIZE;
    if (!read_at(file.fd, record, length, osd_record_offset(k))) return false;
    *counter = get_le32(record + OSD_RECORD_COUNTER_OFFSET);
    *cell_count = get_le32(record + OSD_RECORD_COUNT_OFFSET);
    if (cells != nullptr)
        for (int i = 0; i < CHARACTER_MAP_CELLS; ++i) cells[i] = get_le16(record + OSD_RECORD_CELLS_OFFSET + i * 2);
    return true;
}

bool osd_file_read_counters(const osd_file &file, std::vector<uint32_t> *counters, std::string *error) {
    // After a failure the vector holds the counters of the records before the unreadable one.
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

std::string osd_geometry_problem(const display_mode &g) {
    switch (osd_geometry_check(&g)) {
    case OSD_GEOMETRY_DRAWABLE:
        return "";
    case OSD_GEOMETRY_NO_CELLS:
        return "the grid has no cells";
    case OSD_GEOMETRY_LARGER_THAN_MAP:
        return "grid of " + std::to_string(g.columns) + " x " + std::to_string(g.rows) +
               " cells is larger than the 60 x 22 of a character map";
    case OSD_GEOMETRY_NO_FONT:
        return "glyphs of " + std::to_string(g.glyph_width) + " x " + std::to_string(g.glyph_height) +
               " pixels; font files hold 36 x 54 (SD) or 24 x 36 (HD)";
    case OSD_GEOMETRY_OUTSIDE_FRAMEBUFFER:
        return "grid at (" + std::to_string(g.x_offset) + ", " + std::to_string(g.y_offset) +
               ") reaches beyond the 1440 x 810 framebuffer";
    }
    // Reached only by a check result that none of the cases above names.
    return "unknown geometry fault";
}
