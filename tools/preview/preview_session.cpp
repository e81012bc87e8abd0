// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor loop and the page's actions, behind one lock.
#include "tools/preview/preview_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/msp.h"
#include "tools/preview/preview_frames.h"
#include "tools/preview/preview_link.h"
#include "tools/preview/scratch_dir.h"

namespace {

const char *const VIDEO_DIR = "/storage/sdcard0/DCIM/100MEDIA";

struct session_state {
    std::mutex lock;  // everything below, and the chain's processes
    session_options options;
    std::string root;
    std::string base_config;
    chain_settings settings;
    std::string state = "starting";  // starting, no-device, silent, running, restarting, failed
    std::string message;
    bool problem = false;
    bool restart = false;  // the settings changed: run the chain again
    bool running = false;
    int64_t started_ms = 0;
    int generation = 0;
    bool recording = false;
    std::string video;  // device path of the video being recorded
    int video_number = 0;
};

session_state session;

std::string json_reply(bool ok, const char *key, const std::string &value) {
    nlohmann::json reply = {{"ok", ok}, {key, value}};
    return reply.dump();
}

std::string stamp() {
    char text[32];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// A name in the output folder that does not exist yet.
std::string fresh_output(const std::string &stem, const char *extension) {
    std::string base = session.options.out_dir + "/" + stem + "-" + stamp();
    std::string path = base + extension;
    for (int n = 2; access(path.c_str(), F_OK) == 0; ++n) path = base + "-" + std::to_string(n) + extension;
    return path;
}

void set_state(const char *state, const std::string &message, bool problem) {
    session.state = state;
    session.message = message;
    session.problem = problem;
}

std::string settings_text(const chain_settings &s) {
    std::string text;
    text += std::string("FakeHD ") + (s.fakehd ? "on" : "off");
    text += std::string(", compress_osd ") + (s.compress_osd ? "on" : "off");
    text += std::string(", status overlay ") + (s.status_overlay ? "on" : "off");
    return text;
}

// lock held. A recording in progress is finished and kept first.
void stop_chain_locked() {
    if (!session.running) return;
    if (session.recording) chain_goggles("record stop", {"ok record", "error"}, 3000);
    session.recording = false;
    frames_attach("");
    chain_stop();
    session.running = false;
}

// lock held. True when the chain runs.
bool start_chain_locked() {
    std::string error;
    if (!chain_write_config(session.root, session.base_config, session.settings, &error)) {
        set_state("failed", error, true);
        return false;
    }
    link_reset();
    session.generation++;
    std::string frame_file = session.root + "/frames-" + std::to_string(session.generation) + ".bin";
    std::string old_file = session.root + "/frames-" + std::to_string(session.generation - 1) + ".bin";
    unlink(old_file.c_str());
    frames_attach(frame_file);
    if (!chain_start(session.options.programs, session.root, session.options.serial, frame_file,
                     session.root + "/tap.socket", &error)) {
        frames_attach("");
        set_state("failed", "The chain did not start: " + error, true);
        return false;
    }
    session.running = true;
    session.started_ms = monotonic_ms();
    return true;
}

// Opens the serial device as skyrelay will; "" when it can, else the reason.
std::string try_serial(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    return "";
}

// One pass of the supervisor, lock held.
void supervise_locked() {
    if (session.restart) {
        session.restart = false;
        stop_chain_locked();
        set_state("restarting", "Restarting the chain with " + settings_text(session.settings) + ".", false);
    }
    if (!session.running) {
        std::string reason = try_serial(session.options.serial);
        if (!reason.empty()) {
            set_state("no-device", session_no_device_message(session.options.serial, reason), true);
            return;
        }
        bool restarted = session.state == "restarting";
        if (!start_chain_locked()) return;
        if (restarted)
            set_state("starting", "Restarted the chain with " + settings_text(session.settings) + ".", false);
        else
            set_state("starting", "", false);
        return;
    }
    std::string ended = chain_check();
    if (!ended.empty()) {
        std::string output = chain_relay_output();
        stop_chain_locked();
        set_state("failed", ended + (output.empty() ? "" : ": " + output) + ". Starting it again.", true);
        return;
    }
    link_view link = link_snapshot();
    int64_t now = monotonic_ms();
    int64_t since = link.last_osd_ms != 0 ? link.last_osd_ms : session.started_ms;
    if (now - since > SILENCE_MS) {
        set_state("silent", session_silence_message(session.options.serial), true);
    } else if (link.last_osd_ms != 0) {
        // A restart notice stays until the first OSD of the new chain has shown.
        if (session.state != "running" && session.problem) set_state("running", "", false);
        else session.state = "running";
    }
}

std::string mode_text(const link_view &link, bool fakehd) {
    uint32_t resolution = link.has_resolution ? static_cast<uint32_t>(link.resolution) : MSP_DP_RESOLUTION_SD;
    if (fakehd && msp_dp_resolution_is_default(resolution)) return "FakeHD: SD layout spread over HD 60 x 22 (24 x 36 px)";
    if (resolution == MSP_DP_RESOLUTION_50X18 || resolution == MSP_DP_RESOLUTION_50X18_ALT)
        return "50 x 18 (24 x 36 px glyphs)";
    if (resolution == MSP_DP_RESOLUTION_HD) return "HD 60 x 22 (24 x 36 px glyphs)";
    return "SD 30 x 15 (36 x 54 px glyphs)";
}

}  // namespace

std::string session_no_device_message(const std::string &serial, const std::string &reason) {
    return "Cannot open the serial device " + serial + ": " + reason +
           ".\nUsual causes: the flight controller is not plugged in or shows up under another name "
           "(ls /dev/ttyACM* /dev/ttyUSB*), another program (a configurator) holds the port, or this user may "
           "not open it (the dialout group). Trying again every second.";
}

std::string session_silence_message(const std::string &serial) {
    return "No OSD has arrived from " + serial + " for " + std::to_string(SILENCE_MS / 1000) +
           " s.\nUsual causes: the port's function on the flight controller is not MSP DisplayPort (set it in the "
           "configurator's Ports tab and select the HD OSD / DisplayPort video system); the baud rate is not the "
           "relay's 115200 (230400 with fast_serial); INAV draws only when something polls it, which fc_keepalive "
           "(on in this preview) covers.";
}

bool session_open(const session_options &options, std::string *error) {
    std::lock_guard<std::mutex> guard(session.lock);
    session.options = options;
    if (!chain_read_base_config(options.config_file, &session.base_config, error)) return false;
    session.settings = chain_settings_of(session.base_config);
    session.root = chain_make_root(options.programs, options.fonts_dir, error);
    if (session.root.empty()) return false;
    return link_start(session.root + "/tap.socket", error);
}

void session_run(const std::atomic<bool> &stop) {
    while (!stop.load()) {
        {
            std::lock_guard<std::mutex> guard(session.lock);
            supervise_locked();
        }
        for (int i = 0; i < 4 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard<std::mutex> guard(session.lock);
    stop_chain_locked();
}

void session_close() {
    link_stop();
    std::lock_guard<std::mutex> guard(session.lock);
    scratch_dir_remove();
}

std::string session_status_json() {
    link_view link = link_snapshot();
    std::lock_guard<std::mutex> guard(session.lock);
    char number[32];
    nlohmann::json air = {{"datagrams", link.status_datagrams}};
    if (link.has_status && link.temperature != 0xFFFF) {
        air["temperature"] = std::to_string(link.temperature) + " \xC2\xB0""C";
    } else {
        air["temperature"] = link.has_status ? "unknown (no sensor file)" : "no air status yet";
    }
    if (link.has_status && link.voltage != 0xFFFF) {
        snprintf(number, sizeof number, "%.2f V", link.voltage / 64.0);
        air["voltage"] = number;
    } else {
        air["voltage"] = link.has_status ? "unknown (no sensor file)" : "no air status yet";
    }
    std::string grid = link.columns_written > 0 ? std::to_string(link.columns_written) + " x " + std::to_string(link.rows_written)
                                                : (link.compressed ? "compressed frames" : "nothing written yet");
    nlohmann::json status = {
        {"state", session.state},
        {"message", session.message},
        {"problem", session.problem},
        {"serial", session.options.serial},
        {"mode", mode_text(link, session.settings.fakehd)},
        {"grid", grid},
        {"variant", link.variant},
        {"fps", std::round(frames_rate() * 10.0) / 10.0},
        {"frames", frames_pushed()},
        {"osd_datagrams", link.osd_datagrams},
        {"air", air},
        {"recording", session.recording},
        {"settings",
         {{"fakehd", session.settings.fakehd},
          {"compress_osd", session.settings.compress_osd},
          {"status_overlay", session.settings.status_overlay}}},
        {"out_dir", session.options.out_dir},
    };
    return status.dump();
}

std::string session_save_png() {
    std::shared_ptr<const encoded_frame> frame = frames_current(2000);
    if (!frame) return json_reply(false, "error", "no frame has been pushed yet");
    std::string path;
    {
        std::lock_guard<std::mutex> guard(session.lock);
        path = fresh_output("preview", ".png");
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(frame->png.data()), static_cast<std::streamsize>(frame->png.size()));
    out.close();
    if (!out) return json_reply(false, "error", "cannot write " + path);
    return json_reply(true, "path", path);
}

std::string session_record(bool start) {
    std::lock_guard<std::mutex> guard(session.lock);
    if (!session.running) return json_reply(false, "error", "the chain is not running");
    if (start) {
        if (session.recording) return json_reply(false, "error", "already recording");
        char name[64];
        snprintf(name, sizeof name, "%s/VIDEO%04d.mp4", VIDEO_DIR, ++session.video_number);
        std::string reply = chain_goggles(std::string("record start ") + name, {"ok record", "error"}, 5000);
        if (reply.compare(0, 9, "ok record") != 0)
            return json_reply(false, "error", reply.empty() ? "the goggles simulator did not answer" : reply);
        session.recording = true;
        session.video = name;
        return json_reply(true, "path", "");
    }
    if (!session.recording) return json_reply(false, "error", "not recording");
    session.recording = false;
    std::string reply = chain_goggles("record stop", {"ok record", "error"}, 5000);
    if (reply.compare(0, 9, "ok record") != 0)
        return json_reply(false, "error", reply.empty() ? "the goggles simulator did not answer" : reply);
    // The library closes the .osd file at the next drawn frame after the stop.
    chain_goggles("wait-frames 3 3000", {"ok wait-frames", "timeout wait-frames"}, 5000);
    std::string osd = session.root + session.video.substr(0, session.video.size() - 4) + ".osd";
    std::string path = fresh_output("preview", ".osd");
    std::ifstream in(osd, std::ios::binary);
    if (!in) return json_reply(false, "error", "the goggles wrote no " + osd + " (no OSD drawn while recording?)");
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (!out) return json_reply(false, "error", "cannot write " + path);
    return json_reply(true, "path", path);
}

std::string session_set(const std::string &name, bool on) {
    std::lock_guard<std::mutex> guard(session.lock);
    chain_settings next = session.settings;
    if (name == "fakehd") next.fakehd = on;
    else if (name == "compress_osd") next.compress_osd = on;
    else if (name == "status_overlay") next.status_overlay = on;
    else return json_reply(false, "error", "unknown setting " + name);
    session.settings = next;
    session.restart = true;
    set_state("restarting", "Restarting the chain with " + settings_text(next) + ".", false);
    return json_reply(true, "settings", settings_text(next));
}
