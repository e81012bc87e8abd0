// SPDX-License-Identifier: GPL-3.0-or-later
// Reading config.json without ever blocking, and saying in plain words where
// a text stops being JSON.
#include "common/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

const char *file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

bool reject_by_status(const struct stat &status, std::string *reason) {
    if (!S_ISREG(status.st_mode)) {
        *reason = std::string("not a regular file (") + file_kind(status.st_mode) + ")";
        return true;
    }
    if (static_cast<unsigned long long>(status.st_size) > CONFIG_MAX_BYTES) {
        *reason = "too big: " + std::to_string(static_cast<long long>(status.st_size)) + " bytes, at most " +
                  std::to_string(CONFIG_MAX_BYTES);
        return true;
    }
    return false;
}

// Records the top-level keys the parser saw, and where it gave up.
struct scan_handler {
    using json = nlohmann::json;
    config_scan *scan = nullptr;
    size_t depth = 0;
    size_t error_position = 0;
    std::string error_text;
    std::string last_token;
    bool failed = false;
    bool too_deep = false;

    // Refusing the level past the limit stops the parse there.
    bool open_level() {
        if (++depth <= CONFIG_MAX_DEPTH) return true;
        too_deep = true;
        return false;
    }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t &) { return true; }
    bool string(json::string_t &) { return true; }
    bool binary(json::binary_t &) { return true; }
    bool start_object(size_t) { return open_level(); }
    bool key(json::string_t &name) {
        if (depth == 1) scan->keys.push_back(name);
        return true;
    }
    bool end_object() { return depth--, true; }
    bool start_array(size_t) { return open_level(); }
    bool end_array() { return depth--, true; }
    bool parse_error(size_t position, const std::string &token, const nlohmann::detail::exception &ex) {
        failed = true;
        error_position = position;
        last_token = token;
        error_text = ex.what();
        return false;
    }
};

// The parser's own words without its prefixes: "unexpected '}'; expected
// string literal", "number overflow parsing '1e400'".
std::string plain_parser_words(std::string text) {
    size_t bracket = text.find("] ");
    if (text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) text.erase(0, bracket + 2);
    if (text.rfind("parse error", 0) == 0) {
        size_t colon = text.find(": ");
        if (colon != std::string::npos) text.erase(0, colon + 2);
    }
    if (text.rfind("syntax error while parsing", 0) == 0) {
        size_t dash = text.find(" - ");
        if (dash != std::string::npos) text.erase(0, dash + 3);
    }
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "line L, column C" of the byte at offset; columns count characters, so a
// UTF-8 sequence earlier on the line is one column.
std::string line_and_column(const std::string &text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            column++;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Where the bracket that opens level CONFIG_MAX_DEPTH + 1 stands. Called only
// when the parser stopped there, so the text before it is valid JSON and
// brackets inside strings are all that need skipping.
size_t too_deep_offset(const std::string &text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') i++;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > CONFIG_MAX_DEPTH) return i;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return text.size();
}

// True when only blanks stand between the start of the line and offset.
bool starts_its_line(const std::string &text, size_t offset) {
    while (offset > 0 && text[offset - 1] != '\n') {
        if (!is_blank(text[offset - 1])) return false;
        offset--;
    }
    return true;
}

// The slips of a hand-edited file that the parser's words do not name, as
// what to write instead; empty when the text at offset is none of them. A
// literal is what the parser found wrong for all but the comma.
std::string slip_by_hand(const std::string &text, size_t offset, bool bad_literal) {
    if (offset >= text.size()) return "";
    const std::string rest = text.substr(offset, 8);
    if (bad_literal && rest.rfind("//", 0) == 0)
        return starts_its_line(text, offset) ? "JSON has no comments; delete the `//` line"
                                             : "JSON has no comments; delete the `//` and the rest of the line";
    if (bad_literal && rest.rfind("/*", 0) == 0) return "JSON has no comments; delete the `/* */` comment";
    // What word processors and phones put in place of the plain quote.
    for (const char *quote : {"\u201c", "\u201d", "\u2018", "\u2019", "\u00ab", "\u00bb"})
        if (bad_literal && rest.rfind(quote, 0) == 0)
            return std::string("typographic quote ") + quote + "; use a plain \"";
    if (bad_literal && rest[0] == '\'') return "single quote '; use a plain \"";
    // The comma after the last member.
    if (rest[0] == '}' || rest[0] == ']') {
        size_t before = offset;
        while (before > 0 && is_blank(text[before - 1])) before--;
        if (before > 0 && text[before - 1] == ',') return std::string("remove the comma before `") + rest[0] + "`";
    }
    return "";
}

// "True", "FALSE", "Null": a literal of JSON in capitals, starting at offset.
std::string literal_case_slip(const std::string &text, size_t offset) {
    size_t end = offset;
    while (end < text.size() && isalpha(static_cast<unsigned char>(text[end]))) end++;
    std::string written = text.substr(offset, end - offset), lower = written;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (written != lower && (lower == "true" || lower == "false" || lower == "null"))
        return "write `" + lower + "` in lower case";
    return "";
}

// The parser quotes what it read byte by byte, so a character of several bytes
// may come cut in two; those bytes and control characters are shown as \xNN.
std::string printable(const std::string &words) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < words.size();) {
        const auto byte = static_cast<unsigned char>(words[i]);
        // The length of the UTF-8 sequence this byte starts; 0 for none.
        size_t length = 0;
        if (byte < 0x80) length = 1;
        else if ((byte & 0xE0) == 0xC0) length = 2;
        else if ((byte & 0xF0) == 0xE0) length = 3;
        else if ((byte & 0xF8) == 0xF0) length = 4;
        bool whole = length > 1 && i + length <= words.size();
        for (size_t k = 1; whole && k < length; k++)
            whole = (static_cast<unsigned char>(words[i + k]) & 0xC0) == 0x80;
        if (whole || (length == 1 && byte >= 0x20 && byte != 0x7F)) {
            out.append(words, i, length);
            i += length;
        } else {
            out += std::string("\\x") + HEX[byte >> 4] + HEX[byte & 15];
            i++;
        }
    }
    return out;
}

