// SPDX-License-Identifier: GPL-3.0-or-later
// The goggles model from "ro.product.device", and the service properties.
#include <gtest/gtest.h>

#include <string>

#include "common/vendor_hal.h"
#include "overlay/goggles_model.h"
#include "tests/common/scratch_root.h"

namespace {

// Each test gets a scratch root made just before it and removed right after it.
class GogglesModel : public ::testing::Test {
protected:
    scratch_root root;
    void SetUp() override { scratch_root_create(&root); }
    void TearDown() override { scratch_root_remove(&root); }
    // The buffer starts zeroed and has one byte to spare, so a property for which nothing is
    // written reads as an empty string.
    static std::string property(const char *name) {
        char value[SYSTEM_PROPERTY_VALUE_MAX + 1] = {};
        __system_property_get(name, value);
        return value;
    }
};

// The near misses differ from the accepted name by one character more, one less or one changed, so
// comparing just a prefix would fail here.
TEST_F(GogglesModel, OnlyTheExactV2NameCounts) {
    EXPECT_EQ(vendor_goggles_are_v2(), 0);  // absent
    const struct {
        const char *device;
        int v2;
    } cases[] = {{"goggles_model_v2", 1}, {"", 0}, {"goggles_model_v2x", 0}, {"goggles_model_v", 0},
                 {"goggles_model_v1", 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(__system_property_set("ro.product.device", c.device), 0);
        EXPECT_EQ(vendor_goggles_are_v2(), c.v2) << '"' << c.device << '"';
    }
}

// Argument 0 picks the first property and a nonzero one the alternative, so 5 acts like 1. Start
// writes "1" and stop writes "0".
TEST_F(GogglesModel, ServiceCallsSetTheFlaggedProperty) {
    EXPECT_EQ(vendor_start_goggles(0), 0);
    EXPECT_EQ(vendor_start_goggles(1), 0);
    EXPECT_EQ(vendor_stop_goggles(0), 0);
    EXPECT_EQ(property("vendor.goggles_service"), "0");
    EXPECT_EQ(property("vendor.goggles_alt_service"), "1");
    EXPECT_EQ(vendor_stop_goggles(5), 0);
    EXPECT_EQ(property("vendor.goggles_alt_service"), "0");
}

}  // namespace
