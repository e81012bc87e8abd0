// SPDX-License-Identifier: GPL-3.0-or-later
// The burn pipeline: decoder ffmpeg, OSD blended in, encoder ffmpeg.
#include "tools/osd/osd_burn.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/uio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "common/vendor_hal.h"
#include "tools/osd/osd_composite.h"
#include "tools/osd/y4m_pipe.h"

namespace {

// Overlays drawn at once: one thread keeps ahead of any encoder at 1080p,
// and each more holds a framebuffer and an overlay in memory.
constexpr int MOST_WORKERS = 4;

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The decoder: the first video stream as 8-bit 4:2:0 frames at the video's
// frame rate, one after the other (duplicated or dropped to a constant rate
// as every H.264 player shows them).
std::vector<std::string> decoder_arguments(const osd_burn_request &r) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                     "-i", "file:" + r.video, "-map", "0:v:0", "-pix_fmt", "yuv420p"};
    if (!r.source.frame_rate.empty()) args.insert(args.end(), {"-r", r.source.frame_rate});
    // Megabyte writes: the default 32 KB ones are a hundred a frame.
    args.insert(args.end(), {"-f", "yuv4mpegpipe", "-blocksize", "1048576", "pipe:1"});
    return args;
}

// The encoder: frames on its standard input, the sound (all its streams),
// metadata and chapters of the video copied; H.264 High (x264 names the
// lowest profile its tools need, and the 8x8 transform is High's), yuv420p,
// the video's colour tags, limited range as decoded; an MP4's index first.
std::vector<std::string> encoder_arguments(const osd_burn_request &r) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "yuv4mpegpipe", "-i", "pipe:0", "-i", "file:" + r.video,
                                     "-map", "0:v:0", "-map", "1:a?", "-c:a", "copy", "-map_metadata", "1",
                                     "-map_chapters", "1", "-c:v", "libx264", "-profile:v", "high", "-pix_fmt",
                                     "yuv420p", "-crf", std::to_string(r.crf), "-preset", r.preset, "-x264-params",
                                     "8x8dct=1", "-color_range", "tv"};
    if (!r.source.color_space.empty()) args.insert(args.end(), {"-colorspace", r.source.color_space});
    if (!r.source.color_primaries.empty()) args.insert(args.end(), {"-color_primaries", r.source.color_primaries});
    if (!r.source.color_transfer.empty()) args.insert(args.end(), {"-color_trc", r.source.color_transfer});
    if (mp4_family(r.output)) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back("file:" + r.temporary);
    return args;
}

// The frames that show one record: from first on, until the next run.
struct run {
    uint64_t first_frame;
    uint64_t record;
};

// The record of each video frame by the plan, as runs. Frame i lies at
// i * den / num seconds of video position, in OSD frame floor(that * fps).
std::vector<run> plan_runs(const std::vector<uint64_t> &plan, int fps, int num, int den) {
    std::vector<run> runs;
    for (uint64_t i = 0;; ++i) {
        const uint64_t j = i * static_cast<uint64_t>(den) * static_cast<uint64_t>(fps) / static_cast<uint64_t>(num);
        const uint64_t record = plan[std::min<uint64_t>(j, plan.size() - 1)];
        if (runs.empty() || runs.back().record != record) runs.push_back({i, record});
        if (j >= plan.size()) break;
    }
    return runs;
}

// One overlay of the ring: the run it was drawn for, once ready.
struct slot {
    int64_t run = -1;
    osd_yuv_overlay overlay;
    bool gps = false, gps_shaped = false, plus_codes = false;
    std::string failure;
};

// Draws the overlays of the runs ahead of the writer, into a ring of slots:
// run m goes into slot m % slots.size() once the writer is past run m -
// slots.size().
struct overlay_ring {
    const osd_file *file = nullptr;
    const osd_renderer *renderer = nullptr;
    const osd_yuv_matrix *matrix = nullptr;
    const std::vector<run> *runs = nullptr;
    std::vector<slot> slots;
    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0;     // the next run to draw
    int64_t current = 0;  // the run the writer uses; runs before it are done
    bool stop = false;

