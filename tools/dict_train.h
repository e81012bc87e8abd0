// Making and judging the LZ4 dictionary of the compressed OSD stream.
#pragma once

#include <cstdint>
#include <vector>

#include "common/character_map.h"

constexpr int LZ4_DICTIONARY_WINDOW = 65536;  // LZ4 uses only the last 64 KB

struct dict_train_options {
    int size = 65536;  // bytes of dictionary
    int segment = 132;  // bytes per picked fragment (three map columns)
    int dmer = 8;       // bytes of the repeats that are counted (LZ4 matches are 4 or more)
};

// Picks the fragments of the sample images that cover the most frequent
// repeats, each repeat counted once, and lays them out with the most useful
// at the end of the dictionary (LZ4 reaches near offsets most cheaply).
std::vector<uint8_t> dict_train(const std::vector<std::vector<uint8_t>> &samples, const dict_train_options *options);

// Compresses one map as the relay does: a copy of the stream state that the
// dictionary was loaded into, LZ4_compress_fast_continue with acceleration 1
// into LZ4_compressBound(2640) bytes. The dictionary may be empty.
struct dict_compressor;
dict_compressor *dict_compressor_create(const uint8_t *dictionary, int size);
void dict_compressor_free(dict_compressor *compressor);
// Block length, or 0 on failure.
int dict_compress_map(dict_compressor *compressor, const uint8_t image[CHARACTER_MAP_BYTES], uint8_t *out,
                      int capacity);
// Decodes as the goggles do (LZ4_decompress_safe_usingDict into 2640 bytes).
int dict_decompress_map(const uint8_t *block, int length, const uint8_t *dictionary, int size,
                        uint8_t image[CHARACTER_MAP_BYTES]);

struct dict_eval_figures {
    int frames = 0;
    int median_plain = 0, max_plain = 0;  // block bytes without a dictionary
    int median_dict = 0, max_dict = 0;    // with it
    bool all_decoded = true;              // every block decoded back to its map
};
// Figures over the images, with and without the dictionary.
dict_eval_figures dict_evaluate(const std::vector<std::vector<uint8_t>> &images, const uint8_t *dictionary, int size);
