// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated vendor recorder, video decoder and local player. Each runs as
// a task created through duss_osal_task_create, so that a preloaded overlay
// library sees the same task names and objects as on the goggles.
#include "vendor_media.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/platform_path.h"
#include "common/vendor_hal.h"

namespace {

// Offsets the overlay library reads.
constexpr int RECORDER_STATE = 8;
constexpr int RECORDER_PATH = 60;
// The terminating zero is part of the 200 bytes, which leaves 199 for the path itself.
constexpr int RECORDER_PATH_CAPACITY = 200;  // up to the counter
constexpr int RECORDER_COUNTER = 260;
constexpr int DECODER_POSITION = 64;
constexpr int PLAYER_STATE = 12;
// Holds a pointer to a separate record object, and 28 is not a multiple of 8, so the field is
// written with store_pointer.
constexpr int PLAYER_RECORD = 28;
constexpr int PLAYER_IDLE = 56;
constexpr int PLAYER_ACTIVE = 57;
// Counted from the start of the record that the player points to, not from the player. The path
// may fill the record from here to its end.
constexpr int RECORD_PATH = 32;
// 2228 leaves a remainder of 4 when divided by 8, while 2232 is a multiple of 8. Going through
// store_pointer serves both layouts.
constexpr int PLAYER_TASK_ARG_PLAYER = 2228;
constexpr int PLAYER_TASK_ARG_PLAYER_V2 = 2232;
// Fields of our own, outside what the library reads.
constexpr int OBJECT_RETIRED = 0;   // 32-bit: the task's thread ends when set
// While this is nonzero record_task leaves the counter alone; the next "record start" clears it.
constexpr int RECORDER_MANUAL = 4;  // 32-bit: counter set by "record frames"
constexpr int DECODER_MANUAL = 4;   // 32-bit: position set by "play position"
// Separate from the manual word: playback can be running while its position is held at a fixed
// value.
constexpr int DECODER_RUNNING = 8;  // 32-bit: the position advances
constexpr uint32_t PLAYER_STOPPED = 5;
constexpr uint32_t PLAYER_PLAYING = 1;

static_assert(RECORDER_PATH + RECORDER_PATH_CAPACITY == RECORDER_COUNTER);
static_assert(RECORDER_COUNTER + 4 <= SIM_RECORDER_SIZE);
static_assert(DECODER_POSITION + 8 <= SIM_DECODER_SIZE);
// Checking the larger of the two offsets covers the smaller one too; the 8 is the room for a
// 64-bit pointer.
static_assert(PLAYER_TASK_ARG_PLAYER_V2 + 8 <= SIM_PLAYER_TASK_ARG_SIZE);

// Objects are 8-byte aligned so that every field the library reads is a
// naturally aligned word that the simulator can store atomically.
uint8_t *new_object(int size) {
    // The zero fill matters: it makes a new object not retired, not manual and not running, so a
    // task can start on it straight away. Returns null when memory runs out.
    void *p = nullptr;
    if (posix_memalign(&p, 16, static_cast<size_t>(size)) != 0) return nullptr;
    memset(p, 0, static_cast<size_t>(size));
    return static_cast<uint8_t *>(p);
}

// The offset must suit the alignment of T. Relaxed order means that a reader sees a whole value
// but may see two fields change in another order, which is why the start commands write the state
// with release order instead.
template <typename T>
void store(uint8_t *object, int offset, T value) {
    __atomic_store_n(reinterpret_cast<T *>(object + offset), value, __ATOMIC_RELAXED);
}

template <typename T>
T load(const uint8_t *object, int offset) {
    return __atomic_load_n(reinterpret_cast<const T *>(object + offset), __ATOMIC_RELAXED);
}

void store_pointer(uint8_t *object, int offset, void *value) {
    // The player pointer sits at a 4-byte offset, unaligned for 8-byte pointers.
    memcpy(object + offset, &value, sizeof value);
}

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// just the difference of two readings means anything.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Everything the simulator created; kept reachable for the life of the process.
struct media_objects {
    uint8_t *recorder;
    uint8_t *decoder;
    uint8_t *player_task_arg;
    uint8_t *player;
    uint8_t *player_record;
    bool pair_played;  // the player and decoder have had their playback
    std::atomic<int64_t> record_started_ms;
    std::atomic<int64_t> play_started_ms;
};
media_objects media{};
// Held for a whole command, with field_lock taken inside it where needed. The tasks take
// field_lock alone, so the two locks cannot be taken in opposite orders.
std::mutex command_lock;
// Held by a task while it decides on and writes an advancing field, and by a
// command that sets that field by hand, so that neither overwrites the other.
std::mutex field_lock;

struct retired_object {
    uint8_t *object;
    retired_object *next;
};
retired_object *retired = nullptr;

// Marks the object, so that a task looping on it ends after its current sleep, and puts it on a
// list that is not freed. Players and player records have no loop of their own; for them the list
// is what counts. Null is what the first playback passes, having nothing to replace.
void retire(uint8_t *object) {
    if (object == nullptr) return;
    store<uint32_t>(object, OBJECT_RETIRED, 1);
    retired = new retired_object{object, retired};
}

// Task bodies: they update their object's fields every 10 ms, about as
// often as a decoder takes in a frame of a 60 fps video (finer steps would
// only make the simulated GUI process busier than the vendor's).
void *record_task(void *argument) {
    uint8_t *recorder = static_cast<uint8_t *>(argument);
    while (load<uint32_t>(recorder, OBJECT_RETIRED) == 0) {
        {
            // The inner block releases the lock before the sleep; otherwise a command that sets a
            // field would wait out the 10 ms.
            std::lock_guard<std::mutex> guard(field_lock);
            if (load<uint32_t>(recorder, RECORDER_STATE) == 1 && load<uint32_t>(recorder, RECORDER_MANUAL) == 0) {
                int64_t elapsed = now_ms() - media.record_started_ms.load();
                // Sixty frames a second from elapsed time, so late wake-ups do not add up.
                // Multiplying first keeps part-seconds: 1500 ms gives 90, while dividing first
                // would give 60.
                store<uint32_t>(recorder, RECORDER_COUNTER, static_cast<uint32_t>(elapsed * 60 / 1000));
            }
        }
        usleep(10000);
    }
    return nullptr;
}

void *decoder_task(void *argument) {
    uint8_t *decoder = static_cast<uint8_t *>(argument);
    while (load<uint32_t>(decoder, OBJECT_RETIRED) == 0) {
        {
            std::lock_guard<std::mutex> guard(field_lock);
            // A new decoder is not running, so its position stays 0 until playback starts. The
            // position is in milliseconds since that start.
            if (load<uint32_t>(decoder, DECODER_RUNNING) != 0 && load<uint32_t>(decoder, DECODER_MANUAL) == 0)
                store<int64_t>(decoder, DECODER_POSITION, now_ms() - media.play_started_ms.load());
        }
        usleep(10000);
    }
    return nullptr;
}

// Has no fields to update; it lives to give the player task a name and an argument, until the
// argument is retired.
void *player_task(void *argument) {
    const uint8_t *task_arg = static_cast<const uint8_t *>(argument);
    while (load<uint32_t>(task_arg, OBJECT_RETIRED) == 0) usleep(10000);
    return nullptr;
}

bool goggles_are_v2() {
    char value[SYSTEM_PROPERTY_VALUE_MAX] = {};
    __system_property_get("ro.product.device", value);
    // 17 bytes are the 16 characters and the terminating zero, so a longer name with the same
    // beginning does not match. The buffer starts zeroed, so an unset property compares as not V2.
    return memcmp(value, "goggles_model_v2", 17) == 0;
}

// Packs the three pointers into the attribute record at the offsets the task call expects. What is
// copied is the address of the name, not its characters; the callers pass literals, which last for
// the whole run. 0 means success.
int create_task(const char *name, void *argument, void *(*entry)(void *)) {
    uint8_t attributes[TASK_ATTR_SIZE] = {};
    memcpy(attributes + TASK_ATTR_NAME_OFFSET, &name, sizeof name);
    memcpy(attributes + TASK_ATTR_ARGUMENT_OFFSET, &argument, sizeof argument);
    memcpy(attributes + TASK_ATTR_ENTRY_OFFSET, &entry, sizeof entry);
    return duss_osal_task_create(attributes, nullptr);
}

bool create_recorder() {
    // Made on the first "record start" or "record frames" and then reused for later recordings,
    // whereas playback objects can be replaced.
    if (media.recorder != nullptr) return true;
    uint8_t *recorder = new_object(SIM_RECORDER_SIZE);
    if (recorder == nullptr) return false;
    media.recorder = recorder;
    return create_task("record_thread", recorder, record_task) == 0;
}

// A new playback pair, as the vendor makes for each playback; the old objects
// stay allocated, since the library may still hold them.
bool create_player_tasks() {
    retire(media.decoder);
    retire(media.player_task_arg);
    uint8_t *decoder = new_object(SIM_DECODER_SIZE);
    uint8_t *task_arg = new_object(SIM_PLAYER_TASK_ARG_SIZE);
    uint8_t *player = new_object(SIM_LOCAL_PLAYER_SIZE);
    uint8_t *record = new_object(SIM_PLAYER_RECORD_SIZE);
    if (decoder == nullptr || task_arg == nullptr || player == nullptr || record == nullptr) return false;
    store<uint32_t>(player, PLAYER_STATE, PLAYER_STOPPED);
    store_pointer(player, PLAYER_RECORD, record);
    store_pointer(task_arg, goggles_are_v2() ? PLAYER_TASK_ARG_PLAYER_V2 : PLAYER_TASK_ARG_PLAYER, player);
    // Retired players and records stay reachable through the retired list.
    retire(media.player);
    retire(media.player_record);
    media.decoder = decoder;
    media.player_task_arg = task_arg;
    media.player = player;
    media.player_record = record;
    media.pair_played = false;
    int player_result = create_task("player_thread", task_arg, player_task);
    int decoder_result = create_task("vdec_thread", decoder, decoder_task);
    return player_result == 0 && decoder_result == 0;
}

// The device path of a command as a path of this machine, or "" when too long.
std::string host_path(const char *device_path, size_t capacity) {
    char path[4096];
    // The limit applies to the translated path, which can be longer than the one typed. The
    // capacity includes the terminating zero, so with 200 a path of 199 bytes passes and one of
    // 200 is refused.
    if (!platform_path(device_path, path, sizeof path) || strlen(path) >= capacity) return "";
    return path;
}

void create_video_file(const std::string &path) {
    // Append mode creates a missing file and leaves the contents of an existing one alone. Failure
    // is not reported, and the recording starts all the same.
    FILE *video = fopen(path.c_str(), "ab");
    if (video != nullptr) fclose(video);
}

bool parse_count(const char *text, long long *out) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) return false;
    *out = value;
    return true;
}

