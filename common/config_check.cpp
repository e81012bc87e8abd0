// SPDX-License-Identifier: GPL-3.0-or-later
// Checking a config.json against the settings table. Every message names the
// key and says what to write instead, so that a pilot can fix the file from
// the message alone.
#include "config_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "config_values.h"

namespace {

// Long text keeps its first 37 bytes and gains "...", so what is shown never exceeds 40 bytes.
// Keys and values share the limit.
constexpr size_t VALUE_TEXT_LIMIT = 40;
constexpr size_t MAX_NEAR_KEY = 64;

// Editors find the JSON Schema through this member; it is no setting.
constexpr const char *SCHEMA_KEY = "$schema";

// Only a string earns `$schema` its exemption: `{"$schema": 1}` fails here and goes on to be
// reported as an unknown setting.
bool scan_value_is_string(const nlohmann::json &document, const std::string &key) {
    auto found = document.find(key);
    return found != document.end() && found->is_string();
}

std::string quoted(const std::string &text) { return "`" + text + "`"; }

// A key as messages show it: JSON escapes for control characters (a message
// is one line), cut short when long.
std::string key_text(const std::string &key) {
    std::string text = nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Drops the two quotes dump puts around a string. They are there even for an empty key, so the
    // size is at least 2 and the subtraction cannot wrap.
    text = text.substr(1, text.size() - 2);
    if (text.size() > VALUE_TEXT_LIMIT) text = text.substr(0, VALUE_TEXT_LIMIT - 3) + "...";
    return text;
}

std::string lower(std::string text) {
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, which is undefined
    // behaviour.
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Edits between a and b, a swap of neighbours counting as one.
size_t edit_distance(const std::string &a, const std::string &b) {
    // d[i][j] holds the edits between the first i characters of a and the first j of b. Row 0 and
    // column 0 stand for an empty prefix, so the table is one larger than the strings each way.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two characters are the same pair reversed: "ab" against "ba" costs d[0][0]
            // + 1 = 1, where the three plain edits alone would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// One character of a string value as the message shows it.
std::string character_text(char c) {
    if (isprint(static_cast<unsigned char>(c))) return std::string(1, c);
    static const char HEX[] = "0123456789abcdef";
    // Unsigned, so that the shift below gives an index from 0 to 15. Byte 0xC3 splits into 12 and
    // 3 and is shown as \xc3.
    auto byte = static_cast<unsigned char>(c);
    return std::string("\\x") + HEX[byte >> 4] + HEX[byte & 15];
}

std::string spaced_letters(const char *letters) {
    std::string out;
    for (const char *c = letters; *c != '\0'; c++) {
        if (!out.empty()) out += ' ';
        out += *c;
    }
    return out;
}

// Listed one by one up to this many; past it, how many more.
constexpr size_t MAX_LETTERS_LISTED = 4;

// Carries the output list and the audience through the checks of one file, so that each check
// passes on only the setting and its finding. The list belongs to the caller and must outlive the
// checker.
struct checker {
    std::vector<config_problem> *problems;
    config_audience audience;

    // The key comes from the settings table and not from the file, so it needs neither escaping
    // nor cutting. The tag stays free of the device name because toasts have little room.
    void add(config_problem_kind kind, const setting_info *setting, const std::string &what, const char *tag) {
        std::string message = quoted(setting->key) + ": " + what;
        // A pilot checking the air unit's file learns that a goggles setting does nothing there.
        if (audience == CONFIG_FOR_EITHER_DEVICE)
            message += std::string(" (read by the ") + setting_device_name(setting->reader) + " only)";
        problems->push_back({kind, setting->key, message, tag});
    }

    // "write true", "write 4", "write a string such as ..."
    std::string suggestion(const setting_info *setting, const nlohmann::json &value) {
        // Strings leave the switch for the final return; the other two types return inside it.
        // Besides wrong types, check_integer sends fractions here when their whole part is out of
        // range.
        switch (setting->type) {
        case SETTING_BOOLEAN: {
            // Numbers are compared by their JSON text, so 1 suggests true and 0 suggests false,
            // while 1.0 or 2 matches neither list. Strings match in any case: "Yes" suggests true.
            std::string word = value.is_string() ? lower(value.get<std::string>()) : value.is_number() ? value.dump() : "";
            if (word == "true" || word == "yes" || word == "on" || word == "1") return "write true";
            if (word == "false" || word == "no" || word == "off" || word == "0") return "write false";
            return "write true or false";
        }
        case SETTING_INTEGER: {
            if (value.is_string()) {
                const std::string &text = value.get_ref<const std::string &>();
                char *end = nullptr;
                long number = strtol(text.c_str(), &end, 10);
                // A number in quotes is offered back only when strtol used up the text: "4" gives
                // `write 4`, "4x" stops at the x and gets the range instead. Empty text and
                // leading white space need their own tests, since strtol would read the first as 0
                // and skip the second.
                if (!text.empty() && *end == '\0' && !isspace(static_cast<unsigned char>(text[0])) &&
                    number >= setting->minimum && number <= setting->maximum)
                    return "write " + std::to_string(number);
            }
            return "write a whole number from " + std::to_string(setting->minimum) + " to " +
                   std::to_string(setting->maximum);
        }
        case SETTING_STRING: break;
        }
        return std::string("write a string such as `\"") + setting->example + "\"`";
    }

    bool type_fits(const setting_info *setting, const nlohmann::json &value) {
        switch (setting->type) {
        case SETTING_BOOLEAN: return value.is_boolean();
        // Every JSON number passes here, fractions included; check_integer then tells 4.0, which
        // is accepted as 4, from 4.5, which is not.
        case SETTING_INTEGER: return value.is_number();
        case SETTING_STRING: break;
        }
        return value.is_string();
    }

    void check_integer(const setting_info *setting, const nlohmann::json &value) {
        // Goes through the store's own conversion, so the check judges the int a lookup would
        // return: 4.5 becomes 4, and numbers beyond the int range are clamped to its ends.
        int number = config_integer_of(&value);
        // A float is whole when truncation changed nothing. With a range of 1 to 10, 4.5 is
        // answered with `write 4`, while 12.5 truncates to 12, which is no valid advice either, so
        // the range is named instead.
        if (value.is_number_float() && static_cast<double>(number) != value.get<double>()) {
            std::string fix = number >= setting->minimum && number <= setting->maximum
                                  ? "write " + std::to_string(number)
                                  : suggestion(setting, value);
            add(PROBLEM_TYPE, setting, quoted(config_value_text(value)) + " is not a whole number; " + fix,
                "WRONG TYPE");
            return;
        }
        // Both bounds belong to the range.
        if (number >= setting->minimum && number <= setting->maximum) return;
        const std::string range = std::to_string(setting->minimum) + " to " + std::to_string(setting->maximum);
        std::string what = std::to_string(number) + " is out of range (" + range + ")";
        if (setting->rule == RULE_ZERO_DEFAULT)
            // The reader takes the number as it is: a code no character has.
            what += ": no character has that code, so the menu switch is never found and FakeHD spreads the "
                    "flight controller's menus too; write " + range + " (0 keeps " +
                    std::to_string(setting->default_number) + ")";
        if (setting->rule == RULE_LOW_8_BITS) {
            const std::string used = " (" + std::to_string(setting->default_number) + " is used)";
            // Examples: 300 keeps 44, 256 keeps 0 and -1 keeps 255. A result of 0 has its own
            // message below because it means the default is used, not the number written.
            int kept = number & 0xFF;  // as the reader stores it
            if (number == 0)
                what = "0 gives no frame rate" + used + "; write " + std::to_string(setting->minimum) + " to " +
                       std::to_string(setting->maximum);
            else if (kept == 0)
                what += ": kept in 8 bits it reads as 0, no frame rate" + used;
            else
                what += ": kept in 8 bits it reads as " + std::to_string(kept);
        }
        add(PROBLEM_RANGE, setting, what, "OUT OF RANGE");
    }

    // strchr also finds the terminating NUL of letters, so without the first test a NUL inside the
    // text would count as a right letter.
    bool is_letter(const setting_info *setting, char c) { return c != '\0' && strchr(setting->letters, c) != nullptr; }

    // True when every wrong letter of text is a right one in lower case.
    bool only_lower_case(const setting_info *setting, const std::string &text, size_t count) {
        // Tells text whose wrong letters are all lower case from text with no wrong letter at all;
        // the second must return false, or correct text would be reported. Letters from count
        // onwards are not looked at, as they are not read.
        bool any = false;
        for (size_t i = 0; i < text.size() && i < count; i++) {
            if (is_letter(setting, text[i])) continue;
            if (!islower(static_cast<unsigned char>(text[i])) || !is_letter(setting, static_cast<char>(toupper(text[i]))))
                return false;
            any = true;
        }
        return any;
    }

    // Judges the letters and the length separately, so one text can give two problems. Of the two
    // letter messages at most one appears: a pure lower-case slip gets the corrected text,
    // anything else a list of the wrong letters.
    void check_row_letters(const setting_info *setting, const std::string &text) {
        const std::string fallback(1, setting->default_text[0]);
        if (only_lower_case(setting, text, setting->letter_count)) {
            add(PROBLEM_LETTERS, setting,
                "letters must be upper case: " + quoted(key_text(upper(text))) + "; lower-case ones read as " + fallback,
                "BAD LETTERS");
        } else {
            std::string bad;
            size_t bad_count = 0;
            for (size_t i = 0; i < text.size() && i < setting->letter_count; i++) {
                if (is_letter(setting, text[i])) continue;
                // Counting goes on after the list is full, so the total is right: six wrong
                // letters give four entries and "and 2 more".
                if (++bad_count > MAX_LETTERS_LISTED) continue;
                if (!bad.empty()) bad += ", ";
                bad += quoted(character_text(text[i])) + " (letter " + std::to_string(i + 1) + ")";
            }
            if (bad_count > MAX_LETTERS_LISTED)
                bad += " and " + std::to_string(bad_count - MAX_LETTERS_LISTED) + " more";
            if (bad_count > 0)
                add(PROBLEM_LETTERS, setting,
                    bad + (bad_count == 1 ? " is not a row letter (" : " are not row letters (") +
                        spaced_letters(setting->letters) + (bad_count == 1 ? "); it reads as " : "); they read as ") +
                        fallback,
                    "BAD LETTERS");
        }
        // With 5 rows, 3 letters leave the last 2 rows on the fallback letter, and 7 letters have
        // their last 2 ignored. An exact length adds nothing.
        const size_t want = setting->letter_count;
        if (text.size() < want)
            add(PROBLEM_LETTERS, setting,
                std::to_string(text.size()) + " letters for " + std::to_string(want) + " rows; " +
                    (want - text.size() == 1 ? "the last row reads as "
                                             : "the last " + std::to_string(want - text.size()) + " rows read as ") +
                    fallback,
                "BAD LETTERS");
        else if (text.size() > want)
            add(PROBLEM_LETTERS, setting,
                std::to_string(text.size()) + " letters for " + std::to_string(want) + " rows; " +
                    (text.size() - want == 1 ? "the last letter is not read"
                                             : "the last " + std::to_string(text.size() - want) + " are not read"),
                "BAD LETTERS");
    }

    void check_first_letter(const setting_info *setting, const std::string &text) {
        // Only the first character decides the column, so whatever follows it passes without
        // remark. Empty text is accepted too, and the test for it must come first.
        if (text.empty() || is_letter(setting, text[0])) return;
        if (only_lower_case(setting, text, 1))
            add(PROBLEM_LETTERS, setting,
                "letters must be upper case: " + quoted(key_text(upper(text.substr(0, 1)))) + "; " +
                    quoted(text.substr(0, 1)) + " reads as " + setting->default_text,
                "BAD LETTERS");
        else
            add(PROBLEM_LETTERS, setting,
                quoted(character_text(text[0])) + " is not a column letter (" + spaced_letters(setting->letters) +
                    "); it reads as " + setting->default_text,
                "BAD LETTERS");
    }

    void check_value(const setting_info *setting, const nlohmann::json &value) {
        // The type must be settled before anything else: get_ref below throws when the value is
        // not a string. A wrong type therefore ends the check with a single problem.
        if (!type_fits(setting, value)) {
            // The store reads it as 0, which for the frame rate is no rate at all.
            const std::string reads = setting->rule == RULE_LOW_8_BITS
                                          ? ", which reads as 0: no frame rate (" +
                                                std::to_string(setting->default_number) + " is used)"
                                          : "";
            add(PROBLEM_TYPE, setting,
                quoted(config_value_text(value)) + " is " + config_json_kind(value) + reads + "; " +
                    suggestion(setting, value),
                "WRONG TYPE");
            return;
        }
        if (setting->type == SETTING_INTEGER) return check_integer(setting, value);
        // A boolean of the right type has nothing further to check.
        if (setting->type != SETTING_STRING) return;
        const std::string &text = value.get_ref<const std::string &>();
        switch (setting->rule) {
        case RULE_ROW_LETTERS: return check_row_letters(setting, text);
        case RULE_FIRST_LETTER: return check_first_letter(setting, text);
        case RULE_IPV4_SOURCE: {
            uint32_t mask = 0;
            // A failed parse and a zero mask are opposite mistakes: the first shuts every sender
            // out, the second lets every sender in. Only the mask is asked for, since a /0 block
            // is the one form that leaves it 0.
            if (!config_parse_ipv4_source(text, nullptr, &mask))
                add(PROBLEM_ADDRESS, setting,
                    quoted(config_value_text(value)) +
                        " is not an IPv4 address or CIDR block, so no sender is accepted; write one such as `\"" +
                        setting->example + "\"`",
                    "BAD ADDRESS");
            else if (mask == 0)
                add(PROBLEM_ADDRESS, setting,
                    quoted(config_value_text(value)) +
                        " is a /0 block: it accepts every sender, as without the setting; write the air unit's "
                        "address or network, such as `\"" + setting->example + "\"`",
                    "ANY SENDER");
            return;
        }
        default: return;
        }
    }
};

// Decimal 0-max without leading zeros, at text[*at]; advances past it.
bool take_decimal(std::string_view text, size_t *at, unsigned max, unsigned *value) {
    // Kept to count the digits and to look back at the first one. On failure *at and *value may
    // already have moved, so callers must give up rather than try again from there.
    size_t start = *at;
    *value = 0;
    // Three digits at most keep the value at 999 or below, so it cannot overflow however long the
    // run of digits is; a fourth digit is turned down after the loop.
    while (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at])) && *at - start < 3) {
        *value = *value * 10 + static_cast<unsigned>(text[*at] - '0');
        (*at)++;
    }
    size_t digits = *at - start;
    // "0" passes but "01" does not, which leaves each number one spelling.
    if (digits == 0 || (digits > 1 && text[start] == '0')) return false;
    if (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at]))) return false;
    return *value <= max;
}

