// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-config: checks config.json against the settings table and shows the
// value every setting takes, so that a typo never passes unnoticed.
#include <limits.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/config_check.h"
#include "common/config_file.h"
#include "common/config_values.h"
#include "common/platform_path.h"
#include "common/settings.h"
#include "common/settings_docs.h"
#include "tools/files/tool_files.h"

namespace {

// Answers questions about a settings file with text and an exit status. main() picks the command
// and file_argument() the path; check() then prints what config_check_file found, while show()
// walks SETTINGS and asks effective_value() for each value and its source. effective_value()
// builds its answers with from_default() when the file's value is not used and from_file() when it
// is. The table and schema commands print generated text and read no settings file.
constexpr int EXIT_PROBLEMS = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char *USAGE =
    "Usage: varnel-config check [FILE]   report every problem of the settings file\n"
    "       varnel-config show [FILE]    every setting, the device that reads it, its value and\n"
    "                                    where that came from\n"
    "       varnel-config schema [OUT]   the JSON Schema of the file, into OUT or to standard output\n"
    "       varnel-config table          the settings table of the README\n"
    "\n"
    "FILE is the settings file of skyrelay and the goggles; without it, the\n"
    "device's /opt/etc/package-config/varnel/config.json (under $VARNEL_ROOT when set).\n"
    "check exits with 0 when the file is clean, 1 when it has problems, 2 on a usage error.\n"
    "\n"
    "Example:\n"
    "  $ varnel-config check config.json\n"
    "  config.json: `fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?\n"
    "  config.json: `rec_enabled`: `\"true\"` is a string; write true (read by the goggles only)\n"
    "  $ varnel-config show config.json | grep fakehd_rows\n"
    "  fakehd_rows                   goggles  \"WWWWWWCCWWWWWWWD\"  default\n";

// The message may hold an argument as typed, so it is escaped before it reaches the terminal. The
// return value is meant to be passed straight on by main().
int usage_error(const std::string &message) {
    fprintf(stderr, "varnel-config: %s\n\n%s", tool_printable(message).c_str(), USAGE);
    return EXIT_USAGE;
}

// Returns false when there is more than one argument after the command, or when platform_path
// cannot give the device's path.
bool file_argument(int argc, char **argv, std::string *path) {
    if (argc > 3) return false;
    if (argc == 3) {
        *path = argv[2];
        return true;
    }
    char device[PATH_MAX];
    if (!platform_path(CONFIG_DEVICE_PATH, device, sizeof device)) return false;
    *path = device;
    return true;
}

// Findings are the result of this command, so they go to standard output, one line each with the
// escaped file name in front.
int check(const std::string &path) {
    std::vector<config_problem> problems;
    const std::string name = tool_printable(path);
    // Exit 1 all the same: a path that was typed and is not there is a mistake.
    if (config_check_file(path.c_str(), &problems) == CONFIG_READ_MISSING) {
        printf("%s: %s\n", name.c_str(), CONFIG_MISSING_TEXT);
        return EXIT_PROBLEMS;
    }
    for (const config_problem &problem : problems) printf("%s: %s\n", name.c_str(), problem.message.c_str());
    if (problems.empty()) printf("%s: no problems\n", name.c_str());
    return problems.empty() ? 0 : EXIT_PROBLEMS;
}

// One row of the show table: the value as text, and a note such as "file" or "default" with a
// reason in brackets.
struct effective {
    std::string value;
    std::string source;
};

// An empty why means that the file does not mention the setting; otherwise why tells what made the
// file's value unusable.
effective from_default(const setting_info &setting, const std::string &why = "") {
    std::string value = setting.rule == RULE_IPV4_SOURCE ? "none (any sender)" : setting_default_text(&setting);
    return {value, why.empty() ? "default" : "default (" + why + ")"};
}

// Compares the JSON text of what was written with the value in effect, and mentions the written
// one only when they differ. With RULE_LOW_8_BITS a written 300 takes effect as 300 & 0xFF = 44,
// so the row shows 44 and tells that the file says otherwise.
effective from_file(const std::string &value, const nlohmann::json &written) {
    std::string as_written = written.dump();
    return {value, as_written == value ? "file" : "file (written " + config_value_text(written) + ")"};
}

// What the reader of the setting ends up with, by the store's conversions.
effective effective_value(const setting_info &setting, const nlohmann::json *member) {
    if (member == nullptr) return from_default(setting);
    // Prepared once for the type mismatches below, where the member is present but of the wrong
    // kind.
    const std::string ignored = "the file's " + config_value_text(*member) + " is " + config_json_kind(*member);
    switch (setting.type) {
    case SETTING_BOOLEAN:
        if (!member->is_boolean()) return from_default(setting, ignored);
        return from_file(config_boolean_of(member) ? "true" : "false", *member);
    case SETTING_INTEGER: {
        if (!member->is_number()) return from_default(setting, ignored);
        int number = config_integer_of(member);
        // Must come before the test for zero: 256 is masked to 0 and then takes the default, just
        // like a written 0.
        if (setting.rule == RULE_LOW_8_BITS) number &= 0xFF;
        // Only under RULE_PLAIN is zero a value of its own.
        if (number == 0 && setting.rule != RULE_PLAIN)
            return from_default(setting, "the file's " + config_value_text(*member) + " reads as 0");
        // A number outside the range is not clamped: it stays as the value shown, and the source
        // gets a warning.
        effective result = from_file(std::to_string(number), *member);
        if (setting.rule == RULE_ZERO_DEFAULT && (number < setting.minimum || number > setting.maximum))
            result.source += " (no character has this code: the menu switch is never found)";
        return result;
    }
    case SETTING_STRING: break;
    }
    // This also guards get_ref below, which throws when the member is not a string.
    if (config_string_of(member) == nullptr) return from_default(setting, ignored);
    std::string value = member->get_ref<const std::string &>();  // whole, NULs included
    // For a setting of 16 rows whose default begins with W, "CC" becomes CC followed by fourteen
    // W, and a longer string is cut to 16.
    if (setting.rule == RULE_ROW_LETTERS) {
        // As FakeHD reads it: rows past the end and other letters take the default letter.
        value.resize(setting.letter_count, setting.default_text[0]);
        // strchr also finds the terminating NUL of the letter list, so a NUL inside the value
        // needs its own test.
        for (char &c : value)
            if (strchr(setting.letters, c) == nullptr || c == '\0') c = setting.default_text[0];
    } else if (setting.rule == RULE_FIRST_LETTER) {
        // Has to come before the resize, which would turn an empty string into a single NUL.
        if (value.empty()) return from_default(setting, "the file's \"\" keeps it");
        value.resize(1);
        if (strchr(setting.letters, value[0]) == nullptr) value = setting.default_text;
    }
    // Dumped as JSON so that the quotes and escapes match the text from_file compares it with.
    effective result = from_file(nlohmann::json(value).dump(), *member);
    // The mask is looked at only after the address has parsed, so its starting zero is not
    // mistaken for a /0 block.
    uint32_t mask = 0;
    if (setting.rule == RULE_IPV4_SOURCE && !config_parse_ipv4_source(value, nullptr, &mask))
        result.source = "file (not an address: no sender is accepted)";
    else if (setting.rule == RULE_IPV4_SOURCE && mask == 0)
        result.source = "file (a /0 block: every sender is accepted)";
    return result;
}

// Messages about the file go to standard error, which leaves the table on standard output fit for
// grep. A missing or rejected file still gives a full table of defaults and exit status 0.
int show(const std::string &path) {
    std::string text, reason;
    nlohmann::json document;
    bool loaded = false;
    const std::string name = tool_printable(path);
    switch (config_file_read(path.c_str(), &text, &reason)) {
    case CONFIG_READ_MISSING: fprintf(stderr, "%s: %s\n", name.c_str(), CONFIG_MISSING_TEXT); break;
    case CONFIG_READ_REJECTED: fprintf(stderr, "%s: %s; every setting takes its default\n", name.c_str(), reason.c_str()); break;
    case CONFIG_READ_OK:
        loaded = config_file_parse(text, &document, &reason);
        if (!loaded) fprintf(stderr, "%s: %s; every setting takes its default\n", name.c_str(), reason.c_str());
        break;
    }
    printf("%-29s %-8s %-19s %s\n", "setting", "read by", "value", "from");
    // Walks the settings table, not the file, so a key the table does not know has no row here.
    for (size_t i = 0; i < SETTINGS_COUNT; i++) {
        const setting_info &setting = SETTINGS[i];
        // Stays null when the file was not loaded or lacks the key, which effective_value() takes
        // as the default. Otherwise it points into document, which outlives the loop.
        const nlohmann::json *member = nullptr;
        if (loaded) {
            auto found = document.find(setting.key);
            if (found != document.end()) member = &*found;
        }
        effective result = effective_value(setting, member);
        printf("%-29s %-8s %-19s %s\n", setting.key, setting_device_name(setting.reader), result.value.c_str(),
               result.source.c_str());
    }
    return 0;
}

// Writes through a temporary file beside path, so that a failed run never
// leaves half a schema behind.
int write_file(const char *path, const std::string &content) {
    // Being in the same directory keeps both names on one file system, where rename can replace
    // the target in one step.
    std::string temporary = std::string(path) + ".tmp";
    FILE *out = fopen(temporary.c_str(), "w");
    bool ok = out != nullptr && fwrite(content.data(), 1, content.size(), out) == content.size();
    // Buffered data may reach the disk only in fclose, so a full disk can show up here first. The
    // stream is closed even after a failed write.
    if (out != nullptr && fclose(out) != 0) ok = false;
    if (ok && rename(temporary.c_str(), path) == 0) return 0;
    fprintf(stderr, "varnel-config: cannot write %s: %s\n", tool_printable(path).c_str(), strerror(errno));
    remove(temporary.c_str());
    return EXIT_PROBLEMS;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage_error("which command?");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(USAGE, stdout);
        return 0;
    }
    // The JSON library reports some errors by throwing, for instance when dumping a string that is
    // not UTF-8; they end as a message and exit status 1.
    try {
        if (command == "table") {
            if (argc != 2) return usage_error("table takes no file");
            fputs(settings_markdown_table().c_str(), stdout);
            return 0;
        }
        if (command == "schema") {
            if (argc > 3) return usage_error("schema takes at most one output file");
            // The comma expression prints the schema and then yields 0 as the exit status.
            return argc == 3 ? write_file(argv[2], settings_json_schema()) : (fputs(settings_json_schema().c_str(), stdout), 0);
        }
        if (command != "check" && command != "show") return usage_error("unknown command: " + command);
        std::string path;
        if (!file_argument(argc, argv, &path)) return usage_error("give at most one FILE");
        // A file whose name begins with a dash has to be given as ./-name.
        if (!path.empty() && path[0] == '-') return usage_error("unknown option: " + path);
        return command == "check" ? check(path) : show(path);
    } catch (const std::exception &error) {
        fprintf(stderr, "varnel-config: %s\n", error.what());
        return EXIT_PROBLEMS;
    }
}
