// SPDX-License-Identifier: GPL-3.0-or-later
// Memory-mapped frame file: a header of words, then one frame of pixels.
#include "sim/frame_share.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// Hands the newest frame from one writing process to its readers through a shared mapping, without
// a lock and without making the writer wait. The creator sizes the file, fills in the header and
// sets the magic last; a reader checks size, magic and dimensions before it uses the mapping. A
// publish makes the sequence odd, writes time, pixels and count, then makes it even again. A
// reader copies between two looks at the sequence and keeps the copy when both agree.
struct share_header {
    uint32_t magic;
    uint32_t width;
    uint32_t height;
    std::atomic<uint32_t> sequence;  // odd while the writer copies
    std::atomic<uint64_t> count;     // frames published
    // CLOCK_MONOTONIC ns of the last FRAME_SHARE_TIMES publishes: frame n at n % FRAME_SHARE_TIMES.
    std::atomic<int64_t> published_ns[FRAME_SHARE_TIMES];
    uint8_t padding[40];
};
static_assert(sizeof(share_header) == 128, "pixels start on a cache line");
// An atomic that needs a lock would take it from memory private to one process, so it could not
// exclude the other side.
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the header words are shared between processes");

constexpr size_t FILE_BYTES = sizeof(share_header) + FRAME_SHARE_PIXEL_BYTES;

}  // namespace

struct frame_share {
    share_header *header;
    uint8_t *pixels;
};

namespace {

// Takes over fd and closes it on success and failure alike; the mapping stays valid without it.
// MAP_SHARED lets the writer's stores reach the readers.
frame_share *map_file(int fd, int protection) {
    void *memory = mmap(nullptr, FILE_BYTES, protection, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) return nullptr;
    auto *share = new (std::nothrow) frame_share;
    if (share == nullptr) {
        munmap(memory, FILE_BYTES);
        return nullptr;
    }
    share->header = static_cast<share_header *>(memory);
    share->pixels = static_cast<uint8_t *>(memory) + sizeof(share_header);
    return share;
}

}  // namespace

frame_share *frame_share_create(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // The file is empty after O_TRUNC and the part added here reads as zeros, so the publish times
    // start at 0. Touching mapped pages past the end of the file would raise SIGBUS.
    if (ftruncate(fd, static_cast<off_t>(FILE_BYTES)) != 0) {
        close(fd);
        return nullptr;
    }
    frame_share *share = map_file(fd, PROT_READ | PROT_WRITE);
    if (share == nullptr) return nullptr;
    share->header->width = FRAME_SHARE_WIDTH;
    share->header->height = FRAME_SHARE_HEIGHT;
    share->header->sequence.store(0, std::memory_order_relaxed);
    share->header->count.store(0, std::memory_order_relaxed);
    // The magic last: a reader that sees it sees a complete header.
    __atomic_store_n(&share->header->magic, FRAME_SHARE_MAGIC, __ATOMIC_RELEASE);
    return share;
}

void frame_share_publish(frame_share *share, const uint8_t *pixels) {
    share_header *h = share->header;
    uint32_t sequence = h->sequence.load(std::memory_order_relaxed);
    h->sequence.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the pixel writes below from being seen ahead of the odd sequence. Starting from
    // sequence 4, a publish stores 5, copies, then stores 6.
    std::atomic_thread_fence(std::memory_order_release);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t number = h->count.load(std::memory_order_relaxed) + 1;
    h->published_ns[number % FRAME_SHARE_TIMES].store(static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                                                      std::memory_order_relaxed);
    memcpy(share->pixels, pixels, FRAME_SHARE_PIXEL_BYTES);
    h->count.store(number, std::memory_order_relaxed);
    h->sequence.store(sequence + 2, std::memory_order_release);
}

frame_share *frame_share_open(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat about {};
    // Checked before mapping, since reading past the end of a short file would raise SIGBUS. A
    // longer file is accepted.
    if (fstat(fd, &about) != 0 || static_cast<size_t>(about.st_size) < FILE_BYTES) {
        close(fd);
        return nullptr;
    }
    frame_share *share = map_file(fd, PROT_READ);
    if (share == nullptr) return nullptr;
    const share_header *h = share->header;
    if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != FRAME_SHARE_MAGIC || h->width != FRAME_SHARE_WIDTH ||
        h->height != FRAME_SHARE_HEIGHT) {
        frame_share_close(share);
        return nullptr;
    }
    return share;
}

uint64_t frame_share_count(const frame_share *share) { return share->header->count.load(std::memory_order_acquire); }

int64_t frame_share_published_ns(const frame_share *share, uint64_t number) {
    const share_header *h = share->header;
    uint64_t count = h->count.load(std::memory_order_acquire);
    // With count 10, frames 3 to 10 pass and frame 2 fails, as 10 - 2 = 8. Testing number > count
    // first keeps the unsigned subtraction from wrapping.
    if (number == 0 || number > count || count - number >= FRAME_SHARE_TIMES) return 0;
    int64_t at = h->published_ns[number % FRAME_SHARE_TIMES].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Overwritten meanwhile by a later frame: the time is no longer this one's.
    if (h->count.load(std::memory_order_relaxed) - number >= FRAME_SHARE_TIMES) return 0;
    return at;
}

uint64_t frame_share_read(const frame_share *share, uint8_t *out) {
    share_header *h = share->header;
    // Bounds the wait: 50 odd sequences cost at least 10 ms of sleep. After giving up, out may
    // hold a mix of two frames, so a caller must drop it on 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint32_t before = h->sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            usleep(200);
            continue;
        }
        // Read inside the guarded stretch, so the number returned belongs to the pixels copied.
        uint64_t count = h->count.load(std::memory_order_relaxed);
        if (count == 0) return 0;
        memcpy(out, share->pixels, FRAME_SHARE_PIXEL_BYTES);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (h->sequence.load(std::memory_order_relaxed) == before) return count;
    }
    return 0;
}

void frame_share_close(frame_share *share) {
    if (share == nullptr) return;
    // The header lies at the start of the mapping, so its address is the one to unmap. The file
    // itself stays.
    munmap(share->header, FILE_BYTES);
    delete share;
}
