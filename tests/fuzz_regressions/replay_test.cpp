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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "common/osd_format.h"
#include "overlay/fonts.h"
#include "relay/relay_state.h"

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

// The -max_len of the target in fuzz/max_len.txt, 0 when it has none.
size_t max_len_of(const std::string &target) {
    std::ifstream in(source_dir() + "/fuzz/max_len.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        size_t bytes = 0;
        if (words >> name >> bytes && name == target) return bytes;
    }
    return 0;
}

constexpr size_t DATAGRAM_BYTES = BATCH_CAPACITY;  // the goggles' receive buffer holds one relay batch

// The largest input each target must be able to reach, by its layout and
// the limits of what it reads.
const std::map<std::string, size_t> LARGEST_INPUT = {
    {"msp_displayport", 1 + BATCH_CAPACITY},
    {"osd_loop", 1 + 3 * (3 + DATAGRAM_BYTES)},
    {"relay_routing", 1 + BATCH_CAPACITY + BATCH_CAPACITY / 63 + 1},
    {"air_status", 1 + 2 + 1 + 255 + DATAGRAM_BYTES},
    {"compressed_osd", 1 + DATAGRAM_BYTES},
    {"osd_playback", 2 + 15 * 8 + 4 + OSD_FILE_HEADER_SIZE + 2 * OSD_RECORD_SIZE},
    {"fakehd_remap", 2 + 65535 + 2 + CHARACTER_MAP_BYTES},
    {"config_store", CONFIG_MAX_BYTES + 1},
    {"fonts_dictionary", 2 + SD_FONT_FILE_SIZE + 1},
};

}  // namespace

// libFuzzer's default -max_len (4096 bytes) never reaches a deep config or a
// whole font: each target runs with a bound that covers its largest input.
TEST(FUZZ_REPLAY_SUITE, MaxLenCoversTheLargestInput) {
    const size_t max_len = max_len_of(FUZZ_TARGET_NAME);
    ASSERT_GT(max_len, 0u) << "no -max_len for " FUZZ_TARGET_NAME " in fuzz/max_len.txt";
    ASSERT_EQ(LARGEST_INPUT.count(FUZZ_TARGET_NAME), 1u);
    EXPECT_GE(max_len, LARGEST_INPUT.at(FUZZ_TARGET_NAME));
    for (const char *folder : {"/fuzz/corpus/", "/tests/fuzz_regressions/inputs/"})
        for (const auto &input : inputs_in(source_dir() + folder + FUZZ_TARGET_NAME))
            EXPECT_LE(std::filesystem::file_size(input), max_len) << input;
}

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