    void work() {
        std::vector<uint8_t> framebuffer(FRAMEBUFFER_BYTES);
        std::vector<uint16_t> cells(CHARACTER_MAP_CELLS);
        osd_sparse_picture picture;
        const int64_t count = static_cast<int64_t>(slots.size());
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return stop || next >= static_cast<int64_t>(runs->size()) || next < current + count; });
            if (stop || next >= static_cast<int64_t>(runs->size())) return;
            const int64_t m = next++;
            held.unlock();
            slot &s = slots[static_cast<size_t>(m % count)];
            const uint64_t record = (*runs)[static_cast<size_t>(m)].record;
            uint32_t counter = 0, cell_count = 0;
            osd_gps_found gps;
            s.failure.clear();
            if (osd_file_read_record(*file, record, &counter, &cell_count, cells.data())) {
                osd_render_sparse(renderer, cells.data(), framebuffer.data(), &picture, &gps);
                osd_yuv_overlay_make(picture, *matrix, &s.overlay);
            } else {
                s.failure = "cannot read record " + std::to_string(record);
            }
            s.gps = gps.cells_emptied > 0;
            s.gps_shaped = gps.shaped_alone > 0;
            s.plus_codes = gps.plus_codes > 0;
            held.lock();
            s.run = m;
            changed.notify_all();
        }
    }

    // The slot of run m, once drawn; m is the writer's run from now on.
    slot &take(int64_t m) {
        std::unique_lock<std::mutex> held(lock);
        if (m != current) {
            current = m;
            changed.notify_all();
        }
        slot &s = slots[static_cast<size_t>(m % static_cast<int64_t>(slots.size()))];
        changed.wait(held, [&] { return s.run == m; });
        return s;
    }

    void finish() {
        std::lock_guard<std::mutex> held(lock);
        stop = true;
        changed.notify_all();
    }
};

// Frames handed to the encoder by reference (vmsplice): its pipe takes our
// pages, and it copies them out when it reads, once instead of twice. A
// frame may only be reused once the pipe can no longer hold any of it, that
// is after a pipe's capacity of later bytes went in: hence a ring of frames.
// Each frame's planes start on a page, its "FRAME" line right before them.
struct frame_ring {
    static constexpr size_t PAGE = 4096;
    static constexpr char LINE[] = "FRAME\n";
    static constexpr size_t LINE_BYTES = sizeof LINE - 1;
    size_t frame_bytes = 0, stride = 0;
    std::vector<uint8_t *> frames;
    bool by_reference = true;  // false once vmsplice is refused: plain writes

    frame_ring(size_t planes, size_t pipe_capacity) : frame_bytes(planes) {
        stride = (PAGE + planes + PAGE - 1) / PAGE * PAGE;
        const size_t count = 2 + (pipe_capacity + planes - 1) / planes;
        for (size_t i = 0; i < count; ++i) {
            void *memory = nullptr;
            if (posix_memalign(&memory, PAGE, stride) != 0) throw std::bad_alloc();
            uint8_t *frame = static_cast<uint8_t *>(memory);
            memcpy(frame + PAGE - LINE_BYTES, LINE, LINE_BYTES);
            frames.push_back(frame);
        }
    }
    ~frame_ring() {
        for (uint8_t *f : frames) free(f);
    }
    frame_ring(const frame_ring &) = delete;
    frame_ring &operator=(const frame_ring &) = delete;
    uint8_t *planes(uint64_t i) { return frames[i % frames.size()] + PAGE; }

    // Frame i, its line first, into the pipe; false when the encoder takes
    // no more.
    bool send(ffmpeg_process *encoder, uint64_t i) {
        const uint8_t *data = planes(i) - LINE_BYTES;
        size_t length = LINE_BYTES + frame_bytes;
        while (by_reference && length > 0) {
            iovec part{const_cast<uint8_t *>(data), length};
            ssize_t n = vmsplice(encoder->input, &part, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EBADF) && length == LINE_BYTES + frame_bytes) {
                by_reference = false;
                break;
            }
            if (n <= 0) return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return length == 0 || encoder_write(encoder, data, length);
    }
};

std::string last_line(std::string said) {
    while (!said.empty() && said.back() == '\n') said.pop_back();
    size_t nl = said.rfind('\n');
    return nl == std::string::npos ? said : said.substr(nl + 1);
}

// The frames the video should have, from its length and rate; 0 unknown.
size_t expected_frames(const osd_burn_request &r, const y4m_header &h) {
    if (r.source.duration_ms <= 0) return 0;
    return static_cast<size_t>((r.source.duration_ms * h.rate_num + 500LL * h.rate_den) / (1000LL * h.rate_den));
}

}  // namespace

