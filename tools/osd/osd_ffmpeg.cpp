// SPDX-License-Identifier: GPL-3.0-or-later
// ffprobe and ffmpeg children of varnel-osd.
#include "tools/osd/osd_ffmpeg.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/files/tool_files.h"

namespace {

// A frame of 1080p video is megabytes: a pipe of 1 MB (the usual limit for
// a user) takes it in a few writes, where the 64 KB default takes dozens of
// wake-ups. Refused sizes keep the default.
void widen_pipe(int fd) { fcntl(fd, F_SETPIPE_SZ, 1 << 20); }

// Only s is lowered, so suffix must be given in lower case: "CLIP.MP4" matches ".mp4", but no name
// would match ".MP4".
bool ends_with(const std::string &s, const char *suffix) {
    const size_t n = strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

// Frames left in a pipe when it is closed early do not matter: the child is
// being stopped or has already ended.
ffmpeg_process::~ffmpeg_process() {
    // This body runs before the process member is destroyed, so the pipes are already closed by
    // then. encoder_finish sets input and output to -1, which keeps them from being closed twice;
    // messages stays open until here.
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    if (messages >= 0) close(messages);
}

bool probe_video(const std::string &video, video_facts *facts) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    child_options launch;
    // The "file:" prefix keeps a name such as "a:b.mp4" from being taken for a protocol and
    // "-x.mp4" from being taken for an option. The output is plain key=value lines, the form that
    // value() searches below.
    launch.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=avg_frame_rate,r_frame_rate,color_space,color_primaries,color_transfer,color_range:format=duration", "-of", "default=noprint_wrappers=1",
                 "file:" + video};
    launch.search_path = true;
    launch.stdin_fd = CHILD_NULL;
    launch.stdout_fd = pipe_fds[1];
    // Its complaints about a broken file are ffmpeg's to make, next.
    launch.stderr_fd = CHILD_NULL;
    launch.parent_death_signal = SIGKILL;
    launch.stop_on_signal = true;
    child_process probe;
    std::string error;
    bool started = probe.start(launch, &error);
    // Our copy of the write end has to go before the loop: while it is open, read would never
    // report the end of the output.
    close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    // Reads on to the end even when text is full, so that ffprobe never blocks on a full pipe. The
    // size is tested before appending, so text holds at most 4095 + 256 = 4351 bytes.
    while (started && ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0 && text.size() < 4096) text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    if (!started || child_exit_code(probe.wait()) != 0) return false;
    // The text between "key=" and the end of its line, or "" when the key is absent:
    // "color_space=bt709" gives "bt709".
    auto value = [&](const std::string &key) {
        size_t at = text.find(key + "=");
        if (at == std::string::npos) return std::string();
        size_t end = text.find('\n', at);
        return text.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    };
    std::string duration = value("duration");
    char *end = nullptr;
    double seconds = strtod(duration.c_str(), &end);
    // The limit is 43200 seconds. Text that is no number, such as "N/A", leaves end at the start,
    // and the negated comparison refuses NaN as well as zero and negative lengths.
    if (end == duration.c_str() || !(seconds > 0) || seconds > MAX_VIDEO_COUNTS / 60.0) return false;
    // Fractions of a millisecond are cut off: 12.3456 seconds become 12345.
    facts->duration_ms = static_cast<int64_t>(seconds * 1000);
    // Tags ffprobe leaves "unknown" are no tags.
    for (auto [key, field] : {std::pair{"color_space", &facts->color_space},
                              {"color_primaries", &facts->color_primaries},
                              {"color_transfer", &facts->color_transfer}, {"color_range", &facts->color_range}}) {
        std::string tag = value(key);
        if (tag != "unknown" && tag.size() < 32 && tag.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos)
            *field = tag;
    }
    // The average rate is preferred. A rate of "0/0" fails the test below, and r_frame_rate gets
    // its turn; when both fail, frame_rate is left as it was.
    for (const char *key : {"avg_frame_rate", "r_frame_rate"}) {
        std::string rate = value(key);
        unsigned long num = 0, den = 0;
        if (sscanf(rate.c_str(), "%lu/%lu", &num, &den) == 2 && num > 0 && den > 0 && num / den <= 1000) {
            facts->frame_rate = rate;
            break;
        }
    }
    return true;
}

namespace {

// ffmpeg with a pipe on its standard input (to_child) or output.
bool start_with_pipe(ffmpeg_process *e, const std::vector<std::string> &arguments, bool to_child, std::string *error) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    widen_pipe(pipe_fds[0]);
    const int theirs = to_child ? pipe_fds[0] : pipe_fds[1], ours = to_child ? pipe_fds[1] : pipe_fds[0];
    // A file in memory takes messages without a reader. A pipe would have to be drained while
    // frames are moving, or ffmpeg would block once it was full. If it cannot be made, the
    // messages go to our own standard error.
    e->messages = memfd_create("ffmpeg messages", MFD_CLOEXEC);
    child_options launch;
    launch.argv = arguments;
    launch.search_path = true;
    launch.stdin_fd = to_child ? theirs : CHILD_NULL;
    if (!to_child) launch.stdout_fd = theirs;
    launch.stderr_fd = e->messages >= 0 ? e->messages : CHILD_INHERIT;
    launch.parent_death_signal = SIGKILL;
    launch.stop_on_signal = true;
    bool ok = e->process.start(launch, error);
    // The child has its own copy by now. If ours stayed open, a decoder's output would never end,
    // and writing to an encoder that has died could block instead of failing.
    close(theirs);
    if (!ok) {
        close(ours);
        return false;
    }
    (to_child ? e->input : e->output) = ours;
    return true;
}

}  // namespace

