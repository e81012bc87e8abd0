// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration store against real files in a scratch root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <string>

#include "common/config.h"
#include "tests/common/scratch_root.h"

namespace {

// Writes config files into a scratch root and looks settings up through the three typed getters,
// checking both the values and when the file is read. The getters share one store for the whole
// process, which loads on lookup: a good load is kept until config_forget_for_testing, a failed
// one is tried again. The fixture therefore forgets the store around each test, and a test that
// wants a second file read after a good load must forget it too.
constexpr const char *CONFIG = "/opt/etc/package-config/varnel/config.json";

struct ConfigTest : ::testing::Test {
    scratch_root root;
    void SetUp() override {
        scratch_root_create(&root);
        // Comes after the root exists, so the first lookup of the test loads from this root and
        // not from what an earlier test left in the store.
        config_forget_for_testing();
    }
    void TearDown() override {
        config_forget_for_testing();
        scratch_root_remove(&root);
    }
    void write(const std::string &text) { scratch_root_write(&root, CONFIG, text); }
};

// Asks for one key of each type. The files used with it often set these keys to other values, so a
// file accepted by mistake shows up here.
void expect_defaults(const char *why) {
    EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 0) << why;
    EXPECT_EQ(get_integer_config_value("osd_update_rate_hz"), 0) << why;
    EXPECT_EQ(get_string_config_value("fakehd_rows"), nullptr) << why;
}

TEST_F(ConfigTest, FilesThatHoldNoObjectGiveTheDefaults) {
    // 100000 brackets that are never closed: invalid JSON, and deep enough to exhaust the stack of
    // a parser that recurses once per level.
    const std::string deep(100000, '[');
    struct {
        const char *name;
        const char *content;  // null: no file at all
    } cases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"array at top level", R"([{"fakehd_enable": true, "osd_update_rate_hz": 5, "fakehd_rows": "W"}])"},
        {"bare number", "42"},
        {"bare string", R"("fakehd_enable")"},
        {"invalid JSON", R"({"fakehd_enable": true,)"},
        {"trailing garbage", R"({"fakehd_enable": true} x)"},
        {"deeply nested", deep.c_str()},
    };
    for (const auto &c : cases) {
        config_forget_for_testing();
        // Clears the previous case's file; remove just returns false when there is none, as in the
        // first round.
        std::filesystem::remove(scratch_root_path(&root, CONFIG));
        if (c.content != nullptr) write(c.content);
        expect_defaults(c.name);
    }
}

TEST_F(ConfigTest, SomethingOtherThanAFileGivesTheDefaults) {
    const std::string path = scratch_root_path(&root, CONFIG);
    std::filesystem::create_directories(path);
    expect_defaults("directory");
    std::filesystem::remove(path);
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open in the
    // store would hang the test here.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    expect_defaults("FIFO without a writer");  // and does not hang
}

TEST_F(ConfigTest, AHugeFileGivesTheDefaults) {
    // Valid JSON of a little over 4 MiB that sets fakehd_enable to true, so only its size can make
    // the lookup give 0.
    std::string huge = R"({"fakehd_enable": true, "pad": ")" + std::string(4 << 20, 'x') + "\"}";
    write(huge);
    expect_defaults("huge");
}

TEST_F(ConfigTest, BooleansAreTrueOnlyForTheLiteralTrue) {
    write(R"({"a": true, "b": false, "c": "true", "d": 1, "e": null, "f": [true], "g": {"a": true}})");
    struct {
        const char *key;
        int expected;
    } cases[] = {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}, {"g", 0}, {"missing", 0}};
    for (const auto &c : cases) EXPECT_EQ(get_boolean_config_value(c.key), c.expected) << c.key;
}