void record_start(const char *video) {
    std::string path = host_path(video, RECORDER_PATH_CAPACITY);
    if (path.empty()) {
        printf("record: video path missing or longer than %d bytes\n", RECORDER_PATH_CAPACITY - 1);
        return;
    }
    if (!create_recorder()) {
        printf("record: cannot create the recorder task\n");
        return;
    }
    create_video_file(path);
    uint8_t *recorder = media.recorder;
    // Holds off record_task until state, start time and counter all belong to the new recording;
    // it could otherwise count from the old start time.
    std::lock_guard<std::mutex> fields(field_lock);
    // Shows the recorder as stopped while its path is replaced.
    store<uint32_t>(recorder, RECORDER_STATE, 0);
    // Clearing the whole field removes the tail of a longer earlier path and supplies the
    // terminating zero, which the copy below does not write.
    memset(recorder + RECORDER_PATH, 0, RECORDER_PATH_CAPACITY);
    memcpy(recorder + RECORDER_PATH, path.c_str(), path.size());
    store<uint32_t>(recorder, RECORDER_MANUAL, 0);
    store<uint32_t>(recorder, RECORDER_COUNTER, 0);
    media.record_started_ms.store(now_ms());
    // Release order: a reader that loads this 1 with acquire order also sees the path and the
    // zeroed counter written before it.
    __atomic_store_n(reinterpret_cast<uint32_t *>(recorder + RECORDER_STATE), 1u, __ATOMIC_RELEASE);
    printf("record started %s\n", path.c_str());
}