bool encoder_start(ffmpeg_process *e, const std::vector<std::string> &arguments, std::string *error) {
    return start_with_pipe(e, arguments, true, error);
}

bool decoder_start(ffmpeg_process *e, const std::vector<std::string> &arguments, std::string *error) {
    return start_with_pipe(e, arguments, false, error);
}

// A pipe may take only part of a frame, so the loop goes on from where the last write stopped. A
// child that has ended shows as a failed write only while SIGPIPE is not left at its default
// action, which ends the process.
bool encoder_write(ffmpeg_process *e, const uint8_t *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(e->input, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int encoder_finish(ffmpeg_process *e, std::string *said) {
    // The closed input is what tells an encoder that the frames are over, so this must come before
    // the wait, or each side would wait for the other. A decoder still writing gets an error
    // instead of blocking on a full pipe.
    if (e->input >= 0) close(e->input);
    if (e->output >= 0) close(e->output);
    e->input = e->output = -1;
    int code = child_exit_code(e->process.wait());
    said->clear();
    // The child shares this descriptor's file offset, which stands after its last message, hence
    // the rewind. The copy stops once 65536 bytes are reached.
    if (e->messages >= 0 && lseek(e->messages, 0, SEEK_SET) == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(e->messages, buffer, sizeof buffer)) > 0 && said->size() < 65536)
            said->append(buffer, static_cast<size_t>(n));
    }
    return code;
}

bool has_movie_index(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    fstat(fd, &status);
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    uint64_t at = 0;
    bool found = false;
    // Walks from box to box: four bytes of big-endian length, header included, then four of type.
    // A first box of length 32 puts the next one at 32. The count bounds the walk through a
    // damaged file of tiny boxes.
    for (int boxes = 0; boxes < 10000 && at + 8 <= size && !found; ++boxes) {
        uint8_t head[16];
        // Eight bytes are enough, since the last box may be shorter than the 16 asked for.
        if (pread(fd, head, sizeof head, static_cast<off_t>(at)) < 8) break;
        uint64_t length = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
        // A length of 1 means that the real one is in the eight bytes after the type; 0 means that
        // the box runs to the end of the file.
        if (length == 1 && at + 16 <= size) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = length << 8 | head[i];
        } else if (length == 0) {
            length = size - at;
        }
        // An index cut off by the end of the file does not count.
        if (memcmp(head + 4, "moov", 4) == 0) found = at + length <= size;
        // A length shorter than the box's own header cannot lead to a next box.
        if (length < 8) break;
        at += length;
    }
    close(fd);
    return found;
}

std::string encoder_verdict(int code, const std::string &said, bool closed_early, const std::string &temporary,
                            const std::string &output) {
    // The last line that is not empty gives the reason: "a\nb\n\n" yields ": b".
    std::string last_line = said;
    while (!last_line.empty() && last_line.back() == '\n') last_line.pop_back();
    if (size_t nl = last_line.rfind('\n'); nl != std::string::npos) last_line = last_line.substr(nl + 1);
    std::string because = last_line.empty() ? "" : ": " + last_line;
    if (code != 0)
        return (closed_early ? "ffmpeg stopped taking frames and failed with status " : "ffmpeg failed with status ") +
               std::to_string(code) + because;
    for (const char *write_error : {"No space left on device", "Disk quota exceeded", "Input/output error",
                                    "Error writing trailer", "Read-only file system", "File too large"})
        if (said.find(write_error) != std::string::npos)
            return std::string("ffmpeg could not write the video: ") + write_error;
    // The file examined is temporary, while output's name decides whether an index is required.
    struct stat status {};
    if (stat(temporary.c_str(), &status) != 0 || status.st_size == 0) return "ffmpeg wrote nothing" + because;
    if (mp4_family(output) && !has_movie_index(temporary))
        return "ffmpeg's video has no index (moov box), so it would not play" + because;
    return "";
}

bool mp4_family(const std::string &name) {
    return ends_with(name, ".mp4") || ends_with(name, ".m4v") || ends_with(name, ".mov");
}

void show_ffmpeg_messages(const std::string &said) {
    // Empty lines inside the text are shown too, but a final newline adds none: "a\n\nb\n" prints
    // three lines.
    for (size_t start = 0; start < said.size();) {
        size_t end = said.find('\n', start);
        if (end == std::string::npos) end = said.size();
        fprintf(stderr, "ffmpeg: %s\n", tool_printable(said.substr(start, end - start)).c_str());
        start = end + 1;
    }
}