// Recognises the kind of failure by the opening words of the reason, so these prefixes must change
// together with the wording of the reasons config_file_read and config_file_parse give.
std::string file_tag(const std::string &reason) {
    // "invalid JSON at line 3, column 5: ..." -> "JSON 3:5"
    unsigned line = 0, column = 0;
    // Must come before the plain "invalid JSON" test, which would match these reasons too and lose
    // the position. Both numbers have to be read, hence the 2.
    if (sscanf(reason.c_str(), "invalid JSON at line %u, column %u", &line, &column) == 2)
        return "CONFIG JSON " + std::to_string(line) + ":" + std::to_string(column);
    if (reason.rfind("invalid JSON", 0) == 0) return "CONFIG EMPTY";
    if (reason.rfind("too big", 0) == 0) return "CONFIG TOO BIG";
    if (reason.rfind("too deep", 0) == 0) return "CONFIG TOO DEEP";
    if (reason.rfind("not a regular file", 0) == 0) return "CONFIG NOT A FILE";
    if (reason.rfind("holds", 0) == 0) return "CONFIG NOT OBJECT";
    return "CONFIG UNREADABLE";
}

// What is wrong at the place a JSON tag names, in a toast's few words.
std::string json_slip_words(const std::string &reason) {
    // Searches the whole message, and the first match wins. The order below therefore matters: the
    // particular slips come first, and the general "invalid literal" and "invalid number" are
    // tried only when nothing more helpful was found.
    auto has = [&reason](const char *words) { return reason.find(words) != std::string::npos; };
    if (has("remove the comma")) return "EXTRA COMMA";
    if (has("has no comments")) return "NO COMMENTS ALLOWED";
    if (has("typographic quote")) return "USE PLAIN QUOTES";
    if (has("single quote")) return "USE DOUBLE QUOTES";
    if (has("in lower case")) return "WRITE IN LOWER CASE";
    if (has("missing closing quote")) return "MISSING QUOTE";
    if (has("end of input")) return "FILE ENDS TOO SOON";
    // "unexpected ...; expected '}'": what belongs there.
    size_t expected = reason.find("; expected '");
    // The searched text is 12 characters long, so the expected character is at offset 12 and its
    // closing quote at 13. Requiring that quote admits single characters only: `'}'` gives
    // "EXPECTED }".
    if (expected != std::string::npos && expected + 13 < reason.size() && reason[expected + 13] == '\'')
        return std::string("EXPECTED ") + reason[expected + 12];
    if (has("expected string literal")) return "EXPECTED A NAME";
    if (has("invalid literal")) return "NOT A JSON VALUE";
    if (has("invalid number")) return "BAD NUMBER";
    return "NOT VALID JSON";
}