void play_stop() {
    if (media.player == nullptr) return;
    store<uint8_t>(media.player, PLAYER_ACTIVE, 0);
    store<uint32_t>(media.player, PLAYER_STATE, PLAYER_STOPPED);
    store<uint32_t>(media.decoder, DECODER_RUNNING, 0);
}

void play_start(const char *video) {
    std::string path = host_path(video, SIM_PLAYER_RECORD_SIZE - RECORD_PATH);
    if (path.empty()) {
        printf("play: video path missing or too long\n");
        return;
    }
    // Every playback runs on a pair of tasks of its own, as the vendor makes
    // them: one still playing is stopped first. A pair made by "tasks" and
    // not yet played is this playback's.
    if (media.player == nullptr || media.pair_played) {
        play_stop();
        if (!create_player_tasks()) {
            printf("play: cannot create the player tasks\n");
            return;
        }
    }
    media.pair_played = true;
    uint8_t *player = media.player;
    std::lock_guard<std::mutex> fields(field_lock);
    store<uint32_t>(player, PLAYER_STATE, PLAYER_STOPPED);
    memset(media.player_record + RECORD_PATH, 0, SIM_PLAYER_RECORD_SIZE - RECORD_PATH);
    memcpy(media.player_record + RECORD_PATH, path.c_str(), path.size());
    store<uint32_t>(media.decoder, DECODER_MANUAL, 0);
    store<int64_t>(media.decoder, DECODER_POSITION, 0);
    media.play_started_ms.store(now_ms());
    store<uint32_t>(media.decoder, DECODER_RUNNING, 1);
    store<uint8_t>(player, PLAYER_IDLE, 0);
    store<uint8_t>(player, PLAYER_ACTIVE, 1);
    __atomic_store_n(reinterpret_cast<uint32_t *>(player + PLAYER_STATE), PLAYER_PLAYING, __ATOMIC_RELEASE);
    printf("playing %s\n", path.c_str());
}

