// SPDX-License-Identifier: GPL-3.0-or-later
// The settings checker against bad files, the documents made from the
// settings table, and the start-up report.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/config_check.h"
#include "common/config_report.h"
#include "common/settings.h"
#include "common/settings_docs.h"
#include "scratch_root.h"

namespace {

// Feeds texts and files to the settings checker and compares its messages, its short toast lines
// and the start-up report word for word; further tests hold the schema, the README and the
// getters' call sites against the settings table. Text cases go straight to config_check_text,
// while the file cases go through a scratch root, where the store and the report share the
// process's standard error. Both remember what they have done, so the file tests reset them before
// expecting anything to be said again.
constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";

// Reduces problems to their texts and keeps their order, so the tests compare order and number as
// well as wording.
std::vector<std::string> messages_of(const std::vector<config_problem> &problems) {
    std::vector<std::string> out;
    for (const config_problem &problem : problems) out.push_back(problem.message);
    return out;
}

// Checks without naming an audience, which is the form that covers both devices' settings and adds
// the "read by" notes to the messages.
std::vector<std::string> check_text(const std::string &text) {
    std::vector<config_problem> problems;
    config_check_text(text, &problems);
    return messages_of(problems);
}

// Gives an empty string both when VARNEL_SOURCE_DIR is unset and when the file cannot be read, so
// callers must assert that the result is not empty before comparing it.
std::string source_file(const std::string &relative) {
    const char *root = getenv("VARNEL_SOURCE_DIR");
    if (root == nullptr) return "";
    std::ifstream in(std::string(root) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ConfigCheck, BadFilesGiveTheseExactMessages) {
    const std::string DEFAULTS = "; every setting takes its default";
    // A pilot's check names the device that reads each setting.
    const std::string GOGGLES = " (read by the goggles only)", AIR = " (read by the air unit only)";
    struct {
        const char *name;
        const char *text;
        std::vector<std::string> expected;
    } cases[] = {
        {"misspelt key", R"({"fakehd_enabel": true})",
         {"`fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?"}},
        {"key in capitals", R"({"SHOW_AU_DATA": true})", {"`SHOW_AU_DATA`: unknown setting; did you mean `show_au_data`?"}},
        {"key far from any", R"({"brightness": 3})", {"`brightness`: unknown setting"}},
        {"key with a line end", R"({"a\nb": 3, "a very long key that goes on and on and on and on": 1})",
         {"`a\\nb`: unknown setting", "`a very long key that goes on and on a...`: unknown setting"}},
        {"boolean as string", R"({"fakehd_enable": "true"})",
         {"`fakehd_enable`: `\"true\"` is a string; write true" + GOGGLES}},
        {"boolean as number", R"({"rec_enabled": 1, "fast_serial": 0})",
         {"`rec_enabled`: `1` is a number; write true" + GOGGLES, "`fast_serial`: `0` is a number; write false" + AIR}},
        {"boolean as null and array", R"({"show_waiting": null, "show_au_data": [true]})",
         {"`show_waiting`: `null` is no value; write true or false" + GOGGLES,
          "`show_au_data`: `[true]` is an array; write true or false" + GOGGLES}},
        {"integer as string", R"({"osd_update_rate_hz": "10", "fakehd_menu_switch": "A"})",
         {"`osd_update_rate_hz`: `\"10\"` is a string, which reads as 0: no frame rate (2 is used); write 10" + AIR,
          "`fakehd_menu_switch`: `\"A\"` is a string; write a whole number from 0 to 511" + GOGGLES}},
        {"integer with a fraction", R"({"osd_update_rate_hz": 2.9, "fakehd_menu_switch": -0.5})",
         {"`osd_update_rate_hz`: `2.9` is not a whole number; write 2" + AIR,
          "`fakehd_menu_switch`: `-0.5` is not a whole number; write 0" + GOGGLES}},
        {"rate beyond 8 bits", R"({"osd_update_rate_hz": 300})",
         {"`osd_update_rate_hz`: 300 is out of range (1 to 255): kept in 8 bits it reads as 44" + AIR}},
        {"rate whose low 8 bits are 0", R"({"osd_update_rate_hz": 512})",
         {"`osd_update_rate_hz`: 512 is out of range (1 to 255): kept in 8 bits it reads as 0, no frame rate (2 is "
          "used)" + AIR}},
        {"rate 0", R"({"osd_update_rate_hz": 0})",
         {"`osd_update_rate_hz`: 0 gives no frame rate (2 is used); write 1 to 255" + AIR}},
        {"menu switch out of range", R"({"fakehd_menu_switch": -1, "fakehd_menu_switch ": 600})",
         {"`fakehd_menu_switch`: -1 is out of range (0 to 511): no character has that code, so the menu switch is "
          "never found and FakeHD spreads the flight controller's menus too; write 0 to 511 (0 keeps 4)" + GOGGLES,
          "`fakehd_menu_switch `: unknown setting; did you mean `fakehd_menu_switch`?"}},
        {"row letters", R"({"fakehd_rows": "WWxWWWCCWWWWWWwD"})",
         {"`fakehd_rows`: `x` (letter 3), `w` (letter 15) are not row letters (L C R D F T W); they read as W" +
          GOGGLES}},
        {"row letters in lower case", R"({"fakehd_rows": "wwwwwwccwwwwwwwd"})",
         {"`fakehd_rows`: letters must be upper case: `WWWWWWCCWWWWWWWD`; lower-case ones read as W" + GOGGLES}},
        {"many wrong row letters", R"({"fakehd_rows": "xxxxxxxxxxxxxxxx"})",
         {"`fakehd_rows`: `x` (letter 1), `x` (letter 2), `x` (letter 3), `x` (letter 4) and 12 more are not row "
          "letters (L C R D F T W); they read as W" + GOGGLES}},
        {"too few rows", R"({"fakehd_rows": "WWWWWWCCWWWWWWW"})",
         {"`fakehd_rows`: 15 letters for 16 rows; the last row reads as W" + GOGGLES}},
        {"too many rows, one bad", R"({"fakehd_rows": "WWWWWWCCWWWWWWWDLL\t"})",
         {"`fakehd_rows`: 19 letters for 16 rows; the last 3 are not read" + GOGGLES}},
        {"bad letter and short", R"({"fakehd_rows": "C\tC"})",
         {"`fakehd_rows`: `\\x09` (letter 2) is not a row letter (L C R D F T W); it reads as W" + GOGGLES,
          "`fakehd_rows`: 3 letters for 16 rows; the last 13 rows read as W" + GOGGLES}},
        {"column word", R"({"fakehd_columns": "xyz"})",
         {"`fakehd_columns`: `x` is not a column letter (T M B S); it reads as S" + GOGGLES}},
        {"column letter in lower case", R"({"fakehd_columns": "bottom"})",
         {"`fakehd_columns`: letters must be upper case: `B`; `b` reads as S" + GOGGLES}},
        {"string as number", R"({"fakehd_columns": 5})",
         {"`fakehd_columns`: `5` is a number; write a string such as `\"S\"`" + GOGGLES}},
        {"source address", R"({"osd_source_address": "192.168.1"})",
         {"`osd_source_address`: `\"192.168.1\"` is not an IPv4 address or CIDR block, so no sender is "
          "accepted; write one such as `\"192.168.41.0/24\"`" + GOGGLES}},
        {"source address with a NUL", R"({"osd_source_address": "127.0.0.2\u0000junk"})",
         {"`osd_source_address`: `\"127.0.0.2\\u0000junk\"` is not an IPv4 address or CIDR block, so no sender is "
          "accepted; write one such as `\"192.168.41.0/24\"`" + GOGGLES}},
        {"source block of every sender", R"({"osd_source_address": "10.0.0.0/0"})",
         {"`osd_source_address`: `\"10.0.0.0/0\"` is a /0 block: it accepts every sender, as without the setting; "
          "write the air unit's address or network, such as `\"192.168.41.0/24\"`" + GOGGLES}},
        {"key twice", R"({"fakehd_enable": "yes", "fakehd_enable": true})",
         {"`fakehd_enable`: set twice; the last one counts"}},
        {"long value cut short", R"({"fc_keepalive": "a very long text that nobody should write here"})",
         {"`fc_keepalive`: `\"a very long text that nobody should ...` is a string; write true or false" + AIR}},
        {"trailing comma", "{\"fakehd_enable\": true,\n}",
         {"invalid JSON at line 2, column 1: remove the comma before `}`" + DEFAULTS}},
        {"bad literal", R"({"fakehd_enable": tru})",
         {"invalid JSON at line 1, column 22: invalid literal; last read: '\"fakehd_enable\": tru}'" + DEFAULTS}},
        {"literal in capitals", "{\"fast_serial\": true,\n \"fakehd_enable\": True}",
         {"invalid JSON at line 2, column 19: write `true` in lower case" + DEFAULTS}},
        {"literal partly in capitals", R"({"fakehd_enable": fALSE})",
         {"invalid JSON at line 1, column 19: write `false` in lower case" + DEFAULTS}},
        {"comment line", "{\n  // fast line\n  \"fast_serial\": true\n}",
         {"invalid JSON at line 2, column 3: JSON has no comments; delete the `//` line" + DEFAULTS}},
        {"comment after a member", "{\"fast_serial\": true, // on\n \"cache_serial\": true}",
         {"invalid JSON at line 1, column 23: JSON has no comments; delete the `//` and the rest of the line" +
          DEFAULTS}},
        {"a string is no literal", "{\"fakehd_rows\": \"True\t\"}",
         {"invalid JSON at line 1, column 22: invalid string: control character U+0009 (HT) must be escaped to "
          "\\u0009 or \\t; last read: '\"True<U+0009>'" + DEFAULTS}},
        {"block comment", "{\"fast_serial\": /* on */ true}",
         {"invalid JSON at line 1, column 17: JSON has no comments; delete the `/* */` comment" + DEFAULTS}},
        {"typographic quotes", "{ \u201cfast_serial\u201d: true}",
         {"invalid JSON at line 1, column 3: typographic quote \u201c; use a plain \"" + DEFAULTS}},
        {"typographic quote after other text", "{\"fakehd_rows\": \"W\u00e9\", \u2018rec_enabled\u2019: true}",
         {"invalid JSON at line 1, column 23: typographic quote \u2018; use a plain \"" + DEFAULTS}},
        {"single quotes", "{'fast_serial': true}",
         {"invalid JSON at line 1, column 2: single quote '; use a plain \"" + DEFAULTS}},
        {"a character cut in two by the parser", "{\"a\": \xc3",
         {"invalid JSON at line 1, column 7: invalid literal; last read: '\"a\": \\xc3'" + DEFAULTS}},
        {"missing comma", "{\"fast_serial\": true\n \"cache_serial\": true}",
         {"invalid JSON at line 2, column 2: unexpected string literal; expected '}'" + DEFAULTS}},
        {"number beyond double", R"({"osd_update_rate_hz": 1e400})",
         {"invalid JSON at line 1, column 24: number overflow parsing '1e400'" + DEFAULTS}},
        {"empty file", " \n", {"invalid JSON: the file is empty" + DEFAULTS}},
        {"array at top", R"([{"fakehd_enable": true}])", {"holds an array, not an object of settings" + DEFAULTS}},
    };
    for (const auto &c : cases) EXPECT_EQ(check_text(c.text), c.expected) << c.name;
}

// Each device has its own file and reads only its own settings: its start-up
// report says nothing of the other device's, and unknown keys concern both.
TEST(ConfigCheck, ADeviceLeavesOutTheSettingsOfTheOther) {
    // Mixes mistakes in settings of both devices with one unknown key. rec_enabled is given twice
    // with the same value, which still counts as set twice.
    const char *text = R"({"fast_serial": 1, "fakehd_enable": "yes", "fakehd_enabel": true,
        "cache_serial": true, "cache_serial": false, "rec_enabled": true, "rec_enabled": true})";
    // With an audience given, the messages drop the "read by" note. Each list holds three entries
    // in the order of the text, and the unknown key is the one entry they share.
    struct {
        config_audience audience;
        std::vector<std::string> expected;
    } cases[] = {
        {CONFIG_FOR_SKYRELAY,
         {"`fast_serial`: `1` is a number; write true", "`fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?",
          "`cache_serial`: set twice; the last one counts"}},
        {CONFIG_FOR_GOGGLES,
         {"`fakehd_enable`: `\"yes\"` is a string; write true",
          "`fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?",
          "`rec_enabled`: set twice; the last one counts"}},
    };
    for (const auto &c : cases) {
        std::vector<config_problem> problems;
        config_check_text(text, &problems, c.audience);
        EXPECT_EQ(messages_of(problems), c.expected) << c.audience;
    }
}