// The tag is made from the bare reason, while the message gets the consequence added at its end.
// The key stays empty because no single setting is at fault.
config_problem file_problem(const std::string &reason) {
    return {PROBLEM_FILE, "", reason + "; every setting takes its default", file_tag(reason)};
}

}  // namespace

const setting_info *setting_nearest(const std::string &key) {
    // No setting is near a key this long; the bound keeps the distance table small.
    if (key.size() > MAX_NEAR_KEY) return nullptr;
    // Capitals in the file's key thus cost no edits against a lower-case table key.
    const std::string wanted = lower(key);
    const setting_info *best = nullptr;
    size_t best_distance = 0;
    for (size_t i = 0; i < SETTINGS_COUNT; i++) {
        size_t distance = edit_distance(wanted, SETTINGS[i].key);
        // The strict comparison keeps the earlier table entry when two are equally near.
        if (best == nullptr || distance < best_distance) {
            best = &SETTINGS[i];
            best_distance = distance;
        }
    }
    if (best == nullptr) return nullptr;
    // Two edits are allowed for any setting, and a quarter of the name's length once that is more:
    // a name of 11 characters allows 2, one of 20 allows 5.
    size_t allowed = std::max<size_t>(2, strlen(best->key) / 4);
    return best_distance <= allowed ? best : nullptr;
}

