// SPDX-License-Identifier: GPL-3.0-or-later
// Routes:
//   GET  /                the page
//   GET  /stream          multipart/x-mixed-replace of PNG frames, one per
//                         push while the viewer keeps up, the latest otherwise
//   GET  /frame.png       the frame last pushed
//   GET  /api/status      JSON of what the preview sees
//   POST /api/save-png    writes the current frame into the output folder
//   POST /api/record/start, /api/record/stop
//   POST /api/settings?NAME=0|1   restarts the chain with that setting
#include "tools/preview/preview_server.h"

#include <httplib.h>

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/preview/preview_frames.h"
#include "tools/preview/preview_page.h"
#include "tools/preview/preview_session.h"

namespace {

httplib::Server server;
std::atomic<bool> stopping{false};
const char BOUNDARY[] = "varnelframe";

void stream(const httplib::Request &, httplib::Response &response) {
    response.set_header("Cache-Control", "no-store");
    auto last = std::make_shared<uint64_t>(0);
    response.set_chunked_content_provider(std::string("multipart/x-mixed-replace; boundary=") + BOUNDARY,
                                          [last](size_t, httplib::DataSink &sink) {
        while (!stopping.load()) {
            if (!sink.is_writable()) return false;
            std::shared_ptr<const encoded_frame> frame = frames_wait(*last, 500);
            if (!frame) continue;
            *last = frame->number;
            std::string head = std::string("--") + BOUNDARY + "\r\nContent-Type: image/png\r\nContent-Length: " +
                               std::to_string(frame->png.size()) + "\r\n\r\n";
            // A slow viewer blocks here; the frames pushed meanwhile are skipped.
            if (!sink.write(head.data(), head.size())) return false;
            if (!sink.write(reinterpret_cast<const char *>(frame->png.data()), frame->png.size())) return false;
            if (!sink.write("\r\n", 2)) return false;
            return true;
        }
        return false;
    });
}

void json(httplib::Response &response, const std::string &text) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(text, "application/json");
}

}  // namespace

bool server_bind(const std::string &address, int port, std::string *error) {
    server.Get("/", [](const httplib::Request &, httplib::Response &r) { r.set_content(PREVIEW_PAGE, "text/html; charset=utf-8"); });
    server.Get("/stream", stream);
    server.Get("/frame.png", [](const httplib::Request &, httplib::Response &r) {
        std::shared_ptr<const encoded_frame> frame = frames_current(2000);
        if (!frame) {
            r.status = 503;
            r.set_content("no frame has been pushed yet\n", "text/plain");
            return;
        }
        r.set_header("Cache-Control", "no-store");
        r.set_content(reinterpret_cast<const char *>(frame->png.data()), frame->png.size(), "image/png");
    });
    server.Get("/api/status", [](const httplib::Request &, httplib::Response &r) { json(r, session_status_json()); });
    server.Post("/api/save-png", [](const httplib::Request &, httplib::Response &r) { json(r, session_save_png()); });
    server.Post("/api/record/start", [](const httplib::Request &, httplib::Response &r) { json(r, session_record(true)); });
    server.Post("/api/record/stop", [](const httplib::Request &, httplib::Response &r) { json(r, session_record(false)); });
    server.Post("/api/settings", [](const httplib::Request &request, httplib::Response &r) {
        if (request.params.size() != 1) {
            r.status = 400;
            json(r, R"({"ok": false, "error": "one setting at a time"})");
            return;
        }
        const auto &[name, value] = *request.params.begin();
        if (value != "0" && value != "1") {
            r.status = 400;
            json(r, R"({"ok": false, "error": "a setting is 0 or 1"})");
            return;
        }
        json(r, session_set(name, value == "1"));
    });
    // ---- Placing elements, diagnosis and export (the page's grid, read-out and downloads).
    //   GET  /api/screen        the flight controller's last drawn screen, JSON
    //   GET  /api/layout.json   download: the runs of cells it draws
    //   GET  /api/config.json   download: the settings the chain runs with
    //   POST /api/font          {"variant": "inav", "font": "symbol" | SET}: restarts the chain
    server.Get("/api/screen", [](const httplib::Request &, httplib::Response &r) { json(r, session_screen_json()); });
    server.Get("/api/layout.json", [](const httplib::Request &, httplib::Response &r) {
        r.set_header("Content-Disposition", "attachment; filename=\"osd-layout.json\"");
        json(r, session_layout_json());
    });
    server.Get("/api/config.json", [](const httplib::Request &, httplib::Response &r) {
        std::string text = session_config_json();
        if (text.empty()) {
            r.status = 503;
            json(r, R"({"ok": false, "error": "the chain has not started yet"})");
            return;
        }
        r.set_header("Content-Disposition", "attachment; filename=\"config.json\"");
        json(r, text);
    });
    server.Post("/api/font", [](const httplib::Request &request, httplib::Response &r) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("variant") || !body["variant"].is_string() ||
            !body.contains("font") || !body["font"].is_string()) {
            r.status = 400;
            json(r, R"({"ok": false, "error": "give {\"variant\": NAME, \"font\": NAME}"})");
            return;
        }
        json(r, session_set_font(body["variant"].get<std::string>(), body["font"].get<std::string>()));
    });
    // ---- end of placing elements, diagnosis and export.
    server.set_keep_alive_max_count(1000000);
    if (!server.bind_to_port(address.c_str(), port)) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + " (in use, or not an address of this machine)";
        return false;
    }
    return true;
}

void server_run() { server.listen_after_bind(); }

void server_stop() {
    stopping.store(true);
    server.stop();
}