TEST(ConfigCheck, CleanFilesHaveNoProblems) {
    // The second text puts values on the edges of their ranges, such as 255 for the rate and 0 for
    // the menu switch, and carries `$schema`, which must pass although it is no setting. The third
    // has the opposite edges, 1 and 511, and a column word whose capital first letter is enough.
    const char *const cases[] = {
        "{}",
        R"({"$schema": "../data/config.schema.json", "fast_serial": true, "cache_serial": false,
            "compress_osd": true, "disable_betaflight_hd": false, "osd_update_rate_hz": 255, "fc_keepalive": true,
            "hide_diagnostics": false, "fakehd_enable": true, "fakehd_layout_debug": false,
            "fakehd_hide_menu_switch": true, "fakehd_lock_center": false, "fakehd_menu_switch": 0,
            "fakehd_rows": "LCRDFTWWWWWWWWWD", "fakehd_columns": "", "rec_enabled": true, "rec_pb_enabled": true,
            "show_au_data": true, "show_au_data_product_raw": false, "show_au_data_modem_part1_raw": false,
            "show_au_data_modem_part2_raw": false, "show_waiting": true, "osd_source_address": "10.0.0.0/8"})",
        R"({"osd_update_rate_hz": 1, "fakehd_menu_switch": 511, "fakehd_columns": "Bottom",
            "osd_update_rate_hz ": 2.0})",
    };
    // The last one has a key with a space: it must be the only problem.
    EXPECT_EQ(check_text(cases[0]), std::vector<std::string>{});
    EXPECT_EQ(check_text(cases[1]), std::vector<std::string>{});
    EXPECT_EQ(check_text(cases[2]),
              std::vector<std::string>{"`osd_update_rate_hz `: unknown setting; did you mean `osd_update_rate_hz`?"});
}