// Matches whole words: "play" fits "play" and "play  a.mp4", leaving rest at "" and "a.mp4", but
// does not fit "player". On a mismatch *rest is not changed.
bool starts_with(const char *line, const char *word, const char **rest) {
    size_t n = strlen(word);
    if (strncmp(line, word, n) != 0 || (line[n] != '\0' && line[n] != ' ')) return false;
    *rest = line + n;
    while (**rest == ' ') ++*rest;
    return true;
}

}  // namespace

bool vendor_media_command(const char *line) {
    if (line == nullptr) return false;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const char *rest = nullptr;
    const char *command = text.c_str();
    std::lock_guard<std::mutex> guard(command_lock);
    if (starts_with(command, "record", &rest)) {
        const char *argument = nullptr;
        long long frames = 0;
        if (starts_with(rest, "start", &argument) && *argument != '\0') {
            record_start(argument);
        } else if (starts_with(rest, "stop", &argument) && *argument == '\0') {
            if (media.recorder != nullptr) store<uint32_t>(media.recorder, RECORDER_STATE, 0);
            printf("record stopped\n");
        } else if (starts_with(rest, "frames", &argument) && parse_count(argument, &frames) &&
                   frames <= UINT32_MAX) {
            if (!create_recorder()) {
                printf("record: cannot create the recorder task\n");
            } else {
                std::lock_guard<std::mutex> fields(field_lock);
                store<uint32_t>(media.recorder, RECORDER_MANUAL, 1);
                store<uint32_t>(media.recorder, RECORDER_COUNTER, static_cast<uint32_t>(frames));
                printf("record frames %lld\n", frames);
            }
        } else {
            printf("record: expected \"start <video path>\", \"stop\" or \"frames <n>\"\n");
        }
        return true;
    }
    if (starts_with(command, "play", &rest)) {
        const char *argument = nullptr;
        long long position = 0;
        if (starts_with(rest, "stop", &argument) && *argument == '\0') {
            play_stop();
            printf("play stopped\n");
        } else if (starts_with(rest, "position", &argument) && parse_count(argument, &position)) {
            if (media.decoder == nullptr) {
                printf("play: nothing is playing\n");
            } else {
                std::lock_guard<std::mutex> fields(field_lock);
                store<uint32_t>(media.decoder, DECODER_MANUAL, 1);
                store<int64_t>(media.decoder, DECODER_POSITION, static_cast<int64_t>(position));
                printf("play position %lld\n", position);
            }
        } else if (*rest != '\0') {
            play_start(rest);
        } else {
            printf("play: expected \"<video path>\", \"position <ms>\" or \"stop\"\n");
        }
        return true;
    }
    if (strcmp(command, "tasks") == 0) {
        if (create_player_tasks())
            printf("tasks created\n");
        else
            printf("tasks: cannot create the player tasks\n");
        return true;
    }
    return false;
}

const char *vendor_media_help() {
    return "  record start VIDEO   the recorder records VIDEO (a device path; the file is created)\n"
           "  record stop          the recorder stops\n"
           "  record frames N      the recorder's frame counter is N from now on (else 60 a second)\n"
           "  play VIDEO           the player plays VIDEO, its position counting from 0 ms, on new\n"
           "                       player_thread and vdec_thread tasks (the playing one stops)\n"
           "  play position MS     the decoder's position is MS from now on\n"
           "  play stop            the player stops\n"
           "  tasks                new player_thread and vdec_thread tasks, as for a new playback\n";
}
