// SPDX-License-Identifier: GPL-3.0-or-later
// One case per way a test ends, for tests/build/skip_rule.cmake; the names
// say the result CTest must give.
#include <gtest/gtest.h>

#include <cstdio>

// A suite whose set-up fails fatally: GoogleTest then prints its tests as
// skipped, and the run has failed.
class FailedSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(false) << "the library did not load"; }
};
TEST_F(FailedSetUp, Failed) {}

// A failing test whose output holds skip-looking lines.
TEST(SkipLookingOutput, Failed) {
    printf("skipped: not really\n[  SKIPPED ] not really either\n");
    FAIL() << "a real failure";
}

TEST(RealSkip, Skipped) { GTEST_SKIP() << "nothing to test here"; }

TEST(Plain, Passed) { SUCCEED(); }
