// SPDX-License-Identifier: GPL-3.0-or-later
// The OSD loop reads its settings once at start-up, in one order: the toast
// switch before anything can raise a toast, then FakeHD (before the first
// display mode is chosen), recording, playback, the status overlay and the
// sender filter.
// The three lookups are wrapped at link time to note every key asked for.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/overlay/loop_harness.h"

namespace {

std::mutex lookups_lock;
std::vector<std::string> *lookups = new std::vector<std::string>;  // outlives the loop thread

void note(const char *type, const char *key) {
    std::lock_guard<std::mutex> guard(lookups_lock);
    lookups->push_back(std::string(type) + " " + (key != nullptr ? key : "(null)"));
}

}  // namespace

extern "C" {
int __real_get_boolean_config_value(const char *key);
int __real_get_integer_config_value(const char *key);
const char *__real_get_string_config_value(const char *key);

int __wrap_get_boolean_config_value(const char *key) {
    note("boolean", key);
    return __real_get_boolean_config_value(key);
}
int __wrap_get_integer_config_value(const char *key) {
    note("integer", key);
    return __real_get_integer_config_value(key);
}
const char *__wrap_get_string_config_value(const char *key) {
    note("string", key);
    return __real_get_string_config_value(key);
}
}

TEST(StartUpOrder, EverySettingIsReadOnceInItsOrder) {
    ASSERT_TRUE(loop_harness_start());
    const std::vector<std::string> expected = {
        "boolean hide_diagnostics",
        "boolean fakehd_enable",
        "boolean fakehd_layout_debug",
        "boolean fakehd_hide_menu_switch",
        "boolean fakehd_lock_center",
        "integer fakehd_menu_switch",
        "string fakehd_rows",
        "string fakehd_columns",
        "boolean rec_enabled",
        "boolean rec_pb_enabled",
        "boolean show_au_data",
        "boolean show_au_data_product_raw",
        "boolean show_au_data_modem_part1_raw",
        "boolean show_au_data_modem_part2_raw",
        "boolean show_waiting",
        "string osd_source_address",
    };
    std::lock_guard<std::mutex> guard(lookups_lock);
    EXPECT_EQ(*lookups, expected);
}
