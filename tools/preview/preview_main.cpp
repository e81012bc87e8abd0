// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-preview: shows in a web browser what the goggles would show for the
// flight controller on a serial device. It runs the real skyrelay on that
// device and the goggles simulator with the real liboverlayhook.so, and
// serves the frames that the library pushes at http://127.0.0.1:PORT/.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_check.h"
#include "tools/files/tool_files.h"
#include "tools/preview/preview_frames.h"
#include "tools/preview/preview_server.h"
#include "tools/preview/preview_session.h"

namespace {

const char USAGE[] =
    "usage: varnel-preview SERIAL [options]\n"
    "Runs skyrelay on the flight controller at SERIAL (a USB serial device such as\n"
    "/dev/ttyACM0, or the pseudo-terminal of fc_sim) and the goggles simulator with\n"
    "liboverlayhook.so, in a scratch device root with fc_keepalive on, and shows the\n"
    "frames the library pushes, over a test picture, at http://127.0.0.1:PORT/.\n"
    "\n"
    "  --fonts DIR      install the font files font*.bin of DIR (default: made from\n"
    "                   DejaVu Sans Mono Bold with varnel-fontmaker)\n"
    "  --config FILE    start from the settings of this config.json; its problems are\n"
    "                   shown as varnel-config check shows them, here and on the\n"
    "                   page, and a file the goggles could not read at all stops\n"
    "                   the preview\n"
    "  --port N         HTTP port (default 8080); one preview per port\n"
    "  --listen ADDR    listen on ADDR instead of 127.0.0.1 (anyone who reaches it\n"
    "                   can watch and use the preview)\n"
    "  --out DIR        where saved PNGs, recordings, layout backups and kept layouts\n"
    "                   go (default: this folder)\n"
    "  -h, --help       this text\n"
    "\n"
    "The page shows the display mode, the flight controller's variant, frames per\n"
    "second and the air status; it saves PNGs, records .osd files (play them with\n"
    "varnel-osd) and restarts the chain with FakeHD, compress_osd or the status\n"
    "overlay switched. Its layout editor moves the flight controller's OSD elements\n"
    "(Betaflight, INAV; ArduPilot read-only) through the relay's pseudo-terminal: each\n"
    "move is written, read back and undone when it does not hold, nothing is written\n"
    "while the flight controller is armed or its CLI or a menu is open, and before the\n"
    "first write every position is backed up into --out; \"Save to flight controller\"\n"
    "stores them. Ctrl-C stops everything it started. Its scratch folder is\n"
    "$TMPDIR/varnel-preview-PID-XXXXXX (/tmp without TMPDIR); folders that a killed\n"
    "preview left there are removed at the next start.\n";

// Written by the signal handler and read by main and session_run, hence atomic; the handler does
// nothing else, as little is allowed inside one.
std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

// A program built beside this one, or the path given at build time.
std::string built(const char *path) { return path; }

bool parse_port(const char *text, int *port) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    // Text without digits leaves end at its start, and "80a" leaves it at the "a"; both are
    // refused. A number too large for long is clamped by strtol and fails the upper limit. On
    // failure *port keeps its value.
    if (end == text || *end != '\0' || value < 1 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

// Says what varnel-config check says of the file, and keeps it for the page
// in *said. False when the goggles could not read it at all (every setting
// would take its default), which a preview of that file would only hide.
bool config_usable(const std::string &path, std::vector<std::string> *said) {
    std::vector<config_problem> problems;
    const std::string name = tool_printable(path);
    if (config_check_file(path.c_str(), &problems) == CONFIG_READ_MISSING) {
        fprintf(stderr, "%s: %s\n", name.c_str(), CONFIG_MISSING_TEXT);
        return false;
    }
    bool unreadable = false;
    for (const config_problem &problem : problems) {
        fprintf(stderr, "%s: %s\n", name.c_str(), problem.message.c_str());
        said->push_back(problem.message);
        unreadable = unreadable || problem.kind == PROBLEM_FILE;
    }
    if (unreadable) fprintf(stderr, "varnel-preview: give a config.json the goggles can read, or no --config\n");
    return !unreadable;
}

std::string absolute(const std::string &path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved, such as a folder that does not exist, comes back unchanged,
    // so no error shows here.
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

}  // namespace

int main(int argc, char **argv) {
    enum { OPT_FONTS = 1000, OPT_CONFIG, OPT_PORT, OPT_LISTEN, OPT_OUT };
    static const option long_options[] = {
        {"fonts", required_argument, nullptr, OPT_FONTS},   {"config", required_argument, nullptr, OPT_CONFIG},
        {"port", required_argument, nullptr, OPT_PORT},     {"listen", required_argument, nullptr, OPT_LISTEN},
        {"out", required_argument, nullptr, OPT_OUT},       {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    session_options options;
    options.out_dir = ".";
    std::string listen_address = "127.0.0.1";
    bool listen_given = false;
    int port = 8080;
    int c;
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (c) {
        case OPT_FONTS: options.fonts_dir = optarg; break;
        case OPT_CONFIG: options.config_file = optarg; break;
        case OPT_PORT:
            if (!parse_port(optarg, &port)) {
                fprintf(stderr, "varnel-preview: bad port '%s' (1-65535)\n", optarg);
                return 2;
            }
            break;
        case OPT_LISTEN:
            listen_address = optarg;
            listen_given = true;
            break;
        case OPT_OUT: options.out_dir = optarg; break;
        case 'h': fputs(USAGE, stdout); return 0;
        default: fputs(USAGE, stderr); return 2;
        }
    }
    if (argc - optind != 1) {
        fprintf(stderr, "varnel-preview: give one serial device\n%s", USAGE);
        return 2;
    }
    options.serial = argv[optind];
    if (options.serial.empty()) {
        // Mostly "$(cat FILE)" of a FILE not written yet: say so, rather than
        // starting a chain on no device and showing why it cannot open it.
        fprintf(stderr,
                "varnel-preview: the serial device is empty; give its path, such as /dev/ttyACM0 or the\n"
                "pseudo-terminal that fc_sim prints (an empty \"$(cat FILE)\" means that FILE was empty or missing)\n");
        return 2;
    }
    if (!options.config_file.empty() && !config_usable(options.config_file, &options.config_problems)) return 2;
    struct stat about {};
    if (stat(options.out_dir.c_str(), &about) != 0 || !S_ISDIR(about.st_mode)) {
        fprintf(stderr, "varnel-preview: the output folder %s does not exist\n", options.out_dir.c_str());
        return 2;
    }
    options.out_dir = absolute(options.out_dir);
    if (!options.fonts_dir.empty()) options.fonts_dir = absolute(options.fonts_dir);
    options.programs = {built(VARNEL_PREVIEW_SKYRELAY), built(VARNEL_PREVIEW_GOGGLES_SIM), built(VARNEL_PREVIEW_OVERLAY),
                        built(VARNEL_PREVIEW_TAP),      built(VARNEL_PREVIEW_FONT_MAKER),  built(VARNEL_PREVIEW_DICTIONARY),
                        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"};
    if (listen_given && listen_address != "127.0.0.1")
        fprintf(stderr,
                "varnel-preview: warning: listening on %s, not only on this machine: anyone who can reach it "
                "can watch the OSD, start recordings and write PNGs into %s\n",
                listen_address.c_str(), options.out_dir.c_str());

    // Ctrl-C and kill end the loop below, which stops the chain.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The port first: a second preview on it fails here, before it starts anything.
    std::string error;
    if (!server_bind(listen_address, port, &error)) {
        fprintf(stderr, "varnel-preview: %s\n", error.c_str());
        return 1;
    }
    if (!session_open(options, &error)) {
        fprintf(stderr, "varnel-preview: %s\n", error.c_str());
        server_stop();
        session_close();
        return 1;
    }
    if (!stop_requested.load()) {  // else Ctrl-C came while it prepared: serve nothing
        frames_start();
        server_start();
        bool v6 = listen_address.find(':') != std::string::npos;
        printf("varnel-preview: serving http://%s%s%s:%d/ (Ctrl-C stops)\n", v6 ? "[" : "", listen_address.c_str(), v6 ? "]" : "",
               port);
        fflush(stdout);
        session_run(stop_requested);
    }
    server_stop();
    frames_stop();
    session_close();
    printf("varnel-preview: stopped\n");
    return 0;
}