std::string config_value_text(const nlohmann::json &value) {
    // Indent -1 keeps arrays and objects on one line, as a message must be. Invalid UTF-8 is
    // replaced instead of making dump throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > VALUE_TEXT_LIMIT) text = text.substr(0, VALUE_TEXT_LIMIT - 3) + "...";
    return text;
}

bool config_parse_ipv4_source(std::string_view text, uint32_t *network, uint32_t *mask) {
    size_t at = 0;
    uint32_t address = 0;
    unsigned part_value = 0;
    for (int part = 0; part < 4; part++) {
        // The end is tested before the character is read, so "10.0" fails here at its third part.
        // The increment steps over the dot.
        if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
        if (!take_decimal(text, &at, 255, &part_value)) return false;
        address = address << 8 | part_value;
    }
    unsigned prefix = 32;
    if (at < text.size()) {
        if (text[at++] != '/') return false;
        if (!take_decimal(text, &at, 32, &prefix) || at != text.size()) return false;
    }
    // /0 is handled apart because shifting a 32-bit value by 32 is undefined. For /24 the shift is
    // 8, giving 0xFFFFFF00.
    const uint32_t block_mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    if (network != nullptr) *network = address & block_mask;
    if (mask != nullptr) *mask = block_mask;
    return true;
}

