// SPDX-License-Identifier: GPL-3.0-or-later
// The cross build must really produce 32-bit ARM code with NEON and run it
// (under qemu-arm here); a toolchain that silently fell back to the host
// compiler would pass every other test without proving anything about ARM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

TEST(BuildTarget, WordsAreLittleEndian) {
    // Every wire and file format of the system is little-endian and written
    // from memory images; a big-endian target would need byte swapping.
    const uint32_t word = 0x01020304;
    uint8_t first;
    memcpy(&first, &word, 1);
    EXPECT_EQ(first, 0x04);
}
