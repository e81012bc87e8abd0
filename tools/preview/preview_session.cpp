// SPDX-License-Identifier: GPL-3.0-or-later
// The supervisor loop and the page's actions, behind one lock.
#include "tools/preview/preview_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/msp.h"
#include "tools/files/tool_files.h"
#include "tools/preview/json_text.h"
#include "tools/preview/preview_frames.h"
#include "tools/preview/preview_layout.h"
#include "tools/preview/preview_link.h"
#include "tools/preview/scratch_dir.h"

namespace {

// Path as the goggles see it. session_record puts session.root in front of it to find the
// recording's .osd on this machine.
const char *const VIDEO_DIR = "/storage/sdcard0/DCIM/100MEDIA";

// The one state that session_run's supervisor and the page's actions share. A change of settings
// only stores the new values and raises restart; the next supervise_locked pass stops the old
// chain and starts the new one, so the page's request does not wait for that.
struct session_state {
    std::mutex lock;  // everything below, and the chain's processes
    session_options options;
    // Directory from chain_make_root. The chain's config, tap.socket and the frame files live
    // under it, and device paths are looked up below it.
    std::string root;
    std::string base_config;
    chain_settings settings;
    std::string state = "starting";  // starting, no-device, silent, running, restarting, failed
    std::string message;
    // True keeps the message until the state moves on; false lets supervise_locked drop it after
    // INFO_SHOWN_MS.
    bool problem = false;
    bool restart = false;  // the settings changed: run the chain again
    // Set by a successful start and cleared only by stop_chain_locked, so it stays true after a
    // process died until chain_check reports that.
    bool running = false;
    // Silence is counted from here until the first OSD arrives.
    int64_t started_ms = 0;
    // Goes up at each start that got its config written, also when the start then fails. It names
    // the frame file and goes to the editor in its context.
    int generation = 0;
    bool recording = false;
    std::string video;  // device path of the video being recorded
    int video_number = 0;
    std::deque<std::string> log;  // what the chain did, newest last, for the panel
    std::string restart_what;     // what the coming restart changes, for its notice
    int64_t message_ms = 0;       // when the message was set
};

constexpr int64_t INFO_SHOWN_MS = 6000;  // a notice that is no problem goes after this long

constexpr size_t LOG_LINES = 12;

session_state session;

std::string json_reply(bool ok, const char *key, const std::string &value) {
    // Each inner pair starts with a string, so nlohmann builds an object: (false, "error", "not
    // recording") gives the fields ok = false and error = "not recording".
    nlohmann::json reply = {{"ok", ok}, {key, value}};
    return json_text(reply);
}

// A name in the output folder that does not exist yet.
std::string fresh_output(const std::string &stem, const char *extension) {
    return tool_fresh_output(session.options.out_dir, stem, extension);
}

// lock held.
void note(const std::string &line) {
    // The format yields 9 characters, as in "14:05:09 ", plus the terminating zero, so 16 bytes
    // are enough.
    char clock[16];
    time_t now = time(nullptr);
    tm local{};
    // localtime_r fills the caller's own tm, where localtime would share one buffer between
    // threads.
    localtime_r(&now, &local);
    strftime(clock, sizeof clock, "%H:%M:%S ", &local);
    session.log.push_back(clock + line);
    while (session.log.size() > LOG_LINES) session.log.pop_front();
}

// Lock held. The state string is also read back: supervise_locked takes "restarting" as the sign
// that the coming start is a restart.
void set_state(const char *state, const std::string &message, bool problem) {
    session.state = state;
    // The time moves only when the text changes. The supervisor may set the same message on every
    // pass without making it look new.
    if (message != session.message) session.message_ms = monotonic_ms();
    session.message = message;
    session.problem = problem;
}

std::string settings_text(const chain_settings &s) {
    std::string text;
    // The std::string is needed because two character pointers cannot be joined with +. A result
    // reads "FakeHD on, compress_osd off, status overlay on".
    text += std::string("FakeHD ") + (s.fakehd ? "on" : "off");
    text += std::string(", compress_osd ") + (s.compress_osd ? "on" : "off");
    text += std::string(", status overlay ") + (s.status_overlay ? "on" : "off");
    return text;
}

// lock held. A recording in progress is finished and kept first.
void stop_chain_locked() {
    // Makes a second call harmless, such as the one at the end of session_run when no chain was
    // up.
    if (!session.running) return;
    // Has to come before chain_stop, while the goggles can still take a command. The reply is not
    // looked at, because the chain is stopped whatever it says.
    if (session.recording) chain_goggles("record stop", {"ok record", "error"}, 3000);
    session.recording = false;
    frames_attach("");
    chain_stop();
    session.running = false;
}

// lock held. True when the chain runs.
bool start_chain_locked() {
    std::string error;
    // The config is written anew at each start, which is why a changed setting needs a restart to
    // take effect. A failure here leaves before anything is attached or counted.
    if (!chain_write_config(session.root, session.base_config, session.settings, &error)) {
        set_state("failed", error, true);
        return false;
    }
    // Done before the start, so that nothing the new chain sends is wiped. supervise_locked reads
    // last_osd_ms == 0 as "no OSD from this chain yet".
    link_reset();
    // Each start gets a frame file of its own name: the third one uses frames-3.bin and removes
    // frames-2.bin. On the first start frames-0.bin does not exist, and the failing unlink is
    // ignored.
    session.generation++;
    std::string frame_file = session.root + "/frames-" + std::to_string(session.generation) + ".bin";
    std::string old_file = session.root + "/frames-" + std::to_string(session.generation - 1) + ".bin";
    unlink(old_file.c_str());
    // Attached before the chain runs; when chain_start fails, the empty path below takes it back.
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
    // O_NOCTTY keeps the port from becoming this process's controlling terminal, O_NONBLOCK keeps
    // open from waiting for a carrier, and O_CLOEXEC keeps child processes from inheriting the
    // descriptor.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    return "";
}

// One pass of the supervisor, lock held.
void supervise_locked() {
    // Stops the old chain only. With running now false, the block below starts the new one in the
    // same pass. Several changes made between two passes end in one restart, and restart_what
    // names the last of them.
    if (session.restart) {
        session.restart = false;
        stop_chain_locked();
        set_state("restarting", "Restarting the chain with " + session.restart_what + ".", false);
    }
    if (!session.running) {
        // Tried before every start, so a missing or busy port is reported with its reason and no
        // chain is launched for it. The next pass tries again.
        std::string reason = try_serial(session.options.serial);
        if (!reason.empty()) {
            set_state("no-device", session_no_device_message(session.options.serial, reason), true);
            return;
        }
        // Has to be read before set_state below replaces the state. If the port could not be
        // opened after a restart, the state has become "no-device" by now, and the later start is
        // logged as a plain one.
        bool restarted = session.state == "restarting";
        // A restart's start-up toasts would only stack over the picture: the
        // panel's log says what happened instead.
        session.settings.quiet_start = restarted || session.settings.quiet_start;
        // start_chain_locked has already set the "failed" state and its message. running is still
        // false, so the next pass tries again.
        if (!start_chain_locked()) return;
        if (restarted) {
            set_state("starting", "Restarted the chain with " + session.restart_what + ".", false);
            note("restarted with " + session.restart_what + " (start-up toasts hidden)");
        } else {
            set_state("starting", "", false);
            note("started with " + settings_text(session.settings));
        }
        return;
    }
    // An empty string means that the chain is still up; otherwise it is the text shown and logged.
    std::string ended = chain_check();
    if (!ended.empty()) {
        // Read before stop_chain_locked takes the chain down, so that the message can carry what
        // the relay said.
        std::string output = chain_relay_output();
        stop_chain_locked();
        set_state("failed", ended + (output.empty() ? "" : ": " + output) + ". Starting it again.", true);
        note(ended);
        return;
    }
    link_view link = link_snapshot();
    int64_t now = monotonic_ms();
    // Silence counts from the last OSD, or from the chain's start while none has come. With the
    // last OSD at 50000 and now at 50400, it is 400 ms. The limit differs in the same way:
    // SLOW_SILENCE_MS after an OSD, SILENCE_MS before the first.
    int64_t since = link.last_osd_ms != 0 ? link.last_osd_ms : session.started_ms;
    const int silence_ms = link.last_osd_ms != 0 ? SLOW_SILENCE_MS : SILENCE_MS;
    if (now - since > silence_ms) {
        // A silent chain is not restarted, so the state returns to running by itself when OSD
        // arrives. A controller that drew and then stopped gets another explanation than one that
        // never drew.
        set_state("silent",
                  link.draw_screens > 0 ? session_stopped_message(session.options.serial, link.draw_screens)
                                        : session_silence_message(session.options.serial, link.fc_messages > 0, silence_ms),
                  true);
    } else if (link.last_osd_ms != 0) {
        // A restart notice stays until the first OSD of the new chain has shown.
        if (session.state != "running" && session.problem) set_state("running", "", false);
        else session.state = "running";
        // The time counts from when the message was set, not from the first OSD. A notice set at
        // 1000 is still there at 7000 and goes on the first pass after that.
        if (!session.problem && !session.message.empty() && now - session.message_ms > INFO_SHOWN_MS)
            set_state("running", "", false);
    }
}

// Passes -1 as the resolution while the link has not reported one.
shown_grid grid_of(const link_view &link, bool fakehd) {
    return layout_shown_grid(link.has_resolution ? link.resolution : -1, fakehd, link.variant);
}

std::string mode_text(const shown_grid &grid) {
    // Tested first, because a FakeHD picture is laid out on the HD grid and has to be told apart
    // from real HD.
    if (grid.fakehd) return "FakeHD: SD layout spread over HD 60 x 22 (24 x 36 px)";
    if (grid.geometry.columns == MODE_50X18_GEOMETRY.columns) return "50 x 18 (24 x 36 px glyphs)";
    if (grid.geometry.columns == HD_MODE_GEOMETRY.columns) return "HD 60 x 22 (24 x 36 px glyphs)";
    return "SD 30 x 15 (36 x 54 px glyphs)";
}

}  // namespace

