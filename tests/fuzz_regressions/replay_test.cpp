// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one fuzz target's entry on its seed corpus and on the inputs that
// once made it fail. The target's own checks abort, and the sanitizer build
// reports memory faults, so a regression fails the test with its input named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string source_dir() {
    const char *dir = getenv("VARNEL_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::vector<std::filesystem::path> inputs_in(const std::string &folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::filesystem::path &file) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An input of its own exact size, as libFuzzer hands it over.
    auto *copy = static_cast<uint8_t *>(malloc(bytes.size()));
    ASSERT_TRUE(copy != nullptr || bytes.empty());
    std::copy(bytes.begin(), bytes.end(), copy);
    fprintf(stderr, "replaying %s\n", file.c_str());
    EXPECT_EQ(LLVMFuzzerTestOneInput(copy, bytes.size()), 0);
    free(copy);
}

}  // namespace

TEST(FUZZ_REPLAY_SUITE, SeedCorpusRunsClean) {
    const auto seeds = inputs_in(source_dir() + "/fuzz/corpus/" FUZZ_TARGET_NAME);
    ASSERT_FALSE(seeds.empty()) << "no seeds for " FUZZ_TARGET_NAME;
    for (const auto &seed : seeds) replay(seed);
}

TEST(FUZZ_REPLAY_SUITE, FoundInputsRunClean) {
    const auto found = inputs_in(source_dir() + "/tests/fuzz_regressions/inputs/" FUZZ_TARGET_NAME);
    if (found.empty()) GTEST_SKIP() << "no input of " FUZZ_TARGET_NAME " has failed yet";
    for (const auto &input : found) replay(input);
}

TEST(FUZZ_REPLAY_SUITE, EmptyAndTinyInputs) {
    // The shortest inputs take every reader past its end.
    for (size_t size = 0; size <= 3; ++size) {
        std::vector<uint8_t> zeros(size, 0), ones(size, 0xFF);
        // Exactly size bytes, so that a read past the end is a sanitizer error.
        static uint8_t none;
        auto *a = size > 0 ? static_cast<uint8_t *>(malloc(size)) : &none;
        std::copy(zeros.begin(), zeros.end(), a);
        EXPECT_EQ(LLVMFuzzerTestOneInput(a, size), 0);
        std::copy(ones.begin(), ones.end(), a);
        EXPECT_EQ(LLVMFuzzerTestOneInput(a, size), 0);
        if (size > 0) free(a);
    }
}
