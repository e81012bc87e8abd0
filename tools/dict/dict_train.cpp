// SPDX-License-Identifier: GPL-3.0-or-later
// Dictionary training in the manner of the "cover" method: count every short
// repeat (d-mer) of the samples, then in each stretch of the samples take the
// fragment whose not yet covered repeats count most.
#include "tools/dict/dict_train.h"

#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"

namespace {

// Three tables of 2^22 four-byte entries are indexed by this hash, 16 MB each. Different repeats
// with the same hash share one count, which can shift the choice of a fragment but cannot make the
// dictionary invalid, since LZ4 takes any bytes as a dictionary.
constexpr int HASH_BITS = 22;

// The top bits of the product are kept because carries move upward: they depend on all bits of v,
// while the low ones depend only on the low bits of v.
uint32_t dmer_hash(const uint8_t *p, int d) {
    uint64_t v = 0;
    for (int i = 0; i < d; ++i) v = v << 8 | p[i];
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}

// start is an offset into the joined samples, and score is what the window was worth when it was
// picked, before its repeats were marked as covered.
struct fragment {
    size_t start;
    uint64_t score;
};

}  // namespace

// Joins the samples end to end, counts their repeats, cuts the joined bytes into one stretch per
// wanted fragment and takes the best window of each. Nothing is random, so the same samples and
// options give the same bytes.
std::vector<uint8_t> dict_train(const std::vector<std::vector<uint8_t>> &samples, const dict_train_options *o) {
    // LZ4 makes no match shorter than 4 bytes, so shorter repeats would promise savings it cannot
    // make. A fragment is at least one repeat long, otherwise no window could score.
    const int d = std::max(4, o->dmer);
    const int k = std::max(d, o->segment);
    std::vector<uint8_t> all;
    std::vector<size_t> sample_end;
    for (const auto &s : samples) {
        all.insert(all.end(), s.begin(), s.end());
        sample_end.push_back(all.size());
    }
    std::vector<uint8_t> dictionary;
    if (all.size() < static_cast<size_t>(k) || o->size <= 0) return dictionary;

    // Frequency of each repeat: counted in how many samples it appears, so
    // that a run repeated within one map does not outweigh the others.
    std::vector<uint32_t> frequency(size_t(1) << HASH_BITS, 0);
    // Index of the sample that last counted each hash, UINT32_MAX for none, so one table serves
    // all samples without being cleared between them.
    std::vector<uint32_t> last_seen(size_t(1) << HASH_BITS, UINT32_MAX);
    size_t begin = 0;
    for (size_t s = 0; s < sample_end.size(); ++s) {
        // Bytes that are neighbours only because two samples were joined are not counted. A sample
        // shorter than d adds nothing.
        for (size_t i = begin; i + d <= sample_end[s]; ++i) {
            uint32_t h = dmer_hash(&all[i], d);
            if (last_seen[h] != s) {
                last_seen[h] = static_cast<uint32_t>(s);
                ++frequency[h];
            }
        }
        begin = sample_end[s];
    }

    const size_t wanted = std::min<size_t>(static_cast<size_t>(o->size), LZ4_DICTIONARY_WINDOW);
    // One fragment per stretch: the defaults give 65536 / 132 = 496 stretches, and up to 65472
    // bytes of fragments.
    const size_t epochs = std::max<size_t>(1, wanted / static_cast<size_t>(k));
    const size_t epoch_size = all.size() / epochs;
    std::vector<fragment> picked;
    std::vector<uint32_t> seen_in_window(size_t(1) << HASH_BITS, 0);
    for (size_t e = 0; e < epochs; ++e) {
        size_t from = e * epoch_size, to = std::min(all.size(), from + epoch_size);
        // All stretches are equally long, so too little input leaves the dictionary empty. With
        // the defaults 24 maps give 63360 / 496 = 127 bytes per stretch, less than 132, while 25
        // maps give 133.
        if (to < from + static_cast<size_t>(k)) continue;
        // The best window of k bytes in this stretch, each repeat counted once.
        fragment best{from, 0};
        // Moves by two bytes, the size of a map cell, so the windows of a stretch keep the same
        // position relative to the cells.
        for (size_t start = from; start + k <= to; start += 2) {
            uint64_t score = 0;
            // A different stamp for each window saves clearing the table every time. The 1 is
            // added because the table starts at 0, which the window at offset 0 would otherwise
            // take as already seen.
            const uint32_t stamp = static_cast<uint32_t>(start + 1);
            for (int i = 0; i + d <= k; ++i) {
                uint32_t h = dmer_hash(&all[start + i], d);
                if (seen_in_window[h] == stamp) continue;
                seen_in_window[h] = stamp;
                score += frequency[h];
            }
            // Strictly greater, so the earliest of equally good windows wins.
            if (score > best.score) best = {start, score};
        }
        // Each repeat in this stretch was already covered by earlier fragments, so the stretch
        // adds nothing and the dictionary comes out shorter.
        if (best.score == 0) continue;
        picked.push_back(best);
        for (int i = 0; i + d <= k; ++i) frequency[dmer_hash(&all[best.start + i], d)] = 0;  // covered now
    }
    // Most useful last: nearest to the data being compressed.
    std::stable_sort(picked.begin(), picked.end(),
                     [](const fragment &a, const fragment &b) { return a.score < b.score; });
    for (const fragment &f : picked) dictionary.insert(dictionary.end(), &all[f.start], &all[f.start] + k);
    // Only needed when wanted is smaller than one fragment: size 16 with 132-byte fragments keeps
    // the last 16 bytes of the single fragment.
    if (dictionary.size() > wanted) dictionary.erase(dictionary.begin(), dictionary.end() - static_cast<long>(wanted));
    return dictionary;
}