std::string session_no_device_message(const std::string &serial, const std::string &reason) {
    return "Cannot open the serial device " + serial + ": " + reason +
           ".\nUsual causes: the flight controller is not plugged in or shows up under another name "
           "(ls /dev/ttyACM* /dev/ttyUSB*), another program (a configurator) holds the port, or this user may "
           "not open it (the dialout group). Trying again every second.";
}

// answers tells whether MSP messages came back at all and picks the list of causes. The time is
// cut to whole seconds: 2500 ms reads "2 s".
std::string session_silence_message(const std::string &serial, bool answers, int silent_ms) {
    std::string head = "No OSD has arrived from " + serial + " for " + std::to_string(silent_ms / 1000) + " s: ";
    if (answers)
        return head +
               "the flight controller answers MSP but sends no DisplayPort (check its OSD device and serial "
               "function).\nThe line, cable and baud rate work, since it answers. Usual causes: the port's function "
               "on the flight controller is MSP but not MSP DisplayPort (set it in the configurator's Ports tab), or "
               "its OSD device is not the HD OSD / DisplayPort video system; INAV draws only when something polls it, "
               "which fc_keepalive (on in this preview) covers.";
    return head +
           "no answer at all (wrong port, baud or cable).\nThe relay asks for the flight controller's variant every "
           "half second and nothing came back. Usual causes: this is not the port the flight controller is wired "
           "to, or the port's function on the flight controller is not MSP; the baud rate is not the relay's 115200 "
           "(230400 with fast_serial); TX and RX are not crossed, or the ground is missing.";
}

