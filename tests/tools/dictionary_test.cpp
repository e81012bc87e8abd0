// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped dictionary and the screens it was made from: frames compressed
// as the relay does decode to their maps, the dictionary makes them smaller
// (on real flight-controller screens it was not made from too), and the
// held-out screens are not among the training ones.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "common/msp.h"
#include "tools/dict/dict_captures.h"
#include "tools/dict/dict_train.h"
#include "sim/fc_layouts.h"
#include "tools/dict/screen_gen.h"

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

TEST(shipped_dictionary, simulator_layouts_at_other_moments_shrink_most) {
    // The pilot's default screens: the dictionary holds whole frames of these
    // layouts, so frames of other moments gain far more than a fifth. The file
    // is made by the air unit's 32-bit build, whose LZ4 hashes 4 bytes; a
    // 64-bit LZ4 hashes 5 and finds other, slightly longer, matches. Each
    // bound is what that word size reached, with about three points of room.
    std::vector<uint8_t> dictionary = shipped_dictionary();
    ASSERT_FALSE(dictionary.empty());
    const bool air_unit_word = sizeof(size_t) == 4;
    const struct {
        screen_kind kind;
        int percent_32, percent_64;  // largest median, with over without the dictionary
    } bounds[] = {{screen_kind::betaflight, 57, 55}, {screen_kind::inav, 69, 63}};
    std::vector<screen_sample> moments = screen_set_simulator_held_out();
    for (const auto &b : bounds) {
        dict_eval_figures f = dict_evaluate(images_of(moments, static_cast<int>(b.kind)), dictionary.data(),
                                            static_cast<int>(dictionary.size()));
        ASSERT_EQ(f.frames, 600);
        EXPECT_TRUE(f.all_decoded);
        EXPECT_LE(f.median_dict * 100, f.median_plain * (air_unit_word ? b.percent_32 : b.percent_64))
            << screen_kind_name(b.kind) << ": median " << f.median_dict << " of " << f.median_plain;
        EXPECT_LT(f.max_dict, f.max_plain) << screen_kind_name(b.kind);
    }
}

TEST(screen_sets, held_out_screens_are_not_training_screens) {
    // Training is the generated layouts and the simulator's training moments;
    // each held-out set must share no map with either.
    std::set<std::string> training;
    for (const auto &image : images_of(screen_set_training(6), -1))
        training.insert(std::string(image.begin(), image.end()));
    for (const auto &image : images_of(screen_set_simulator_training(), -1))
        training.insert(std::string(image.begin(), image.end()));
    const struct {
        const char *name;
        std::vector<screen_sample> set;
    } held_out_sets[] = {{"generated", screen_set_held_out(6)}, {"simulator", screen_set_simulator_held_out()}};
    for (const auto &held_out : held_out_sets) {
        int shared = 0, empty = 0;
        for (const auto &image : images_of(held_out.set, -1)) {
            shared += training.count(std::string(image.begin(), image.end())) != 0;
            empty += std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; });
        }
        EXPECT_EQ(shared, 0) << held_out.name;
        EXPECT_EQ(empty, 0) << held_out.name;
    }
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