bool config_is_ipv4_source(std::string_view text) { return config_parse_ipv4_source(text, nullptr, nullptr); }

// config_check_file leaves the problem list empty both for a missing file and for one without
// problems, so callers must look at its result to know when this text applies.
const char *const CONFIG_MISSING_TEXT =
    "the path does not exist; without this file both devices take every setting's default";

void config_check_text(const std::string &text, std::vector<config_problem> *problems, config_audience audience) {
    // Clearing first lets callers reuse one list without old problems staying in it.
    problems->clear();
    nlohmann::json document;
    std::string reason;
    config_scan scan;
    if (!config_file_parse(text, &document, &reason, &scan)) {
        problems->push_back(file_problem(reason));
        return;
    }
    checker check{problems, audience};
    std::set<std::string> seen;
    // Walks the scanned keys instead of the document, because a JSON object keeps one value per
    // key and by default sorts its members: repeats and file order would both be lost.
    for (const std::string &key : scan.keys) {
        const setting_info *setting = setting_find(key.c_str());
        // A device never reads the other one's settings: nothing to say about them.
        if (setting != nullptr && ((audience == CONFIG_FOR_SKYRELAY && setting->reader != READ_BY_SKYRELAY) ||
                                   (audience == CONFIG_FOR_GOGGLES && setting->reader != READ_BY_GOGGLES)))
            continue;
        const std::string shown = key_text(key);
        // Compares the raw key, since two long keys can look the same once cut short. For a
        // setting written as 1 and then 2, the first occurrence checks the document's value, 2,
        // and the second only adds "SET TWICE".
        if (!seen.insert(key).second) {
            problems->push_back(
                {PROBLEM_TWICE, shown, quoted(shown) + ": set twice; the last one counts", "SET TWICE"});
            continue;
        }
        if (setting == nullptr && key == SCHEMA_KEY && scan_value_is_string(document, key)) continue;
        if (setting == nullptr) {
            std::string message = quoted(shown) + ": unknown setting";
            if (const setting_info *near = setting_nearest(key))
                message += std::string("; did you mean ") + quoted(near->key) + "?";
            problems->push_back({PROBLEM_UNKNOWN, shown, message, "UNKNOWN SETTING"});
            continue;
        }
        // Relies on every scanned key being a member of the document; find would otherwise return
        // end(), which must not be dereferenced.
        check.check_value(setting, *document.find(key));
    }
}

