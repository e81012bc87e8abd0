// The shipped dictionary and the screens it was made from: frames compressed
// as the relay does decode to their maps, the dictionary makes them smaller,
// and the held-out screens are not among the training ones.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "tools/dict_train.h"
#include "tools/screen_gen.h"

namespace {

std::vector<uint8_t> shipped_dictionary() {
    const char *source = getenv("VARNEL_SOURCE_DIR");
    std::string path = std::string(source != nullptr ? source : ".") + "/data/dictionary_1.bin";
    std::vector<uint8_t> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    return bytes;
}

std::vector<std::vector<uint8_t>> images_of(const std::vector<screen_sample> &set, int kind) {
    std::vector<std::vector<uint8_t>> images;
    for (const screen_sample &s : set) {
        if (kind >= 0 && static_cast<int>(s.kind) != kind) continue;
        std::vector<uint8_t> image(CHARACTER_MAP_BYTES);
        character_map_to_bytes(&s.map, image.data());
        images.push_back(image);
    }
    return images;
}

TEST(shipped_dictionary, frames_decode_to_their_maps_and_are_smaller) {
    std::vector<uint8_t> dictionary = shipped_dictionary();
    ASSERT_FALSE(dictionary.empty()) << "data/dictionary_1.bin missing";
    EXPECT_LE(dictionary.size(), static_cast<size_t>(LZ4_DICTIONARY_WINDOW)) << "LZ4 would ignore the head";
    std::vector<screen_sample> held_out = screen_set_held_out(6);
    for (int kind = 0; kind < 2; ++kind) {
        dict_eval_figures f =
            dict_evaluate(images_of(held_out, kind), dictionary.data(), static_cast<int>(dictionary.size()));
        ASSERT_GT(f.frames, 0);
        EXPECT_TRUE(f.all_decoded) << screen_kind_name(static_cast<screen_kind>(kind));
        // Deterministic: the same screens and dictionary every run.
        EXPECT_LT(f.median_dict, f.median_plain) << screen_kind_name(static_cast<screen_kind>(kind));
        EXPECT_LE(f.max_dict, f.max_plain) << screen_kind_name(static_cast<screen_kind>(kind));
    }
}

TEST(shipped_dictionary, identical_maps_give_identical_blocks) {
    // The loaded stream state must not advance between frames.
    std::vector<uint8_t> dictionary = shipped_dictionary();
    ASSERT_FALSE(dictionary.empty());
    dict_compressor *c = dict_compressor_create(dictionary.data(), static_cast<int>(dictionary.size()));
    ASSERT_NE(c, nullptr);
    std::vector<std::vector<uint8_t>> images = images_of(screen_set_held_out(1), -1);
    uint8_t first[3000], second[3000], between[3000];
    int n1 = dict_compress_map(c, images[0].data(), first, sizeof first);
    int nb = dict_compress_map(c, images[1].data(), between, sizeof between);
    int n2 = dict_compress_map(c, images[0].data(), second, sizeof second);
    dict_compressor_free(c);
    ASSERT_GT(n1, 0);
    ASSERT_GT(nb, 0);
    ASSERT_EQ(n1, n2);
    EXPECT_EQ(memcmp(first, second, static_cast<size_t>(n1)), 0);
}

TEST(screen_sets, held_out_screens_are_not_training_screens) {
    std::set<std::string> training;
    for (const auto &image : images_of(screen_set_training(6), -1))
        training.insert(std::string(image.begin(), image.end()));
    std::vector<std::vector<uint8_t>> held_out = images_of(screen_set_held_out(6), -1);
    int shared = 0, empty = 0;
    for (const auto &image : held_out) {
        shared += training.count(std::string(image.begin(), image.end())) != 0;
        empty += std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; });
    }
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(empty, 0);
    // Both kinds and both canvases, and HD screens use columns beyond 30.
    int wide = 0;
    for (const screen_sample &s : screen_set_held_out(2))
        for (int x = 30; x < 60 && s.hd; ++x)
            for (int y = 0; y < 22; ++y) wide += s.map.cells[character_map_index(x, y)] != 0;
    EXPECT_GT(wide, 0);
}

TEST(dict_train, the_most_common_fragment_ends_the_dictionary) {
    // Every sample carries the same 132-byte label run at a different place;
    // the rest is noise that repeats nowhere.
    std::vector<uint8_t> label(132);
    for (size_t i = 0; i < label.size(); ++i) label[i] = static_cast<uint8_t>(i * 7 + 0x20);  // no shorter period
    std::vector<std::vector<uint8_t>> samples;
    uint32_t x = 99;
    for (int s = 0; s < 40; ++s) {
        std::vector<uint8_t> sample(2640);
        for (uint8_t &b : sample) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        std::copy(label.begin(), label.end(), sample.begin() + 44 * (s % 40 + 1));
        samples.push_back(sample);
    }
    dict_train_options options;
    options.size = 1320;
    std::vector<uint8_t> dictionary = dict_train(samples, &options);
    ASSERT_GE(dictionary.size(), label.size());
    ASSERT_LE(dictionary.size(), 1320u);
    std::vector<uint8_t> tail(dictionary.end() - static_cast<long>(label.size()), dictionary.end());
    EXPECT_EQ(tail, label);
}

}  // namespace