std::string describe_error(const std::string &text, size_t position, const std::string &token,
                           const std::string &parser_words) {
    size_t first = 0;
    while (first < text.size() && is_blank(text[first])) first++;
    if (first == text.size()) return "invalid JSON: the file is empty";
    // The parser counts the offending character as read.
    size_t offset = position > 0 ? position - 1 : 0;
    if (offset > text.size()) offset = text.size();
    // The parser stops at the end of a whole token it did not expect; the
    // pilot looks for where that token starts.
    bool whole_token = parser_words.find("unexpected string literal") != std::string::npos ||
                       parser_words.find("unexpected number literal") != std::string::npos ||
                       parser_words.find("number overflow") != std::string::npos;
    if (whole_token && !token.empty() && token.size() <= position &&
        text.compare(position - token.size(), token.size(), token) == 0)
        offset = position - token.size();
    // The parser may stop inside a literal ("tRue"): it starts a few letters back.
    const bool bad_literal = parser_words.find("invalid literal") != std::string::npos;
    size_t word = offset;
    while (word > 0 && isalpha(static_cast<unsigned char>(text[word - 1]))) word--;
    std::string hint = bad_literal ? literal_case_slip(text, word) : "";
    if (!hint.empty())
        offset = word;
    else
        hint = slip_by_hand(text, offset, bad_literal);
    std::string where = "invalid JSON at " + line_and_column(text, offset) + ": ";
    if (!hint.empty()) return where + hint;
    return where + printable(plain_parser_words(parser_words));
}

}  // namespace

config_read_result config_file_read(const char *path, std::string *text, std::string *reason) {
    text->clear();
    reason->clear();
    struct stat status {};
    // Looked at before opening: opening a FIFO or a terminal may block or act.
    if (stat(path, &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return CONFIG_READ_MISSING;
        *reason = std::string("cannot be read: ") + strerror(errno);
        return CONFIG_READ_REJECTED;
    }
    if (reject_by_status(status, reason)) return CONFIG_READ_REJECTED;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return CONFIG_READ_MISSING;
        *reason = std::string("cannot be read: ") + strerror(errno);
        return CONFIG_READ_REJECTED;
    }
    // The path may have been replaced between the two looks.
    if (fstat(fd, &status) != 0 || reject_by_status(status, reason)) {
        if (reason->empty()) *reason = std::string("cannot be read: ") + strerror(errno);
        close(fd);
        return CONFIG_READ_REJECTED;
    }
    text->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < text->size()) {
        ssize_t got = read(fd, text->data() + done, text->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = std::string("cannot be read: ") + strerror(errno);
            close(fd);
            text->clear();
            return CONFIG_READ_REJECTED;
        }
        if (got == 0) break;  // the file shrank while we read it
        done += static_cast<size_t>(got);
    }
    text->resize(done);
    close(fd);
    return CONFIG_READ_OK;
}

void config_file_scan(const std::string &text, config_scan *scan) {
    *scan = config_scan{};
    scan_handler handler;
    handler.scan = scan;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &handler);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &ex) {
        // Not expected from the parser in SAX mode; say what it was.
        handler.failed = true;
        handler.error_text = ex.what();
    }
    scan->valid = ok && !handler.failed && !handler.too_deep;
    if (handler.too_deep) {
        scan->error = "too deep: more than " + std::to_string(CONFIG_MAX_DEPTH) + " levels of nesting at " +
                      line_and_column(text, too_deep_offset(text));
    } else if (!scan->valid) {
        scan->error = describe_error(text, handler.error_position, handler.last_token, handler.error_text);
    }
}

bool config_file_parse(const std::string &text, nlohmann::json *document, std::string *reason, config_scan *scan) {
    config_scan own_scan;
    if (scan == nullptr) scan = &own_scan;
    *document = nullptr;
    // The scan first: the document is built only from text whose depth is bounded.
    config_file_scan(text, scan);
    if (!scan->valid) {
        *reason = scan->error;
        return false;
    }
    *document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document->is_object()) return true;
    *reason = std::string("holds ") + config_json_kind(*document) + ", not an object of settings";
    *document = nullptr;
    return false;
}

const char *config_json_kind(const nlohmann::json &value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "no value";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: return "invalid JSON";
    default: break;
    }
    return "a number";
}