config_read_result config_check_file(const char *path, std::vector<config_problem> *problems,
                                     config_audience audience) {
    problems->clear();
    std::string text, reason;
    config_read_result read = config_file_read(path, &text, &reason);
    // A missing file matches neither test, so only the returned result tells it from a file
    // without problems.
    if (read == CONFIG_READ_REJECTED) problems->push_back(file_problem(reason));
    if (read == CONFIG_READ_OK) config_check_text(text, problems, audience);
    return read;
}

std::vector<std::string> config_problem_toasts(const std::vector<config_problem> &problems, size_t width) {
    if (problems.empty()) return {};
    // The overlay draws bytes as font codes: only plain ASCII is safe to show.
    auto fit = [width](std::string text) {
        text = upper(text);
        for (char &c : text)
            if (c < 0x20 || c > 0x7E) c = '?';
        if (text.size() > width) text.resize(width);
        return text;
    };
    // Only the first problem is spelled out; the rest appear as a count. A rejected file has just
    // one problem, so its toasts need no count.
    const config_problem &first = problems.front();
    if (first.kind == PROBLEM_FILE) {
        // "CONFIG JSON 2:3" names a place: say what is wrong there.
        if (first.tag.rfind("CONFIG JSON ", 0) == 0)
            return {fit(first.tag), fit(json_slip_words(first.message)), fit("ALL DEFAULTS")};
        return {fit(first.tag), fit("ALL DEFAULTS")};
    }
    std::string what = first.tag;
    if (problems.size() > 1) {
        // The count is never cut: the words before it give way first.
        std::string count = " +" + std::to_string(problems.size() - 1);
        // The 5 is the length of " MORE". With three problems, "WRONG TYPE +2 MORE" takes 18
        // characters; a width of 13 to 17 shows "WRONG TYPE +2".
        if (what.size() + count.size() + 5 <= width) count += " MORE";
        // At width 12, " +2" leaves 9 characters and the toast reads "WRONG TYP +2". The inner
        // test keeps the unsigned subtraction from wrapping when the count alone fills the width.
        if (what.size() + count.size() > width) what.resize(width > count.size() ? width - count.size() : 0);
        what += count;
    }
    // An empty name would leave its toast line blank.
    return {fit(first.key.empty() ? "\"\"" : first.key), fit(what)};
}