namespace {

// One whole frame behind the head. layout and frame index the candidates; a single-cell move
// changes bytes but not frame, so bytes can differ from the candidate they name.
struct frame_slot {
    int layout;
    int frame;
    int alignment;  // start offset modulo 3
    // Cells taken from other moments of the layout: which value a changing
    // cell holds decides where LZ4 picks up again after it.
    std::vector<uint8_t> bytes;
};

// State of one dict_train_layouts call. candidates and judge point to the caller's vectors, while
// loaded is created and freed by that call. scratch is a member because the compressor writes to
// the state it uses, and block only receives output whose length is counted.
struct layout_search {
    const std::vector<std::vector<std::vector<uint8_t>>> *candidates;
    const std::vector<std::vector<std::vector<uint8_t>>> *judge;
    std::vector<uint8_t> head;
    std::vector<double> plain;  // judge bytes of each layout without a dictionary
    std::vector<std::vector<int>> changing;  // per layout: cells that differ between its frames
    size_t wanted;
    LZ4_stream_t *loaded;
    LZ4_stream_t scratch;
    std::vector<char> block;
};

// The state must not be 0, because xorshift never leaves 0.
uint32_t next_random(uint32_t *state) {  // xorshift32: the same sequence everywhere
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

// Puts the head first and the slots after it in order, with up to two zero bytes before a slot to
// reach its alignment. After a head of 8192 bytes (remainder 2) a slot of alignment 0 needs one.
// What is too long is cut at the front, so the head goes first and the last slots stay whole; the
// score is measured on the bytes after the cut.
std::vector<uint8_t> lay_out(const layout_search *s, const std::vector<frame_slot> &slots) {
    std::vector<uint8_t> d = s->head;
    for (const frame_slot &slot : slots) {
        while (d.size() % 3 != static_cast<size_t>(slot.alignment)) d.push_back(0);
        d.insert(d.end(), slot.bytes.begin(), slot.bytes.end());
    }
    if (d.size() > s->wanted) d.erase(d.begin(), d.end() - static_cast<long>(s->wanted));
    return d;
}

// Compressed bytes of the judge frames of a layout against the dictionary
// that s->loaded holds.
double judged_bytes(layout_search *s, size_t layout) {
    double total = 0;
    for (const std::vector<uint8_t> &image : (*s->judge)[layout]) {
        // A fresh copy for each frame, otherwise a frame would match the one compressed before it
        // and look cheaper than it is.
        memcpy(&s->scratch, s->loaded, sizeof s->scratch);
        total += LZ4_compress_fast_continue(&s->scratch, reinterpret_cast<const char *>(image.data()), s->block.data(),
                                            static_cast<int>(image.size()), static_cast<int>(s->block.size()), 1);
    }
    return total;
}

// Sum over the layouts of (compressed / plain)^4: lower is better, and the
// worst layout weighs most.
double layout_score(layout_search *s, const std::vector<uint8_t> &dictionary) {
    // LZ4 keeps a pointer to the dictionary and not a copy, so it must outlive the judging below.
    // The caller's temporary does, as it lives until the full expression ends.
    LZ4_loadDict(s->loaded, reinterpret_cast<const char *>(dictionary.data()), static_cast<int>(dictionary.size()));
    double score = 0;
    for (size_t l = 0; l < s->judge->size(); ++l) {
        // A layout without judge frames has a plain size of 0 and would divide by zero.
        if (s->plain[l] <= 0) continue;
        double r = judged_bytes(s, l) / s->plain[l];
        // Ratios of 0.8 and 0.5 add 0.4096 and 0.0625, so bringing the first down to 0.7 (0.2401)
        // gains more than anything the second could still give.
        score += (r * r) * (r * r);
    }
    return score;
}

}  // namespace

std::vector<uint8_t> dict_train_layouts(const std::vector<std::vector<uint8_t>> &head_samples,
                                        const std::vector<std::vector<std::vector<uint8_t>>> &candidates,
                                        const std::vector<std::vector<std::vector<uint8_t>>> &judge,
                                        const dict_train_options *o) {
    layout_search s{};
    s.candidates = &candidates;
    s.judge = &judge;
    s.wanted = std::min<size_t>(static_cast<size_t>(std::max(0, o->size)), LZ4_DICTIONARY_WINDOW);
    if (o->head > 0 && !head_samples.empty()) {
        dict_train_options head_options = *o;
        head_options.size = std::min(o->head, static_cast<int>(s.wanted));
        s.head = dict_train(head_samples, &head_options);
    }
    std::vector<int> layouts;  // those with frames to choose from
    // The original index is kept and not renumbered, because judge, plain and changing are indexed
    // by the same layout number.
    for (size_t l = 0; l < candidates.size(); ++l) {
        bool usable = false;
        for (const auto &frame : candidates[l]) usable = usable || !frame.empty();
        if (usable) layouts.push_back(static_cast<int>(l));
    }
    // With nothing to search, the fragments alone are the dictionary.
    if (layouts.empty() || o->slots <= 0 || s.wanted == 0) {
        std::vector<uint8_t> d = s.head;
        if (d.size() > s.wanted) d.erase(d.begin(), d.end() - static_cast<long>(s.wanted));
        return d;
    }
    s.loaded = LZ4_createStream();
    if (s.loaded == nullptr) return {};
    s.block.resize(static_cast<size_t>(LZ4_compressBound(LZ4_DICTIONARY_WINDOW)));
    LZ4_resetStream_fast(s.loaded);
    s.plain.assign(judge.size(), 0);
    // Has to run before the first layout_score, while the stream still holds no dictionary: these
    // sizes are the divisor of each ratio.
    for (size_t l = 0; l < judge.size(); ++l) s.plain[l] = judged_bytes(&s, l);

    // A fixed seed, and the order of the draws below is part of the result: adding or moving one
    // gives another dictionary.
    uint32_t state = 12345;
    auto random_below = [&state](size_t n) { return static_cast<int>(next_random(&state) % static_cast<uint32_t>(n)); };
    auto frame_count = [&candidates](int layout) { return candidates[static_cast<size_t>(layout)].size(); };
    // Start: the layouts in turn, spread over the three alignments.
    std::vector<frame_slot> slots;
    const int n = static_cast<int>(layouts.size());
    auto frame_of = [&candidates](int layout, int frame) -> const std::vector<uint8_t> & {
        return candidates[static_cast<size_t>(layout)][static_cast<size_t>(frame)];
    };
    for (int k = 0; k < o->slots; ++k) {
        int layout = layouts[static_cast<size_t>(k % n)];
        int frame = random_below(frame_count(layout));
        // The alignment changes after each full round of layouts: with 4 layouts, slots 0-3 get 0,
        // slots 4-7 get 1, slots 8-11 get 2 and slot 12 starts again at 0.
        slots.push_back({layout, frame, k / n % 3, frame_of(layout, frame)});
    }
    s.changing.assign(candidates.size(), {});
    for (int layout : layouts) {
        const auto &frames = candidates[static_cast<size_t>(layout)];
        size_t cells = 0;
        for (const auto &frame : frames) cells = std::max(cells, frame.size() / 2);
        for (size_t cell = 0; cell < cells; ++cell) {
            // Frames are trimmed to different lengths, so a cell beyond the end reads as 0, the
            // value that was trimmed away.
            auto value = [&](const std::vector<uint8_t> &f) {
                return cell * 2 + 1 < f.size() ? get_le16(&f[cell * 2]) : 0;
            };
            for (const auto &frame : frames)
                if (value(frame) != value(frames[0])) {
                    s.changing[static_cast<size_t>(layout)].push_back(static_cast<int>(cell));
                    break;
                }
        }
    }
    double best = layout_score(&s, lay_out(&s, slots));
    // Hill climbing: each step changes one thing in a copy of the slots and keeps it only if the
    // score falls. The score never gets worse, and a change in a slot that was cut off at the
    // front is dropped because it scores the same.
    for (int step = 0; step < o->iterations; ++step) {
        std::vector<frame_slot> trial = slots;
        int move = random_below(4);
        bool changed = true;
        frame_slot &slot = trial[static_cast<size_t>(random_below(trial.size()))];
        if (move == 0) {
            slot.frame = random_below(frame_count(slot.layout));  // another moment of the same layout
            slot.bytes = frame_of(slot.layout, slot.frame);
        } else if (move == 1) {
            std::swap(slot, trial[static_cast<size_t>(random_below(trial.size()))]);  // another order
        } else if (move == 2) {
            slot.layout = layouts[static_cast<size_t>(random_below(layouts.size()))];  // another layout, place
            // The new layout may have fewer frames, so the index is wrapped: frame 7 becomes 1
            // when there are 3.
            slot.frame %= static_cast<int>(frame_count(slot.layout));
            slot.alignment = random_below(3);
            slot.bytes = frame_of(slot.layout, slot.frame);
        } else {
            // One changing cell as another moment has it.
            changed = false;
            const std::vector<int> &cells = s.changing[static_cast<size_t>(slot.layout)];
            if (!cells.empty()) {
                size_t cell = static_cast<size_t>(cells[static_cast<size_t>(random_below(cells.size()))]);
                const std::vector<uint8_t> &other = frame_of(slot.layout, random_below(frame_count(slot.layout)));
                // Both frames must reach this cell, and its value must differ, otherwise the step
                // changes nothing.
                if (cell * 2 + 1 < slot.bytes.size() && cell * 2 + 1 < other.size() &&
                    (slot.bytes[cell * 2] != other[cell * 2] || slot.bytes[cell * 2 + 1] != other[cell * 2 + 1])) {
                    slot.bytes[cell * 2] = other[cell * 2];
                    slot.bytes[cell * 2 + 1] = other[cell * 2 + 1];
                    changed = true;
                }
            }
        }
        // An unchanged trial takes the current best, which skips the costly compression and then
        // fails the comparison below.
        double score = changed ? layout_score(&s, lay_out(&s, trial)) : best;
        if (score < best) {
            best = score;
            slots = trial;
        }
        // Fewer than 10 iterations would make the divisor 0.
        if (o->show_progress && o->iterations >= 10 && (step + 1) % (o->iterations / 10) == 0)
            fprintf(stderr, "search: %d%% (%d of %d steps), score %.4f\n", (step + 1) * 100 / o->iterations, step + 1,
                    o->iterations, best);
    }
    LZ4_freeStream(s.loaded);
    return lay_out(&s, slots);
}

// Cuts after the last nonzero byte, rounded up to a whole column of 44 bytes: 1001 bytes in use
// become 23 columns, 1012 bytes. An all-zero image gives an empty frame.
std::vector<uint8_t> dict_trim_frame(const std::vector<uint8_t> &image) {
    constexpr size_t column = CHARACTER_MAP_ROWS * 2;
    size_t end = image.size();
    while (end > 0 && image[end - 1] == 0) --end;
    end = std::min(image.size(), (end + column - 1) / column * column);
    return std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(end));
}