TEST_F(ConfigTest, NumbersAreTruncatedTowardZeroAndClamped) {
    // The large literals probe the conversion to int: 2147483648 is INT_MAX + 1, and
    // 18446744073709551615 would turn into -1 if it were forced through a signed 64-bit integer.
    write(R"({"pos": 2.9, "neg": -2.9, "int": 300, "negint": -7, "big": 1e12, "small": -1e12,
              "bigint": 9223372036854775807, "hugeuint": 18446744073709551615, "smallint": -9223372036854775808,
              "edge": 2147483647, "edgeneg": -2147483648, "over": 2147483648, "frac": 0.999,
              "text": "5", "bool": true, "null": null, "nested": {"pos": 3}})");
    struct {
        const char *key;
        int expected;
    } cases[] = {
        {"pos", 2},       {"neg", -2},           {"int", 300},         {"negint", -7},
        {"big", INT_MAX}, {"small", INT_MIN},    {"bigint", INT_MAX},  {"hugeuint", INT_MAX},
        {"smallint", INT_MIN}, {"edge", INT_MAX}, {"edgeneg", INT_MIN}, {"over", INT_MAX},
        {"frac", 0},      {"text", 0},           {"bool", 0},          {"null", 0},
        {"nested", 0},    {"missing", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(get_integer_config_value(c.key), c.expected) << c.key;
}

TEST_F(ConfigTest, ANumberBeyondDoubleRejectsTheFile) {
    // 1e400 has no double; the file is not valid configuration, as if missing.
    write(R"({"inf": 1e400, "fakehd_enable": true, "osd_update_rate_hz": 3})");
    EXPECT_EQ(get_integer_config_value("inf"), 0);
    expect_defaults("overflowing literal");
}

TEST_F(ConfigTest, StringsAreOnlyStringsAndStayValid) {
    write(R"({"fakehd_rows": "WWWWWWCCWWWWWWWD", "fakehd_columns": 5, "empty": "", "flag": true})");
    const char *rows = get_string_config_value("fakehd_rows");
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows, "WWWWWWCCWWWWWWWD");
    EXPECT_EQ(get_string_config_value("fakehd_columns"), nullptr);
    EXPECT_EQ(get_string_config_value("flag"), nullptr);
    ASSERT_NE(get_string_config_value("empty"), nullptr);
    EXPECT_STREQ(get_string_config_value("empty"), "");
    EXPECT_EQ(get_string_config_value(nullptr), nullptr);
    // Later lookups do not move or free the text handed out.
    for (int i = 0; i < 100; i++) get_integer_config_value("fakehd_columns");
    // Compares the pointers, not the text: callers may keep the returned pointer across further
    // lookups.
    EXPECT_EQ(get_string_config_value("fakehd_rows"), rows);
    EXPECT_STREQ(rows, "WWWWWWCCWWWWWWWD");
}

TEST_F(ConfigTest, KeysAreTopLevelNamesOnly) {
    // The dotted key is false and the nested one true, so a lookup that followed the dot as a path
    // would return 1. The third key ends in a space and must not answer for fakehd_enable.
    write(R"({"fakehd": {"enable": true}, "fakehd.enable": false, "fakehd_enable ": true})");
    EXPECT_EQ(get_boolean_config_value("fakehd.enable"), 0);
    EXPECT_EQ(get_boolean_config_value("enable"), 0);
    EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 0);
}

TEST_F(ConfigTest, ASuccessfulLoadIsFinal) {
    write(R"({"fakehd_enable": true, "osd_update_rate_hz": 20})");
    EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 1);
    write(R"({"fakehd_enable": false, "osd_update_rate_hz": 5, "fakehd_rows": "C"})");
    EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 1);
    EXPECT_EQ(get_integer_config_value("osd_update_rate_hz"), 20);
    // The first file had no fakehd_rows; the "C" of the second must not leak in, as the store does
    // not go back to the file for a missing key.
    EXPECT_EQ(get_string_config_value("fakehd_rows"), nullptr);
    std::filesystem::remove(scratch_root_path(&root, CONFIG));
    EXPECT_EQ(get_integer_config_value("osd_update_rate_hz"), 20);
}

TEST_F(ConfigTest, AFailedLoadIsRetriedAtEveryLookup) {
    // Three lookups without a file, all failing, must not settle the store on the defaults; nor
    // must the array written next.
    expect_defaults("before the file");
    write("[1, 2]");
    expect_defaults("not an object yet");
    write(R"({"fakehd_enable": true, "osd_update_rate_hz": 20, "fakehd_rows": "DDD"})");
    EXPECT_EQ(get_boolean_config_value("fakehd_enable"), 1);
    EXPECT_EQ(get_integer_config_value("osd_update_rate_hz"), 20);
    EXPECT_STREQ(get_string_config_value("fakehd_rows"), "DDD");
}

}  // namespace