TEST(ConfigCheck, SourceAddressesAreIpv4OrCidr) {
    struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"192.168.41.2", true}, {"0.0.0.0/0", true},      {"10.0.0.0/32", true},    {"255.255.255.255", true},
        {"192.168.1", false},   {"192.168.1.256", false}, {"192.168.01.1", false},  {"10.0.0.0/33", false},
        {"10.0.0.0/", false},   {"10.0.0.0/08", false},   {" 10.0.0.1", false},     {"10.0.0.1 ", false},
        {"", false},            {"1.2.3.4.5", false},     {"::1", false},           {"1111.1.1.1", false},
    };
    for (const auto &c : cases) EXPECT_EQ(config_is_ipv4_source(c.text), c.valid) << c.text;
}

TEST(ConfigCheck, ToastsGiveTheWholeNameAndWhatIsWrong) {
    using toasts = std::vector<std::string>;
    struct {
        const char *name;
        std::string text;
        toasts expected;
    } cases[] = {
        {"one unknown", R"({"fakehd_enabel": true})", {"FAKEHD_ENABEL", "UNKNOWN SETTING"}},
        {"a name wider than a toast is cut", R"({"show_au_data_modem_part1_raw": 1, "x": 1, "y": 1})",
         {"SHOW_AU_DATA_MODEM_", "WRONG TYPE +2 MORE"}},
        {"the count stays whole", R"({"fakehd_enabel": 1, "fakehd_rows": 1, "fakehd_columns": 1})",
         {"FAKEHD_ENABEL", "UNKNOWN SETTING +2"}},
        {"no byte beyond ASCII reaches the font", "{\"caf\u00e9\": 1}", {"CAF??", "UNKNOWN SETTING"}},
        {"an empty name shows as one", R"({"": false})", {"\"\"", "UNKNOWN SETTING"}},
        {"file problem", "{\n\"a\": 1,}", {"CONFIG JSON 2:8", "EXTRA COMMA", "ALL DEFAULTS"}},
        {"a quote left open", "{\"a\": \"b", {"CONFIG JSON 1:9", "MISSING QUOTE", "ALL DEFAULTS"}},
        {"a colon left out", "{\"a\" 1}", {"CONFIG JSON 1:6", "EXPECTED :", "ALL DEFAULTS"}},
        {"a comment", "{\n// rates\n}", {"CONFIG JSON 2:1", "NO COMMENTS ALLOWED", "ALL DEFAULTS"}},
        {"empty file", "", {"CONFIG EMPTY", "ALL DEFAULTS"}},
        {"not an object", "3", {"CONFIG NOT OBJECT", "ALL DEFAULTS"}},
    };
    for (const auto &c : cases) {
        std::vector<config_problem> problems;
        config_check_text(c.text, &problems);
        EXPECT_EQ(config_problem_toasts(problems, 19), c.expected) << c.name;
    }
    // Many problems: the count is never cut, the words before it give way.
    std::string many = "{";
    for (int i = 0; i < 120; i++) many += "\"x" + std::to_string(i) + "\": 1, ";
    many += "\"y\": 1}";
    std::vector<config_problem> problems;
    config_check_text(many, &problems);
    EXPECT_EQ(config_problem_toasts(problems, 19), (toasts{"X0", "UNKNOWN SETTIN +120"}));
    EXPECT_EQ(config_problem_toasts({}, 19), toasts{});
}

