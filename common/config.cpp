// The configuration store: one JSON object read lazily from the device's
// configuration file and kept for the life of the process.
#include "config.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "platform_path.h"

namespace {

constexpr const char *CONFIG_FILE = "/opt/etc/package-config/varnel/config.json";

// A real configuration is a few hundred bytes; anything far larger is not one
// of ours and is treated like a missing file instead of being parsed.
constexpr off_t CONFIG_MAX_BYTES = 1 << 20;

// Never freed, so the strings handed out stay valid. A pointer rather than an
// object: the overlay library must have no global with a dynamic constructor.
constinit nlohmann::json *config_root = nullptr;

// Documents dropped by config_forget_for_testing, kept reachable so that the
// strings they handed out stay valid (and leak checkers see them as held).
struct retired_config {
    nlohmann::json *document;
    retired_config *next;
};
constinit retired_config *retired_configs = nullptr;

bool read_config_file(std::string *text) {
    char path[PATH_MAX];
    if (!platform_path(CONFIG_FILE, path, sizeof path)) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block us
    if (fd < 0) return false;
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= CONFIG_MAX_BYTES;
    if (ok) {
        text->resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < text->size()) {
            ssize_t got = read(fd, text->data() + done, text->size() - done);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;  // the file shrank while we read it
            done += static_cast<size_t>(got);
        }
        text->resize(done);
    }
    close(fd);
    return ok;
}

// Loads the file unless an earlier lookup already did; true when the store
// holds an object. A failed load leaves nothing behind, so the next lookup
// tries again.
bool load_config() {
    if (config_root != nullptr) return true;
    try {
        std::string text;
        if (!read_config_file(&text)) return false;
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_object()) return false;
        config_root = new nlohmann::json(std::move(parsed));
        return true;
    } catch (...) {
        // Out of memory while reading or parsing: behave as without a file.
        return false;
    }
}

// The member named key, or null when there is none (or no configuration).
const nlohmann::json *find_member(const char *key) {
    if (key == nullptr || !load_config()) return nullptr;
    try {
        auto member = config_root->find(key);
        if (member == config_root->end()) return nullptr;
        return &*member;
    } catch (...) {
        return nullptr;  // no exception may leave a C entry point
    }
}

int clamp_to_int(double value) {
    if (std::isnan(value)) return 0;
    value = std::trunc(value);
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int get_boolean_config_value(const char *key) {
    const nlohmann::json *member = find_member(key);
    return member != nullptr && member->is_boolean() && member->get<bool>() ? 1 : 0;
}

int get_integer_config_value(const char *key) {
    const nlohmann::json *member = find_member(key);
    if (member == nullptr) return 0;
    if (member->is_number_unsigned()) {
        uint64_t value = member->get<uint64_t>();
        return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
    }
    if (member->is_number_integer()) {
        int64_t value = member->get<int64_t>();
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
        return static_cast<int>(value);
    }
    if (member->is_number_float()) return clamp_to_int(member->get<double>());
    return 0;
}

const char *get_string_config_value(const char *key) {
    const nlohmann::json *member = find_member(key);
    if (member == nullptr || !member->is_string()) return nullptr;
    return member->get_ref<const std::string &>().c_str();
}

void config_forget_for_testing() {
    if (config_root == nullptr) return;
    retired_configs = new retired_config{config_root, retired_configs};
    config_root = nullptr;
}

void config_release_for_testing() {
    delete config_root;
    config_root = nullptr;
}