namespace {

std::vector<uint8_t> simulator_image(fc_layout_style style, double seconds) {
    character_map map;
    fc_layout_fill_map(&map, style, seconds, 30, 16);
    std::vector<uint8_t> image(CHARACTER_MAP_BYTES);
    character_map_to_bytes(&map, image.data());
    return image;
}

// Two layouts of the simulator: frames to choose from and others to judge by.
struct two_layouts : ::testing::Test {
    std::vector<std::vector<std::vector<uint8_t>>> candidates{2}, judge{2};
    void SetUp() override {
        for (int layout = 0; layout < 2; ++layout) {
            auto style = static_cast<fc_layout_style>(layout);
            for (int i = 0; i < 6; ++i) candidates[layout].push_back(dict_trim_frame(simulator_image(style, i * 31.0)));
            for (int i = 0; i < 4; ++i) judge[layout].push_back(simulator_image(style, 7.45 + i * 40.0));
        }
    }
    dict_train_options options() const {
        dict_train_options o;
        o.head = 0;
        o.slots = 6;
        o.iterations = 150;
        return o;
    }
    // The dictionary ends with a frame of one layout whose every cell is as one
    // of that layout's candidates has it (the search may take single changing
    // cells from other moments, nothing else).
    bool ends_with_a_candidate(const std::vector<uint8_t> &dictionary) const {
        for (const auto &frames : candidates)
            for (const auto &frame : frames) {
                if (frame.empty() || frame.size() > dictionary.size()) continue;
                const uint8_t *tail = dictionary.data() + dictionary.size() - frame.size();
                bool composite = true;
                for (size_t cell = 0; composite && cell * 2 + 1 < frame.size(); ++cell) {
                    composite = false;
                    for (const auto &other : frames)
                        composite = composite || (other.size() == frame.size() && other[cell * 2] == tail[cell * 2] &&
                                                  other[cell * 2 + 1] == tail[cell * 2 + 1]);
                }
                if (composite) return true;
            }
        return false;
    }
};

TEST_F(two_layouts, whole_frames_end_the_dictionary_and_every_layout_gains) {
    dict_train_options o = options();
    std::vector<uint8_t> dictionary = dict_train_layouts({}, candidates, judge, &o);
    ASSERT_FALSE(dictionary.empty());
    EXPECT_TRUE(ends_with_a_candidate(dictionary));
    for (int layout = 0; layout < 2; ++layout) {
        dict_eval_figures f = dict_evaluate(judge[layout], dictionary.data(), static_cast<int>(dictionary.size()));
        EXPECT_TRUE(f.all_decoded);
        // Other moments of the very layout: most of each frame is found whole.
        EXPECT_LE(f.median_dict * 100, f.median_plain * 75) << "layout " << layout;
    }
    // The shipped file must be remade bit for bit by its command.
    EXPECT_EQ(dict_train_layouts({}, candidates, judge, &o), dictionary);
}

TEST_F(two_layouts, the_search_never_ends_worse_than_it_starts) {
    dict_train_options start = options();
    start.iterations = 0;
    dict_train_options searched = options();
    // What the search lowers: each layout's judged bytes over its plain
    // bytes, to the fourth power, summed.
    auto judged_score = [this](const std::vector<uint8_t> &dictionary) {
        dict_compressor *with = dict_compressor_create(dictionary.data(), static_cast<int>(dictionary.size()));
        dict_compressor *plain = dict_compressor_create(nullptr, 0);
        uint8_t block[3000];
        double score = 0;
        for (const auto &frames : judge) {
            double packed = 0, unpacked = 0;
            for (const auto &image : frames) {
                packed += dict_compress_map(with, image.data(), block, sizeof block);
                unpacked += dict_compress_map(plain, image.data(), block, sizeof block);
            }
            double r = packed / unpacked;
            score += r * r * r * r;
        }
        dict_compressor_free(with);
        dict_compressor_free(plain);
        return score;
    };
    EXPECT_LE(judged_score(dict_train_layouts({}, candidates, judge, &searched)),
              judged_score(dict_train_layouts({}, candidates, judge, &start)));
}

TEST_F(two_layouts, size_limits_cut_the_head_not_the_tail) {
    // A fragment head that does not fit is cut from its start; the frames
    // behind it, which matter most, stay whole.
    std::vector<std::vector<uint8_t>> head_samples;
    for (int i = 0; i < 8; ++i) head_samples.push_back(simulator_image(fc_layout_style::inav, 500 + i * 3.0));
    const struct {
        int size, head, slots;
        bool frames;  // a candidate frame ends the dictionary
    } cases[] = {
        {65536, 2640, 6, true},
        {4000, 2640, 6, true},   // more frames than room
        {65536, 2640, 0, false},  // no frames asked for: the head alone
        {1000, 2640, 0, false},
    };
    for (const auto &c : cases) {
        dict_train_options o = options();
        o.size = c.size;
        o.head = c.head;
        o.slots = c.slots;
        std::vector<uint8_t> dictionary = dict_train_layouts(head_samples, candidates, judge, &o);
        SCOPED_TRACE(testing::Message() << "size " << c.size << " slots " << c.slots);
        ASSERT_FALSE(dictionary.empty());
        EXPECT_LE(dictionary.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(ends_with_a_candidate(dictionary), c.frames);
    }
}

TEST(dict_trim_frame, drops_only_whole_empty_columns_at_the_end) {
    const struct {
        int column, row;  // the one non-empty cell, or -1
        size_t kept;
    } cases[] = {{-1, 0, 0}, {0, 0, 44}, {0, 21, 44}, {29, 15, 1320}, {30, 0, 1364}, {59, 21, 2640}};
    for (const auto &c : cases) {
        character_map map{};
        if (c.column >= 0) map.cells[character_map_index(c.column, c.row)] = 0x141;
        std::vector<uint8_t> image(CHARACTER_MAP_BYTES);
        character_map_to_bytes(&map, image.data());
        std::vector<uint8_t> trimmed = dict_trim_frame(image);
        EXPECT_EQ(trimmed.size(), c.kept) << c.column << "," << c.row;
        EXPECT_TRUE(std::equal(trimmed.begin(), trimmed.end(), image.begin()));
    }
}

}  // namespace

namespace {

// MSP v1 frames of a DisplayPort stream as a flight controller writes them.
struct dp_stream {
    std::vector<uint8_t> bytes;
    void frame(std::vector<uint8_t> payload, uint8_t cmd = MSP_DISPLAYPORT, uint32_t direction = MSP_DIRECTION_REPLY) {
        uint8_t out[MSP_MAX_FRAME];
        construct_msp_command(out, cmd, payload.data(), static_cast<uint8_t>(payload.size()), direction);
        bytes.insert(bytes.end(), out, out + payload.size() + MSP_FRAME_OVERHEAD);
    }
    void write(uint8_t row, uint8_t column, uint8_t attribute, const char *text) {
        std::vector<uint8_t> p{MSP_DP_WRITE_STRING, row, column, attribute};
        p.insert(p.end(), text, text + strlen(text));
        frame(p);
    }
    void raw(std::initializer_list<uint8_t> b) {
        for (uint8_t x : b) bytes.push_back(x);
    }
};

uint16_t cell(const std::vector<uint8_t> &image, int column, int row) {
    const size_t at = static_cast<size_t>(character_map_index(column, row)) * 2;
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

TEST(dict_captures, the_relay_commits_a_map_at_every_draw_and_skips_what_it_does_not_read) {
    dp_stream s;
    s.raw({'x', 0x00, '$', 'X', '>', 0x00, 0x10, 0x20, 0x01, 0x00, 0x07, 0x55});  // noise, an MSP v2 frame
    s.frame({MSP_DP_OPTIONS, 0, MSP_DP_RESOLUTION_HD});
    s.frame({MSP_DP_CLEAR_SCREEN});
    s.write(1, 2, 0, "AB");
    s.write(3, 4, 1, "C");  // page 1
    s.frame({MSP_DP_DRAW_SCREEN});
    s.frame({MSP_DP_WRITE_STRING, 9, 9, 0, 'R'}, MSP_DISPLAYPORT, MSP_DIRECTION_REQUEST);  // not from the FC
    s.write(0, 0, 0, "Z");  // no clear: drawn over the last screen
    s.frame({MSP_DP_DRAW_SCREEN});
    s.write(7, 7, 0, "X");
    s.bytes.back() ^= 0xFF;  // checksum broken: dropped
    s.frame({MSP_DP_DRAW_SCREEN});
    s.write(5, 5, 0, "Q");  // never drawn
    const std::vector<std::vector<uint8_t>> maps = capture_committed_maps(s.bytes);
    ASSERT_EQ(maps.size(), 3u);
    const struct {
        int column, row;
        uint16_t first, second;  // in the first map, in the second and third
    } cells[] = {{2, 1, 'A', 'A'}, {3, 1, 'B', 'B'}, {4, 3, 0x143, 0x143}, {0, 0, 0, 'Z'},
                 {9, 9, 0, 0},     {7, 7, 0, 0},     {5, 5, 0, 0}};
    for (const auto &c : cells) {
        EXPECT_EQ(cell(maps[0], c.column, c.row), c.first) << c.column << "," << c.row;
        EXPECT_EQ(cell(maps[1], c.column, c.row), c.second) << c.column << "," << c.row;
    }
    EXPECT_EQ(maps[2], maps[1]);

    // The relay's own frames of the same draws decode to these maps, with a
    // dictionary and without.
    std::vector<uint8_t> dictionary = maps[0];
    for (int size : {0, static_cast<int>(dictionary.size())}) {
        const std::vector<std::vector<uint8_t>> blocks = capture_relay_blocks(s.bytes, dictionary.data(), size);
        ASSERT_EQ(blocks.size(), maps.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            uint8_t back[CHARACTER_MAP_BYTES];
            ASSERT_EQ(dict_decompress_map(blocks[i].data(), static_cast<int>(blocks[i].size()), dictionary.data(), size,
                                          back),
                      CHARACTER_MAP_BYTES);
            EXPECT_EQ(memcmp(back, maps[i].data(), CHARACTER_MAP_BYTES), 0) << "draw " << i << " size " << size;
        }
    }
}

TEST(dict_captures, the_second_half_judges_less_the_maps_trained_on) {
    const struct {
        const char *draws;  // one letter per draw, a letter per different map
        std::vector<int> training, held_out;
    } cases[] = {
        {"", {}, {}},
        {"A", {}, {0}},
        {"ABCD", {0, 1}, {2, 3}},
        {"ABAB", {0, 1}, {}},  // a blinking element: nothing new
        {"AABAB", {0, 1}, {2, 4}},
    };
    for (const auto &c : cases) {
        std::vector<std::vector<uint8_t>> maps;
        for (const char *d = c.draws; *d != '\0'; ++d) maps.push_back(std::vector<uint8_t>(CHARACTER_MAP_BYTES, *d));
        const capture_split split = capture_split_draws(maps);
        EXPECT_EQ(split.training, c.training) << c.draws;
        EXPECT_EQ(split.held_out, c.held_out) << c.draws;
    }
}

TEST(shipped_dictionary, real_screens_it_was_not_made_from_shrink_to_85_percent) {
    // Real Betaflight and INAV DisplayPort streams, replayed through the
    // relay: the dictionary was made from the first half of each; here the
    // relay's frames of the rest, less the maps of the first half, judge it.
    std::vector<uint8_t> dictionary = shipped_dictionary();
    ASSERT_FALSE(dictionary.empty());
    const int size = static_cast<int>(dictionary.size());
    std::vector<std::string> paths;
    std::string error;
    ASSERT_TRUE(capture_files(VARNEL_CAPTURES_DIR, &paths, &error)) << error;
    std::vector<int> all_plain, all_with;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(capture_read(path, &stream, &error)) << error;
        std::vector<int> p, w;
        EXPECT_TRUE(capture_held_out_sizes(stream, dictionary.data(), size, &p, &w)) << "a frame does not decode";
        ASSERT_FALSE(p.empty()) << "no held-out draws";
        dict_eval_figures f;
        dict_figures_of(p, w, &f);
        EXPECT_LT(f.median_dict, f.median_plain);
        all_plain.insert(all_plain.end(), p.begin(), p.end());
        all_with.insert(all_with.end(), w.begin(), w.end());
    }
    dict_eval_figures f;
    dict_figures_of(all_plain, all_with, &f);
    // The goal, on either word size (the air unit's reaches about 28 %, a
    // 64-bit one about 31 %).
    EXPECT_LE(f.median_dict * 100, f.median_plain * 85)
        << "median " << f.median_dict << " of " << f.median_plain << " over " << f.frames << " frames";
}

}  // namespace