// Runs fn on a thread with a 64 KB stack, less than the goggles' GUI thread
// has, so that recursion that follows the input's depth overflows here.
void on_small_stack(const std::function<void()> &fn) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes;
    // the function to run therefore travels by address through the void pointer.
    auto body = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    // The const_cast only gets the address through pthread_create's non-const parameter; body
    // casts it back to const before the call.
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&fn)), 0);
    // Joining before the return keeps fn, and the locals its lambda refers to, alive while the
    // thread runs. It also means the caller can read the results without a lock.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A depth of 2 gives `[[]]`. The brackets balance, so depth is the only thing wrong with the text.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// {"a": {"a": ... {}}}: depth objects, each but the last holding the next.
std::string nested_objects(size_t depth) {
    std::string text;
    // Opens depth - 1 objects, and the innermost `{}` is the last: depth 3 gives `{"a": {"a":
    // {}}}`. The depth must be at least 1, because depth - 1 is unsigned and would wrap round to a
    // huge count at 0.
    for (size_t i = 1; i < depth; i++) text += R"({"a": )";
    return text + "{}" + std::string(depth - 1, '}');
}

TEST(ConfigCheck, DeepNestingIsAProblemOfTheFileAndNeverRecursesThatDeep) {
    const std::string limit_note = "; every setting takes its default";
    // The reported column is that of the bracket that opens level 17. With osd_source_address the
    // first array, level 2, opens at column 24, so level 17 is at 24 + 15 = 39. With objects each
    // level takes the 6 characters of `{"a": `: level 2 is at column 7 and level 17 at 7 + 15 * 6
    // = 97. Brackets inside a string do not count, as the second case shows.
    struct {
        const char *name;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        // Level 1 is the top object: 15 arrays inside it reach the limit.
        {"at the limit", R"({"fast_serial": )" + nested_arrays(CONFIG_MAX_DEPTH - 1) + "}",
         {"`fast_serial`: `" + nested_arrays(CONFIG_MAX_DEPTH - 1) +
          "` is an array; write true or false (read by the air unit only)"}},
        {"one past, brackets in a string before it", "{\"note\": \"[[{{\",\n \"fast_serial\": " +
             nested_arrays(CONFIG_MAX_DEPTH) + "}",
         {"too deep: more than 16 levels of nesting at line 2, column 32" + limit_note}},
        {"60000 under a known key", R"({"osd_source_address": )" + nested_arrays(60000) + "}",
         {"too deep: more than 16 levels of nesting at line 1, column 39" + limit_note}},
        {"objects under an unknown key", R"({"x": )" + nested_objects(60000) + "}",
         {"too deep: more than 16 levels of nesting at line 1, column 97" + limit_note}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> said, toasts;
        // Checker and toasts run on the small stack, and only their results come out through the
        // captured vectors. The comparisons wait until the thread has ended.
        on_small_stack([&] {
            std::vector<config_problem> problems;
            config_check_text(c.text, &problems);
            said = messages_of(problems);
            toasts = config_problem_toasts(problems, 19);
        });
        EXPECT_EQ(said, c.expected) << c.name;
        // Skips the case at the limit: its text is accepted and yields an ordinary type message,
        // so the toasts for a rejected file do not apply to it.
        if (said.size() == 1 && said[0].rfind("too deep", 0) == 0) {
            EXPECT_EQ(toasts, (std::vector<std::string>{"CONFIG TOO DEEP", "ALL DEFAULTS"})) << c.name;
        }
    }
}

// Offers the host path of the config file with its folder already made, because these tests also
// put a FIFO or a directory there, and neither mkfifo nor create_directory makes parent folders.
struct ConfigFileTest : ::testing::Test {
    scratch_root root;
    std::string path;
    void SetUp() override {
        scratch_root_create(&root);
        path = scratch_root_path(&root, CONFIG);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The store and the report remember separately what they have done, so both are reset;
        // otherwise an earlier test could silence the messages expected here.
        config_forget_for_testing();
        config_report_forget_for_testing();
    }
    void TearDown() override {
        config_forget_for_testing();
        scratch_root_remove(&root);
    }
};

TEST_F(ConfigFileTest, FilesThatAreNotOursAreRejectedWithoutBlocking) {
    std::vector<config_problem> problems;
    // A missing file is a result of its own and not a problem: the list stays empty, unlike for
    // the rejected files below.
    EXPECT_EQ(config_check_file(path.c_str(), &problems), CONFIG_READ_MISSING);
    EXPECT_TRUE(problems.empty());

    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(config_check_file(path.c_str(), &problems), CONFIG_READ_REJECTED);
    EXPECT_EQ(messages_of(problems),
              std::vector<std::string>{"not a regular file (a FIFO); every setting takes its default"});
    std::filesystem::remove(path);

    std::filesystem::create_directory(path);
    // The same vector is passed again without clearing it. The single message expected afterwards
    // holds only if the call replaces the old contents instead of adding to them.
    config_check_file(path.c_str(), &problems);
    EXPECT_EQ(messages_of(problems),
              std::vector<std::string>{"not a regular file (a directory); every setting takes its default"});
    std::filesystem::remove(path);

    // The text around the padding is 9 characters before and 2 after, so the file has 1048576 + 11
    // = 1048587 bytes, the number in the message.
    scratch_root_write(&root, CONFIG, "{\"pad\": \"" + std::string(1 << 20, 'x') + "\"}");
    config_check_file(path.c_str(), &problems);
    EXPECT_EQ(messages_of(problems),
              std::vector<std::string>{"too big: 1048587 bytes, at most 1048576; every setting takes its default"});
}

// Everything written to standard error while fn runs.
template <typename Fn> std::string stderr_of(Fn fn) {
    ::testing::internal::CaptureStderr();
    // fn must not call stderr_of itself, since GoogleTest allows one capture of standard error at
    // a time.
    fn();
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(ConfigFileTest, TheStoreNamesARejectedFileOnceAndStillGivesDefaults) {
    // The reasons leave out the path and the closing words about defaults, which are the same for
    // each case and are added in the comparison. The too-big file is one byte over the limit, so
    // it pins the limit exactly.
    struct {
        const char *name;
        std::string content;  // empty: a FIFO
        std::string reason;
    } cases[] = {
        {"invalid JSON", "{\"fakehd_enable\": true,}", "invalid JSON at line 1, column 24: remove the comma before `}`"},
        {"too big", std::string(CONFIG_MAX_BYTES + 1, ' '), "too big: 1048577 bytes, at most 1048576"},
        {"FIFO", "", "not a regular file (a FIFO)"},
    };
    for (const auto &c : cases) {
        // Starts the store afresh for each kind of file, so that it has its one line to say again.
        config_forget_for_testing();
        std::filesystem::remove(path);
        if (c.content.empty())
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            scratch_root_write(&root, CONFIG, c.content);
        // Six lookups on a rejected file: each finds no loaded configuration and must still give
        // the default, yet the captured text may hold the reason just once.
        std::string said = stderr_of([] {
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 0);
                EXPECT_EQ(get_string_config_value("fakehd_rows"), nullptr);
            }
        });
        EXPECT_EQ(said, path + ": " + c.reason + "; every setting takes its default\n") << c.name;
    }
    config_forget_for_testing();
    std::filesystem::remove(path);
    // Lookups without a file also give defaults, but must stay silent, since running without a
    // config file is normal.
    EXPECT_EQ(stderr_of([] { get_boolean_config_value("fakehd_enable"); }), "") << "no file is no problem";
}