osd_burn_result osd_burn_video(const osd_burn_request &request) {
    osd_burn_result result;
    if (request.plan->empty()) {
        result.failure = "no OSD frames to draw";
        return result;
    }
    signal(SIGPIPE, SIG_IGN);  // an encoder that quits shows as a write error
    ffmpeg_process decoder, encoder;
    std::string error;
    if (!decoder_start(&decoder, decoder_arguments(request), &error)) {
        result.failure = error;
        return result;
    }
    y4m_reader reader;
    reader.fd = decoder.output;
    y4m_header header;
    std::string said;
    if (!y4m_read_header(&reader, &header, &error)) {
        int code = encoder_finish(&decoder, &said);
        show_ffmpeg_messages(said);
        std::string because = last_line(said);
        result.failure = code != 0 ? "ffmpeg failed with status " + std::to_string(code) + " while decoding the video" +
                                         (because.empty() ? "" : ": " + because)
                                   : "ffmpeg's decoding of the video gave " + error;
        return result;
    }

    // The OSD at the video's own size, with the fonts and choices asked for.
    osd_scaler scaler;
    if (!osd_scaler_init(&scaler, header.width, header.height, &error)) {
        result.failure = "cannot draw the OSD over this video: it is " + error;
        return result;
    }
    osd_renderer renderer = *request.renderer;
    renderer.scaler = &scaler;
    const std::vector<run> runs = plan_runs(*request.plan, request.fps, header.rate_num, header.rate_den);

    if (!encoder_start(&encoder, encoder_arguments(request), &error)) {
        result.failure = error;
        return result;
    }
    int jobs = request.jobs > 0 ? request.jobs : usable_processors();
    const int workers = std::max(1, std::min({jobs, MOST_WORKERS, static_cast<int>(runs.size())}));
    overlay_ring ring;
    ring.file = request.file;
    ring.renderer = &renderer;
    ring.matrix = &osd_yuv_matrix_for(request.source.color_space.c_str(), header.width, header.height);
    ring.runs = &runs;
    ring.slots = std::vector<slot>(static_cast<size_t>(workers) * 2 + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) threads.emplace_back([&ring] { ring.work(); });

    // The encoder takes the header as the decoder gave it, then each frame
    // behind its own "FRAME" line.
    const size_t frame_bytes = header.frame_bytes();
    const int capacity = fcntl(encoder.input, F_GETPIPE_SZ);
    frame_ring ring_of_frames(frame_bytes, capacity > 0 ? static_cast<size_t>(capacity) : size_t{1} << 20);
    const size_t luma = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
    const size_t chroma = (frame_bytes - luma) / 2;
    const size_t expected = expected_frames(request, header);
    bool closed = !encoder_write(&encoder, reinterpret_cast<const uint8_t *>(header.line.data()), header.line.size());
    int64_t current = 0;
    std::string fault;
    while (!closed) {
        const uint64_t i = result.frames;
        uint8_t *const planes = ring_of_frames.planes(i);
        y4m_read got = y4m_read_frame(&reader, header, planes, &error);
        if (got == y4m_read::end) break;
        if (got == y4m_read::fault) {
            fault = "ffmpeg's decoding of the video: " + error;
            break;
        }
        while (current + 1 < static_cast<int64_t>(runs.size()) && runs[static_cast<size_t>(current + 1)].first_frame <= i)
            ++current;
        slot &s = ring.take(current);
        if (!s.failure.empty()) {
            fault = s.failure;
            break;
        }
        osd_yuv_overlay_apply(s.overlay, planes, planes + luma, planes + luma + chroma);
        if (!ring_of_frames.send(&encoder, i)) {
            closed = true;
            break;
        }
        ++result.frames;
        if (s.gps) ++result.gps_frames;
        if (s.gps_shaped) ++result.gps_shaped_frames;
        if (s.plus_codes) ++result.plus_code_frames;
        if (request.progress) request.progress(result.frames, std::max(expected, static_cast<size_t>(result.frames)));
    }
    ring.finish();
    for (std::thread &t : threads) t.join();

    // The decoder first: an encoder that stopped taking frames leaves it
    // writing into a pipe nobody reads.
    if (closed || !fault.empty()) {
        close(decoder.output);
        decoder.output = -1;
    }
    int decoded = encoder_finish(&decoder, &said);
    show_ffmpeg_messages(said);
    if (!fault.empty()) {
        result.failure = fault;
        return result;  // the encoder is stopped by its owner: no half video is finished
    }
    if (!closed && decoded != 0) {
        std::string because = last_line(said);
        result.failure = "ffmpeg failed with status " + std::to_string(decoded) + " while decoding the video" +
                         (because.empty() ? "" : ": " + because);
        return result;
    }
    int code = encoder_finish(&encoder, &said);
    show_ffmpeg_messages(said);
    // ffmpeg's exit status and its output say whether a copy it stopped
    // taking frames for is sound.
    result.failure = encoder_verdict(code, said, closed, request.temporary, request.output);
    return result;
}