struct dict_compressor {
    LZ4_stream_t *loaded;
    LZ4_stream_t scratch;
};

// LZ4 refers to the dictionary bytes without copying them, so the caller keeps them alive and
// unchanged until dict_compressor_free. Returns null when the stream cannot be allocated.
dict_compressor *dict_compressor_create(const uint8_t *dictionary, int size) {
    auto *c = new dict_compressor{};
    c->loaded = LZ4_createStream();
    if (c->loaded == nullptr) {
        delete c;
        return nullptr;
    }
    LZ4_loadDict(c->loaded, reinterpret_cast<const char *>(dictionary), size);
    return c;
}

void dict_compressor_free(dict_compressor *c) {
    if (c == nullptr) return;
    LZ4_freeStream(c->loaded);
    delete c;
}

int dict_compress_map(dict_compressor *c, const uint8_t image[CHARACTER_MAP_BYTES], uint8_t *out, int capacity) {
    // Every frame against the dictionary alone: the loaded state never advances.
    memcpy(&c->scratch, c->loaded, sizeof c->scratch);
    return LZ4_compress_fast_continue(&c->scratch, reinterpret_cast<const char *>(image), reinterpret_cast<char *>(out),
                                      CHARACTER_MAP_BYTES, capacity, 1);
}

int dict_decompress_map(const uint8_t *block, int length, const uint8_t *dictionary, int size,
                        uint8_t image[CHARACTER_MAP_BYTES]) {
    // Returns the decoded length, negative for a malformed block, so callers compare it with
    // CHARACTER_MAP_BYTES.
    return LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(block), reinterpret_cast<char *>(image), length,
                                         CHARACTER_MAP_BYTES, reinterpret_cast<const char *>(dictionary), size);
}

