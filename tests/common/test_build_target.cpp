// SPDX-License-Identifier: GPL-3.0-or-later
// The cross build must really produce 32-bit ARM code with NEON and run it
// (under qemu-arm here); a toolchain that silently fell back to the host
// compiler would pass every other test without proving anything about ARM.
#include <gtest/gtest.h>

TEST(BuildTarget, CrossBuildRunsAs32BitArmWithNeon) {
#ifdef VARNEL_EXPECT_ARM32
    EXPECT_EQ(sizeof(void *), 4u);
    EXPECT_EQ(sizeof(long), 4u);
#if !defined(__arm__) || !defined(__ARM_NEON)
    FAIL() << "not compiled for ARM with NEON";
#endif
#else
    GTEST_SKIP() << "native build";
#endif
}
