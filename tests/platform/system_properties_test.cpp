// SPDX-License-Identifier: GPL-3.0-or-later
// The system-property stand-in: values persist in the root's property file,
// limits match bionic's, and concurrent setters lose nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/vendor_hal.h"
#include "tests/platform/scratch_root.h"

namespace {

// Checks the property calls against a new scratch_root in each test, so no value carries over from
// one test to the next. Tests write with __system_property_set and read back through get, which
// fills its buffer with 'x' first so that a buffer the call left untouched cannot pass for an
// empty value. Where the stored layout matters, file_contents reads the backing file directly.
std::string get(const char *name, int *length = nullptr) {
    char value[SYSTEM_PROPERTY_VALUE_MAX];
    memset(value, 'x', sizeof value);
    int n = __system_property_get(name, value);
    if (length != nullptr) *length = n;
    return value;
}

std::string file_contents(const scratch_root &root) {
    std::ifstream in(root.path + "/dev/__properties__");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SystemProperties, MissingPropertyReadsEmptyWithLengthZero) {
    scratch_root root;
    int length = -1;
    EXPECT_EQ(get("ro.product.device", &length), "");
    EXPECT_EQ(length, 0);
    // Once another property is stored, the second lookup has a file to search and must still find
    // no match.
    ASSERT_EQ(__system_property_set("other", "1"), 0);
    EXPECT_EQ(get("ro.product.device", &length), "");
    EXPECT_EQ(length, 0);
}

TEST(SystemProperties, SetStoresNameValueLinesAndOverwritesInPlace) {
    scratch_root root;
    ASSERT_EQ(__system_property_set("vendor.goggles_service", "0"), 0);
    ASSERT_EQ(__system_property_set("ro.product.device", "goggles_model_v2"), 0);
    // Setting the first name again must replace its line where it stands, so the file still has
    // two lines in the same order.
    ASSERT_EQ(__system_property_set("vendor.goggles_service", "1"), 0);
    int length = 0;
    EXPECT_EQ(get("vendor.goggles_service", &length), "1");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(get("ro.product.device"), "goggles_model_v2");
    EXPECT_EQ(file_contents(root), "vendor.goggles_service=1\nro.product.device=goggles_model_v2\n");
}

TEST(SystemProperties, NamesArePrefixSafe) {
    scratch_root root;
    ASSERT_EQ(__system_property_set("vendor.goggles_alt_service", "1"), 0);
    // The stored name is probed from both sides: one lookup is a shorter prefix of it, the other
    // extends it by _x.
    EXPECT_EQ(get("vendor.goggles"), "");
    EXPECT_EQ(get("vendor.goggles_alt_service_x"), "");
}

TEST(SystemProperties, EmptyValueIsSetButEmpty) {
    scratch_root root;
    ASSERT_EQ(__system_property_set("a", "value"), 0);
    ASSERT_EQ(__system_property_set("a", ""), 0);
    int length = -1;
    EXPECT_EQ(get("a", &length), "");
    EXPECT_EQ(length, 0);
}

TEST(SystemProperties, RefusesWhatBionicRefuses) {
    scratch_root root;
    // The terminator takes one byte of SYSTEM_PROPERTY_VALUE_MAX, so MAX - 1 characters fit and
    // MAX do not.
    std::string longest(SYSTEM_PROPERTY_VALUE_MAX - 1, 'v');
    std::string too_long(SYSTEM_PROPERTY_VALUE_MAX, 'v');
    EXPECT_EQ(__system_property_set("p", longest.c_str()), 0);
    EXPECT_EQ(get("p"), longest);
    struct refused {
        const char *name;
        std::string value;
    };
    // In the name=value lines of the file, a newline in either part or an '=' in the name would
    // read back as a different property.
    const refused cases[] = {
        {"p", too_long},        {"p", "two\nlines"}, {"a=b", "1"},
        {"", "1"},              {"line\nname", "1"},
    };
    for (const refused &c : cases) {
        EXPECT_EQ(__system_property_set(c.name, c.value.c_str()), -1) << c.name;
    }
    EXPECT_EQ(get("p"), longest) << "a refused set must leave the old value";
    EXPECT_EQ(__system_property_set("p", nullptr), -1);
}

TEST(SystemProperties, CreatesTheDeviceFolderOfAFreshRoot) {
    scratch_root root;
    // Undoes the constructor's mkdir, so the set has to make the folder itself.
    rmdir((root.path + "/dev").c_str());
    ASSERT_EQ(__system_property_set("k", "v"), 0);
    EXPECT_EQ(get("k"), "v");
}

TEST(SystemProperties, ConcurrentSettersLoseNothing) {
    scratch_root root;
    std::vector<std::thread> writers;
    // The threads share no names: t0.p0 to t3.p24 makes 100 properties. A setter that rewrote the
    // file from a stale copy would drop another thread's line, and a read below would miss it.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                std::string name = "t" + std::to_string(t) + ".p" + std::to_string(i);
                __system_property_set(name.c_str(), std::to_string(i).c_str());
            }
        });
    }
    for (std::thread &w : writers) w.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            std::string name = "t" + std::to_string(t) + ".p" + std::to_string(i);
            EXPECT_EQ(get(name.c_str()), std::to_string(i)) << name;
        }
}

}  // namespace
