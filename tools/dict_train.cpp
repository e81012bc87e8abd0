// Dictionary training in the manner of the "cover" method: count every short
// repeat (d-mer) of the samples, then in each stretch of the samples take the
// fragment whose not yet covered repeats count most.
#include "dict_train.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace {

// Builds a dictionary from sample images and measures what a dictionary saves. dict_train joins
// the samples, counts hashed repeats, picks the best fragment of each stretch and puts the highest
// scores at the end. dict_evaluate compresses images through two dict_compressor objects, one
// without a dictionary, and decodes each block again to compare it with its image. The hash width
// sets the size of the counting tables: 2^22 entries of 4 bytes, 16 MiB each.
constexpr int HASH_BITS = 22;

// Packs the bytes into one number and keeps the top 22 bits of the product, which depend on the
// lower bits too. Different repeats can share a slot and are then counted as one.
uint32_t dmer_hash(const uint8_t *p, int d) {
    uint64_t v = 0;
    for (int i = 0; i < d; ++i) v = v << 8 | p[i];
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}

struct fragment {
    size_t start;
    uint64_t score;
};

}  // namespace

std::vector<uint8_t> dict_train(const std::vector<std::vector<uint8_t>> &samples, const dict_train_options *o) {
    // LZ4 has no match shorter than 4 bytes, so counting shorter repeats would be pointless. A
    // fragment must hold at least one repeat, hence k >= d.
    const int d = std::max(4, o->dmer);
    const int k = std::max(d, o->segment);
    std::vector<uint8_t> all;
    std::vector<size_t> sample_end;
    for (const auto &s : samples) {
        all.insert(all.end(), s.begin(), s.end());
        sample_end.push_back(all.size());
    }
    std::vector<uint8_t> dictionary;
    // Less data than one fragment, or no room asked for, gives an empty dictionary, which the
    // caller has to check for.
    if (all.size() < static_cast<size_t>(k) || o->size <= 0) return dictionary;

    // Frequency of each repeat: counted in how many samples it appears, so
    // that a run repeated within one map does not outweigh the others.
    std::vector<uint32_t> frequency(size_t(1) << HASH_BITS, 0);
    // Holds the last sample that had each repeat. It starts at UINT32_MAX because 0 is a real
    // sample number.
    std::vector<uint32_t> last_seen(size_t(1) << HASH_BITS, UINT32_MAX);
    size_t begin = 0;
    for (size_t s = 0; s < sample_end.size(); ++s) {
        // Stops at the sample's own end, so no repeat is counted across the seam between two
        // samples.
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
    // One fragment comes from each stretch: 65536 bytes at 132 per fragment make 496 stretches.
    // Spreading the picks keeps one part of the samples from filling the dictionary.
    const size_t epochs = std::max<size_t>(1, wanted / static_cast<size_t>(k));
    const size_t epoch_size = all.size() / epochs;
    std::vector<fragment> picked;
    std::vector<uint32_t> seen_in_window(size_t(1) << HASH_BITS, 0);
    for (size_t e = 0; e < epochs; ++e) {
        size_t from = e * epoch_size, to = std::min(all.size(), from + epoch_size);
        if (to < from + static_cast<size_t>(k)) continue;
        // The best window of k bytes in this stretch, each repeat counted once.
        fragment best{from, 0};
        // Moves by two bytes, the size of a cell.
        for (size_t start = from; start + k <= to; start += 2) {
            uint64_t score = 0;
            // The stamp differs for each window and is never the table's initial 0, so the table
            // needs no clearing between windows.
            const uint32_t stamp = static_cast<uint32_t>(start + 1);
            for (int i = 0; i + d <= k; ++i) {
                uint32_t h = dmer_hash(&all[start + i], d);
                if (seen_in_window[h] == stamp) continue;
                seen_in_window[h] = stamp;
                score += frequency[h];
            }
            if (score > best.score) best = {start, score};
        }
        // Happens when the repeats here are all covered by earlier picks; the dictionary then
        // comes out shorter.
        if (best.score == 0) continue;
        picked.push_back(best);
        // Later stretches get nothing for these repeats, which steers them to content not yet in
        // the dictionary.
        for (int i = 0; i + d <= k; ++i) frequency[dmer_hash(&all[best.start + i], d)] = 0;  // covered now
    }
    // Most useful last: nearest to the data being compressed.
    std::stable_sort(picked.begin(), picked.end(),
                     [](const fragment &a, const fragment &b) { return a.score < b.score; });
    for (const fragment &f : picked) dictionary.insert(dictionary.end(), &all[f.start], &all[f.start] + k);
    // Needed when wanted is below one fragment: size 16 with 132-byte fragments still picks one,
    // and its last 16 bytes are kept.
    if (dictionary.size() > wanted) dictionary.erase(dictionary.begin(), dictionary.end() - static_cast<long>(wanted));
    return dictionary;
}

// loaded is owned and holds the state after the dictionary; scratch is overwritten for each map,
// so one object must not serve two threads at once.
struct dict_compressor {
    LZ4_stream_t *loaded;
    LZ4_stream_t scratch;
};

dict_compressor *dict_compressor_create(const uint8_t *dictionary, int size) {
    auto *c = new dict_compressor{};
    c->loaded = LZ4_createStream();
    if (c->loaded == nullptr) {
        delete c;
        return nullptr;
    }
    // LZ4 refers to the dictionary's bytes instead of copying them, so they must stay in place as
    // long as the compressor is used.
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
    // Returns the block's length, or 0 when it does not fit capacity.
    return LZ4_compress_fast_continue(&c->scratch, reinterpret_cast<const char *>(image), reinterpret_cast<char *>(out),
                                      CHARACTER_MAP_BYTES, capacity, 1);
}

// Needs the same dictionary the block was made with. Returns the bytes decoded, or a negative
// number for a malformed block.
int dict_decompress_map(const uint8_t *block, int length, const uint8_t *dictionary, int size,
                        uint8_t image[CHARACTER_MAP_BYTES]) {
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
    // The bound covers the worst case, so a map that does not compress still fits.
    const int capacity = LZ4_compressBound(CHARACTER_MAP_BYTES);
    std::vector<uint8_t> block(static_cast<size_t>(capacity));
    uint8_t back[CHARACTER_MAP_BYTES];
    std::vector<int> plain_sizes, dict_sizes;
    for (const auto &image : images) {
        // Images of another size are skipped and not counted in frames.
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
    f.frames = static_cast<int>(plain_sizes.size());
    // The median and the maxima below need at least one entry.
    if (f.frames == 0) return f;
    auto median = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        // With an even count this is the upper of the two middle values: the third of four.
        return v[v.size() / 2];
    };
    f.median_plain = median(plain_sizes);
    f.median_dict = median(dict_sizes);
    f.max_plain = *std::max_element(plain_sizes.begin(), plain_sizes.end());
    f.max_dict = *std::max_element(dict_sizes.begin(), dict_sizes.end());
    return f;
}
