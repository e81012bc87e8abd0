// SPDX-License-Identifier: GPL-3.0-or-later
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
    // dict_train_layouts only:
    int head = 8192;          // bytes of fragments (dict_train) before the layouts' frames
    int slots = 32;           // whole frames laid behind the head
    int iterations = 240000;  // steps of the search for the frames and their order
    int real_weight = 40;     // varnel-dict train --captures: a real map counts as this many generated ones in the head
    bool show_progress = false;  // a line on stderr at every tenth of the search
};

// Picks the fragments of the sample images that cover the most frequent
// repeats, each repeat counted once, and lays them out with the most useful
// at the end of the dictionary (LZ4 reaches near offsets most cheaply).
std::vector<uint8_t> dict_train(const std::vector<std::vector<uint8_t>> &samples, const dict_train_options *options);

// Whole frames of known layouts at the end of the dictionary, so that a frame
// of one of them matches column after column at the same place. candidates[L]
// are frames of layout L to choose from, judge[L] other frames of the same
// layout the choice is measured on. The frames, their order, their start
// offset modulo 3 (LZ4_loadDict indexes every third position) and single
// changing cells, taken from other moments, are searched for the smallest
// compressed judge frames, each layout's mean ratio to plain LZ4 weighed so
// that no layout is left behind. The judge is the LZ4 this is built with: a
// 32-bit build hashes 4 bytes, a 64-bit one 5, and each wants other frames.
// Before them go options->head bytes of dict_train(head_samples) for other
// layouts. Deterministic for one word size.
std::vector<uint8_t> dict_train_layouts(const std::vector<std::vector<uint8_t>> &head_samples,
                                        const std::vector<std::vector<std::vector<uint8_t>>> &candidates,
                                        const std::vector<std::vector<std::vector<uint8_t>>> &judge,
                                        const dict_train_options *options);

// The frame without its trailing empty columns (an SD screen fills only the
// first 30 of 60 columns): those match the frame's own zeros just as well.
std::vector<uint8_t> dict_trim_frame(const std::vector<uint8_t> &image);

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
// Median and largest of block sizes without (plain) and with the dictionary,
// one of each per frame, into f (frames and sizes; all_decoded untouched).
void dict_figures_of(const std::vector<int> &plain, const std::vector<int> &with, dict_eval_figures *f);