TEST_F(ConfigFileTest, ADeepFileGivesEveryDefaultOnASmallStack) {
    // The two settings before the deep value are valid and differ from their defaults, so a parser
    // that kept what it had read before giving up would be caught.
    scratch_root_write(&root, CONFIG,
                       R"({"fakehd_enable": true, "fakehd_rows": "CCCCCCCCCCCCCCCC", "fast_serial": )" +
                           nested_arrays(60000) + "}");
    std::string said;
    // Runs both the store's lookups and the report on the 64 KB stack, as each of them has to cope
    // with the file's depth.
    on_small_stack([&] {
        said = stderr_of([] {
            EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 0);
            EXPECT_EQ(get_string_config_value("fakehd_rows"), nullptr);
            std::vector<std::string> toasts;
            // The report still counts the problem and fills the toasts, although the store has
            // already printed it; the captured text below must hold the line only once. Its column
            // follows from level 2 opening at 75, which puts level 17 at 75 + 15 = 90.
            EXPECT_EQ(config_report_problems(CONFIG_FOR_GOGGLES, &toasts, 19), 1);
            EXPECT_EQ(toasts, (std::vector<std::string>{"CONFIG TOO DEEP", "ALL DEFAULTS"}));
        });
    });
    EXPECT_EQ(said, path + ": too deep: more than 16 levels of nesting at line 1, column 90; every setting takes its "
                           "default\n");
}