dict_eval_figures dict_evaluate(const std::vector<std::vector<uint8_t>> &images, const uint8_t *dictionary, int size) {
    dict_eval_figures f;
    dict_compressor *plain = dict_compressor_create(nullptr, 0);
    dict_compressor *with = dict_compressor_create(dictionary, size);
    if (plain == nullptr || with == nullptr) {
        dict_compressor_free(plain);
        dict_compressor_free(with);
        f.all_decoded = false;
        return f;
    }
    const int capacity = LZ4_compressBound(CHARACTER_MAP_BYTES);
    std::vector<uint8_t> block(static_cast<size_t>(capacity));
    uint8_t back[CHARACTER_MAP_BYTES];
    std::vector<int> plain_sizes, dict_sizes;
    for (const auto &image : images) {
        // Images of another size are left out of both lists, which keeps the sizes paired and the
        // frame count equal to the maps compressed.
        if (image.size() != CHARACTER_MAP_BYTES) continue;
        int n = dict_compress_map(plain, image.data(), block.data(), capacity);
        plain_sizes.push_back(n);
        if (n <= 0 || dict_decompress_map(block.data(), n, nullptr, 0, back) != CHARACTER_MAP_BYTES ||
            memcmp(back, image.data(), CHARACTER_MAP_BYTES) != 0)
            f.all_decoded = false;
        n = dict_compress_map(with, image.data(), block.data(), capacity);
        dict_sizes.push_back(n);
        if (n <= 0 || dict_decompress_map(block.data(), n, dictionary, size, back) != CHARACTER_MAP_BYTES ||
            memcmp(back, image.data(), CHARACTER_MAP_BYTES) != 0)
            f.all_decoded = false;
    }
    dict_compressor_free(plain);
    dict_compressor_free(with);
    dict_figures_of(plain_sizes, dict_sizes, &f);
    return f;
}

void dict_figures_of(const std::vector<int> &plain, const std::vector<int> &with, dict_eval_figures *f) {
    f->frames = static_cast<int>(plain.size());
    // With no sizes, or lists of different lengths, only frames is set.
    if (plain.empty() || with.size() != plain.size()) return;
    // Sorts a copy, so the caller's order stays. An even count takes the upper middle: 100, 120,
    // 140, 200 gives 140.
    auto median = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    f->median_plain = median(plain);
    f->median_dict = median(with);
    f->max_plain = *std::max_element(plain.begin(), plain.end());
    f->max_dict = *std::max_element(with.begin(), with.end());
}
