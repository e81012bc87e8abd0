// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fonts/font_file_problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// FreeType's error texts, by its documented way of listing them (its own
// FT_Error_String is left out of Debian's build).
#undef FTERRORS_H_
// These three macros shape the list that FT_ERRORS_H expands to: each error becomes a {code, text}
// pair, between an opening brace and a closing entry whose text is null.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const struct {
    int code;
    const char *text;
} FREETYPE_ERRORS[] =
#include FT_ERRORS_H

const char *const GIVE = "give a TrueType (.ttf) or OpenType (.otf) font, such as "
                         "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

bool starts_with(const unsigned char *head, size_t have, const char *magic, size_t length) {
    return have >= length && memcmp(head, magic, length) == 0;
}

}  // namespace

std::string freetype_error_text(int freetype_code) {
    // The null text marks the closing entry, whose code 0 must not be taken for a match. A code
    // that is not listed falls through to the bare number.
    for (const auto &e : FREETYPE_ERRORS)
        if (e.text != nullptr && e.code == freetype_code) return std::string(e.text) + " (FreeType error " + std::to_string(freetype_code) + ")";
    return "FreeType error " + std::to_string(freetype_code);
}

std::string font_file_problem(const std::string &path, int freetype_code) {
    // Eight bytes hold the longest signature tested below, that of PNG. have says how many were
    // really read, so a shorter file cannot match on the zeros behind its end.
    unsigned char head[8] = {};
    size_t have = 0;
    struct stat about {};
    bool sized = false;
    // Never blocking: a FIFO put in the font's place answers nothing.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        // Only a regular file is read; for all else have stays 0, no signature matches, and
        // FreeType's code alone decides the answer.
        sized = fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
        ssize_t got = sized ? read(fd, head, sizeof head) : -1;
        have = got > 0 ? static_cast<size_t>(got) : 0;
        close(fd);
    }
    const std::string size = sized ? std::to_string(static_cast<long long>(about.st_size)) + " bytes" : "its size unknown";
    if (sized && about.st_size == 0) return std::string("the file is empty; ") + GIVE;
    if (starts_with(head, have, "MAX7456", 7)) return "a MAX7456 font: use varnel-fontmaker mcm FILE";
    if (starts_with(head, have, "\x89PNG\r\n\x1a\n", 8)) return "a PNG picture: glyph sheets go to varnel-fontmaker png";
    const char *kind = nullptr;
    // The lengths are passed because this signature begins with a zero byte, where strlen would
    // stop at once.
    if (starts_with(head, have, "\x00\x01\x00\x00", 4) || starts_with(head, have, "true", 4)) kind = "a TrueType font";
    else if (starts_with(head, have, "OTTO", 4)) kind = "an OpenType font";
    else if (starts_with(head, have, "ttcf", 4)) kind = "a TrueType collection";
    else if (starts_with(head, have, "wOFF", 4) || starts_with(head, have, "wOF2", 4)) kind = "a web font (WOFF)";
    // The signature is that of a font, yet FreeType refused the file, so the content behind it is
    // blamed whatever the code says.
    if (kind != nullptr)
        return std::string(kind) + ", but damaged or cut short (" + size + "); copy it again or " + GIVE;
    if (freetype_code == FT_Err_Unknown_File_Format)
        return "not a font file (" + size + ", in no format FreeType reads); " + GIVE;
    return "FreeType cannot use this font: " + freetype_error_text(freetype_code) + "; " + GIVE;
}