TEST_F(ConfigFileTest, TheStartUpReportSaysEachProblemOnce) {
    scratch_root_write(&root, CONFIG, R"({"fakehd_enabel": true, "rec_enabled": "true", "fakehd_enable": true})");
    // Starts with an old entry to show that the report replaces the contents of the vector.
    std::vector<std::string> toasts{"left from before"};
    std::string said = stderr_of([&] {
        EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 1);  // the store reads the file as before
        // The result is the number of problems: the misspelt key and the string given for
        // rec_enabled. The toasts name the first and count the other as +1.
        EXPECT_EQ(config_report_problems(CONFIG_FOR_GOGGLES, &toasts, 19), 2);
        EXPECT_EQ(toasts, (std::vector<std::string>{"FAKEHD_ENABEL", "UNKNOWN SETTING +1"}));
        // The second call finds the same file but returns 0 and prints nothing, so the text
        // compared below has each line once.
        EXPECT_EQ(config_report_problems(CONFIG_FOR_GOGGLES, &toasts, 19), 0);
    });
    EXPECT_EQ(said, path + ": `fakehd_enabel`: unknown setting; did you mean `fakehd_enable`?\n" + path +
                        ": `rec_enabled`: `\"true\"` is a string; write true\n");

    // A rejected file: the store's line is the only one.
    config_forget_for_testing();
    // Without this reset the report would count as already made and return 0 for the new file.
    config_report_forget_for_testing();
    scratch_root_write(&root, CONFIG, "[]");
    said = stderr_of([&] {
        // This lookup comes first, so the store is the one that prints the rejection. The report
        // then returns 1 and fills the toasts without a second line.
        get_boolean_config_value("fakehd_enable");
        EXPECT_EQ(config_report_problems(CONFIG_FOR_GOGGLES, &toasts, 19), 1);
    });
    EXPECT_EQ(said, path + ": holds an array, not an object of settings; every setting takes its default\n");
    EXPECT_EQ(toasts, (std::vector<std::string>{"CONFIG NOT OBJECT", "ALL DEFAULTS"}));
}