// Takes the count only for the wording: 1 gives "after 1 screen", 2 gives "after 2 screens".
std::string session_stopped_message(const std::string &serial, uint64_t screens) {
    return "No OSD has arrived from " + serial + " for " + std::to_string(SLOW_SILENCE_MS / 1000) + " s, after " +
           std::to_string(screens) + (screens == 1 ? " screen" : " screens") +
           ": the flight controller stopped drawing.\nUsual causes: it restarted or lost power, or the cable came loose.";
}

// Prepares everything but the chain, which the first pass of session_run starts. On false, *error
// comes from the step that failed.
bool session_open(const session_options &options, std::string *error) {
    std::lock_guard<std::mutex> guard(session.lock);
    session.options = options;
    if (!chain_read_base_config(options.config_file, &session.base_config, error)) return false;
    session.settings = chain_settings_of(session.base_config);
    session.root = chain_make_root(options.programs, options.fonts_dir, error);
    if (session.root.empty()) return false;
    // Needs the root, where the socket lies. start_chain_locked gives the chain this same path, so
    // the link is up before the chain first starts.
    return link_start(session.root + "/tap.socket", error);
}

// Blocks until stop is set, then takes the chain down before it returns.
void session_run(const std::atomic<bool> &stop) {
    while (!stop.load()) {
        {
            // The inner block frees the lock before the editor's turn. session_editor_context
            // locks the same mutex, which is not recursive, and the page's actions get in during
            // the sleeps.
            std::lock_guard<std::mutex> guard(session.lock);
            supervise_locked();
        }
        // The editor learns what each element draws from every screen it can see.
        for (int i = 0; i < 4 && !stop.load(); ++i) {
            editor_tick(session_editor_context());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::lock_guard<std::mutex> guard(session.lock);
    stop_chain_locked();
}

// Call it after session_run has returned: the directory removed here holds the config, socket and
// frame files of a running chain.
void session_close() {
    link_stop();
    std::lock_guard<std::mutex> guard(session.lock);
    scratch_dir_remove();
}

namespace {

std::string air_value(const link_view &link, uint16_t value, const char *format, double scale) {
    if (!link.has_status) return "no air status yet";
    // 0xFFFF marks a value the air side could not read, so it must not be scaled and shown as a
    // number.
    if (value == 0xFFFF) return "unknown (no sensor file)";
    char text[32];
    // Dividing by a double gives the double that the %f formats need. A raw voltage of 1600 with
    // scale 64 prints "25.00 V".
    snprintf(text, sizeof text, format, value / scale);
    return text;
}

nlohmann::json grid_json(const shown_grid &grid) {
    const display_mode &g = grid.geometry;
    return {{"name", grid.name}, {"columns", g.columns}, {"rows", g.rows}, {"glyph_width", g.glyph_width},
            {"glyph_height", g.glyph_height}, {"x", g.x_offset}, {"y", g.y_offset}, {"fakehd", grid.fakehd}};
}

// lock held.
nlohmann::json fonts_json(const link_view &link) {
    std::string variant = chain_font_variant(link.variant);
    nlohmann::json choices = nlohmann::json::array();
    // The symbol font is no set from the folder, so it is added by hand and comes first.
    choices.push_back(std::string(CHAIN_SYMBOL_FONT));
    for (const std::string &set : chain_font_sets(session.root)) choices.push_back(set);
    nlohmann::json chosen = nlohmann::json::object();
    for (const char *v : CHAIN_FONT_VARIANTS) chosen[v] = chain_font_of(session.settings, v);
    return {{"variant", variant}, {"choices", choices}, {"chosen", chosen}};
}

}  // namespace

std::string session_status_json() {
    link_view link = link_snapshot();
    latency_figures latency = layout_latency(link_osd_send_times(monotonic_ns()), frames_push_times());
    std::lock_guard<std::mutex> guard(session.lock);
    shown_grid grid = grid_of(link, session.settings.fakehd);
    // Compressed frames leave no columns and rows to report, so the text says that instead of a
    // size such as "60 x 22".
    std::string written = link.columns_written > 0
                              ? std::to_string(link.columns_written) + " x " + std::to_string(link.rows_written)
                              : (link.compressed ? "compressed frames" : "nothing written yet");
    // Rates are rounded to one decimal: 29.97 becomes 299.7, then 300, then 30.0. The degree
    // sign's string is split before the C, because C is a hex digit and would be read as part of
    // the \xB0 escape.
    nlohmann::json status = {
        {"state", session.state},
        {"message", session.message},
        {"problem", session.problem},
        {"serial", session.options.serial},
        {"mode", mode_text(grid)},
        {"grid", grid_json(grid)},
        {"written", written},
        {"fc",
         {{"variant", link.variant},
          {"firmware", link.fc_version},
          {"api", link.api_version},
          {"answers", link.fc_messages > 0},
          {"messages", link.fc_messages},
          {"displayport", link.displayport_messages},
          {"draws", link.draw_screens}}},
        {"osd_fps", std::round(link.osd_fps * 10.0) / 10.0},
        {"refresh_fps", std::round(frames_rate() * 10.0) / 10.0},
        {"frames", frames_pushed()},
        {"latency", {{"samples", latency.samples}, {"median_ms", latency.median_ms}, {"p90_ms", latency.p90_ms}}},
        {"osd_datagrams", link.osd_datagrams},
        {"air",
         {{"datagrams", link.status_datagrams},
          {"temperature", air_value(link, link.temperature, "%.0f \xC2\xB0""C", 1.0)},
          {"voltage", air_value(link, link.voltage, "%.2f V", 64.0)}}},
        {"outside", layout_outside_advice(layout_outside(link.screen, grid), grid)},
        {"recording", session.recording},
        {"settings",
         {{"fakehd", session.settings.fakehd},
          {"compress_osd", session.settings.compress_osd},
          {"status_overlay", session.settings.status_overlay}}},
        {"fonts", fonts_json(link)},
        {"log", session.log},
        {"out_dir", session.options.out_dir},
        {"config", {{"file", session.options.config_file}, {"problems", session.options.config_problems}}},
    };
    return json_text(status);
}

namespace {

// What the link knows now, and the grid the goggles show it in.
shown_grid grid_now(link_view *link) {
    *link = link_snapshot();
    std::lock_guard<std::mutex> guard(session.lock);
    return grid_of(*link, session.settings.fakehd);
}

}  // namespace

std::string session_screen_json() {
    link_view link;
    shown_grid grid = grid_now(&link);
    nlohmann::json rows = nlohmann::json::array();
    // Sends the whole character map and not just the shown grid, so codes drawn outside the grid
    // are there too. The nesting is row first, then column.
    for (int row = 0; row < CHARACTER_MAP_ROWS; ++row) {
        nlohmann::json codes = nlohmann::json::array();
        for (int column = 0; column < CHARACTER_MAP_COLUMNS; ++column)
            codes.push_back(link.screen.cells[character_map_index(column, row)]);
        rows.push_back(codes);
    }
    nlohmann::json outside = nlohmann::json::array();
    // Each entry is a [column, row] pair, the other way round from the nesting of cells.
    for (const auto &[column, row] : layout_outside(link.screen, grid)) outside.push_back({column, row});
    nlohmann::json screen = {{"grid", grid_json(grid)}, {"drawn", link.has_screen}, {"cells", rows}, {"outside", outside}};
    return json_text(screen);
}

std::string session_layout_json() {
    link_view link;
    shown_grid grid = grid_now(&link);
    std::string layout = layout_json(link.screen, grid, link.variant);
    // The positions as the flight controller holds them, once the editor read
    // them: what an import matches by name. Added after the runs, whose one
    // element a line stays as it is.
    std::string positions = editor_elements_json();
    // The exact tail of the layout text, 6 characters long. Dropping its last 3 leaves the closing
    // bracket of the list, after which the positions and a new closing brace follow. A layout with
    // any other tail is returned unchanged, and the size test keeps the subtraction from wrapping
    // below zero.
    const std::string end = "\n ]\n}\n";
    if (positions != "null" && layout.size() > end.size() && layout.compare(layout.size() - end.size(), end.size(), end) == 0)
        layout = layout.substr(0, layout.size() - 3) + ",\n \"positions\": " + positions + "\n}\n";
    return layout;
}

// Takes the lock itself, so it must not be called with the lock held. The grid is worked out from
// the same link snapshot the context carries, so the two agree.
editor_context session_editor_context() {
    editor_context context;
    context.link = link_snapshot();
    std::lock_guard<std::mutex> guard(session.lock);
    context.pty_path = chain_pty_path(session.root);
    context.chain_generation = session.generation;
    context.chain_running = session.running;
    context.cache_serial = session.settings.cache_serial;
    context.fakehd = session.settings.fakehd;
    context.grid = grid_of(context.link, session.settings.fakehd);
    context.out_dir = session.options.out_dir;
    return context;
}

std::string session_config_json() {
    // Keeps the supervisor from rewriting the config while it is read.
    std::lock_guard<std::mutex> guard(session.lock);
    return chain_config_text(session.root);
}

std::string session_set_font(const std::string &variant, const std::string &font) {
    std::lock_guard<std::mutex> guard(session.lock);
    bool known_variant = false;
    // Only variants from this list pass, so a misspelt one cannot add an entry to the settings.
    for (const char *v : CHAIN_FONT_VARIANTS) known_variant = known_variant || variant == v;
    if (!known_variant) return json_reply(false, "error", "unknown font variant " + variant);
    // The page knows a set by the name it was shown (its stray bytes escaped).
    std::string chosen = font;
    if (font != CHAIN_SYMBOL_FONT) {
        chosen.clear();
        // An exact name wins over an escaped one: the loop runs on after an escaped match, and a
        // later exact match replaces it. Without an exact match the first escaped one stays.
        // chosen then holds the folder's real bytes, while the reply repeats the page's spelling.
        for (const std::string &set : chain_font_sets(session.root))
            if (set == font || (chosen.empty() && tool_valid_utf8(set) == font)) chosen = set;
        if (chosen.empty()) return json_reply(false, "error", "no font " + font + " in the fonts folder");
    }
    chain_settings next = session.settings;
    bool replaced = false;
    for (auto &[key, choice] : next.fonts)
        if (key == variant) choice = chosen, replaced = true;
    // A variant that had no entry yet gets one; otherwise the loop above has changed it in place.
    if (!replaced) next.fonts.emplace_back(variant, chosen);
    session.settings = next;
    session.restart = true;
    std::string what = "font " + font + " for " + (variant.empty() ? std::string("the plain files") : variant);
    session.restart_what = what;
    // Shown at once, before the supervisor gets to the restart. Its own pass sets the same text
    // again.
    set_state("restarting", "Restarting the chain with " + what + ".", false);
    note("font: " + what);
    return json_reply(true, "font", font);
}

std::string session_save_png() {
    // Waits without the lock, so the supervisor and other requests go on. The shared pointer keeps
    // this frame alive while newer ones arrive.
    std::shared_ptr<const encoded_frame> frame = frames_current(2000);
    if (!frame) return json_reply(false, "error", "no frame has been pushed yet");
    std::string path;
    {
        std::lock_guard<std::mutex> guard(session.lock);
        path = fresh_output("preview", ".png");
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(frame->png.data()), static_cast<std::streamsize>(frame->png.size()));
    // Closed before the test, because buffered bytes may reach the disk only now. The test then
    // catches a failed open, write or flush alike.
    out.close();
    if (!out) return json_reply(false, "error", "cannot write " + path);
    return json_reply(true, "path", path);
}

// Holds the lock for the whole exchange with the goggles, so no restart can take the chain away in
// the middle of it.
std::string session_record(bool start) {
    std::lock_guard<std::mutex> guard(session.lock);
    if (!session.running) return json_reply(false, "error", "the chain is not running");
    if (start) {
        if (session.recording) return json_reply(false, "error", "already recording");
        char name[64];
        // The number goes up before the goggles are asked, so a refused start uses it up and no
        // name comes twice. The first is VIDEO0001.mp4.
        snprintf(name, sizeof name, "%s/VIDEO%04d.mp4", VIDEO_DIR, ++session.video_number);
        std::string reply = chain_goggles(std::string("record start ") + name, {"ok record", "error"}, 5000);
        // An empty reply, which is how no answer shows, fails this comparison too.
        if (reply.compare(0, 9, "ok record") != 0)
            return json_reply(false, "error", reply.empty() ? "the goggles simulator did not answer" : reply);
        session.recording = true;
        session.video = name;
        return json_reply(true, "path", "");
    }
    if (!session.recording) return json_reply(false, "error", "not recording");
    // Cleared before the goggles are asked. A failed stop still ends the recording here, so a new
    // one can be started and stop_chain_locked sends no second stop.
    session.recording = false;
    std::string reply = chain_goggles("record stop", {"ok record", "error"}, 5000);
    if (reply.compare(0, 9, "ok record") != 0)
        return json_reply(false, "error", reply.empty() ? "the goggles simulator did not answer" : reply);
    // The library closes the .osd file at the next drawn frame after the stop.
    chain_goggles("wait-frames 3 3000", {"ok wait-frames", "timeout wait-frames"}, 5000);
    // Cuts the 4 characters of ".mp4": VIDEO0001.mp4 becomes VIDEO0001.osd, in the same device
    // folder below session.root.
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
    // Changed on a copy, so an unknown name returns with the session untouched.
    chain_settings next = session.settings;
    if (name == "fakehd") next.fakehd = on;
    else if (name == "compress_osd") next.compress_osd = on;
    else if (name == "status_overlay") next.status_overlay = on;
    else return json_reply(false, "error", "unknown setting " + name);
    session.settings = next;
    // Raised even when the switch already had this value, so setting it again restarts the chain
    // too.
    session.restart = true;
    session.restart_what = settings_text(next);
    set_state("restarting", "Restarting the chain with " + settings_text(next) + ".", false);
    return json_reply(true, "settings", settings_text(next));
}
