// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the fuzz targets: a scratch device tree that the code under test
// finds through VARNEL_ROOT, a reader that takes an input apart piece by
// piece, the check that turns a wrong result into a finding, and the sample
// data (dictionary, font pages) that both the targets and the seed maker use.
//
// The targets build with clang's libFuzzer; the same files also build into
// the normal test suite, which replays crash inputs and seeds through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One input, read front to back. Reads past the end give zeros and empty
// pieces, so a short input is simply an input whose tail is zero.
struct fuzz_input {
    const uint8_t *data;
    size_t size;
    size_t offset;
};

uint8_t fuzz_take_u8(fuzz_input *in);
uint16_t fuzz_take_u16(fuzz_input *in);  // little-endian
uint32_t fuzz_take_u32(fuzz_input *in);  // little-endian
int64_t fuzz_take_i64(fuzz_input *in);   // little-endian
// Up to n bytes; *out points into the input. Returns how many there were.
size_t fuzz_take_bytes(fuzz_input *in, size_t n, const uint8_t **out);
size_t fuzz_remaining(const fuzz_input *in);

// The scratch root of this process (made on first use, removed at exit),
// set as VARNEL_ROOT again on every call.
const std::string &fuzz_root();
// Host path of a device path inside the root.
std::string fuzz_root_path(const char *device_path);
// Writes the bytes to host_path, making its folders; true on success.
bool fuzz_write_file(const std::string &host_path, const void *data, size_t size);
// A file of exactly size bytes: pattern repeated (zeros when it is empty).
bool fuzz_write_file_sized(const std::string &host_path, const uint8_t *pattern, size_t pattern_size,
                           size_t size);
// Makes every folder above host_path; true when they all exist.
bool fuzz_make_parents(const std::string &host_path);
// Removes a file, a symbolic link or a whole folder; a missing one is fine.
void fuzz_remove(const std::string &host_path);

// A wrong result the sanitizers cannot see: prints where and aborts, which
// libFuzzer reports as a crash with the input that caused it.
[[noreturn]] void fuzz_fail(const char *file, int line, const char *what);
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz_fail(__FILE__, __LINE__, #condition))

// The dictionary the targets install as dictionary_1.bin: bytes that look
// like character maps (mostly empty cells, runs of text codes), 2 KiB.
std::vector<uint8_t> fuzz_sample_dictionary();
// One font page file (SD or HD size) in a pattern that differs per glyph.
std::vector<uint8_t> fuzz_sample_font_page(int hd, int page);