TEST(SettingsTable, TheCheckedInSchemaIsMadeFromTheTable) {
    const std::string file = source_file("data/config.schema.json");
    // Stops here with a clear reason, since comparing an empty text with the schema would only
    // print a long and misleading difference.
    ASSERT_FALSE(file.empty()) << "VARNEL_SOURCE_DIR unset or data/config.schema.json missing";
    // Compares the complete text, so even a change of spacing in the generator calls for a
    // regenerated file.
    EXPECT_EQ(file, settings_json_schema())
        << "regenerate it: cmake --build build/host --target config-schema";
}

TEST(SettingsTable, TheReadmeListsTheTable) {
    const std::string readme = source_file("README.md");
    ASSERT_FALSE(readme.empty());
    // The table may stand anywhere in the README but must appear unbroken and character for
    // character.
    EXPECT_NE(readme.find(settings_markdown_table()), std::string::npos)
        << "paste the output of `varnel-config table` into the README's settings section";
}

// A setting read anywhere in the code but missing from the table would pass
// the checker as unknown and miss the schema.
TEST(SettingsTable, EverySettingTheCodeReadsIsInTheTable) {
    const char *root = getenv("VARNEL_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    // Group 1 is the type in the getter's name, group 2 the key. Only calls with the key written
    // as a literal directly between the parentheses match; a key passed in a variable goes unseen
    // by this test.
    const std::regex lookup(R"(get_(boolean|integer|string)_config_value\("([^"]+)\"\))");
    std::set<std::string> read;
    for (const char *folder : {"relay", "overlay", "common"}) {
        // Throws if one of the folders does not exist, so a renamed folder fails the test instead
        // of being passed over.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(std::string(root) + "/" + folder)) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            // Must be a named string: the regex iterators point into it and would dangle if they
            // were given the temporary that str() returns.
            const std::string code = text.str();
            for (std::sregex_iterator it(code.begin(), code.end(), lookup), end; it != end; ++it) {
                const std::string key = (*it)[2];
                read.insert(key);
                const setting_info *setting = setting_find(key.c_str());
                // Has to be the stopping kind of assertion, because the next check reads
                // setting->type.
                ASSERT_NE(setting, nullptr) << key << " in " << entry.path();
                // The table's type must agree with the getter used, or the checker would ask users
                // for a value that the code then reads as a default.
                EXPECT_STREQ(setting_type_name(setting->type), (*it)[1] == "boolean"   ? "boolean"
                                                               : (*it)[1] == "integer" ? "integer"
                                                                                       : "string")
                    << key;
            }
        }
    }
    // Counts distinct keys, as read is a set. If the pattern stopped matching, the loop would
    // check nothing and pass; this lower bound turns that into a failure.
    EXPECT_GE(read.size(), 20u) << "the scan found too few lookups to be looking at the code";
}

}  // namespace
