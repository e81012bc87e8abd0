// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every GoogleTest program of the project. It differs from
// GoogleTest's own in one exit code: a run that skipped every test it ran and
// failed nothing, not even a test suite's set-up, exits with
// VARNEL_SKIP_EXIT_CODE, which CTest takes as "Skipped" (cmake/VarnelTesting.cmake).
// A run that failed anything exits 1 whatever it printed; GoogleTest skips
// the tests of a suite whose set-up failed and prints them as skipped.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    // RUN_ALL_TESTS gives 0 only when no test, suite set-up or environment failed.
    if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) return VARNEL_SKIP_EXIT_CODE;
    return result;
}
