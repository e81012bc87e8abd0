// SPDX-License-Identifier: GPL-3.0-or-later
// Routes:
//   GET  /                the page
//   GET  /stream          multipart/x-mixed-replace of PNG frames, one per
//                         push while the viewer keeps up, the latest otherwise
//   GET  /frame.png       the frame last pushed
//   GET  /api/status      JSON of what the preview sees
//   POST /api/save-png    writes the current frame into the output folder
//   POST /api/record/start, /api/record/stop
//   POST /api/settings    {"NAME": true|false}: restarts the chain with that setting
// Every request must name this server in Host (no other name may resolve to
// it), come from the page itself when it says where it comes from (Origin,
// Sec-Fetch-Site), and a POST must carry JSON, which a plain form on another
// site cannot send. Any route added later is under the same checks.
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
std::string listen_address;  // as given to server_bind
int listen_port = 0;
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

void refuse(httplib::Response &response, int status, const std::string &why) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(why + "\n", "text/plain");
}

bool is_wildcard(const std::string &address) { return address == "0.0.0.0" || address == "::" || address.empty(); }

// An address as it stands in a Host header: IPv6 in brackets.
std::string host_form(const std::string &address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Host names this server: the address it listens on (for a wildcard, the
// address the connection came in on) or localhost, with its port. A name
// that someone else's DNS resolves to 127.0.0.1 is not one of them.
bool host_is_ours(const httplib::Request &request) {
    if (request.get_header_value_count("Host") != 1) return false;
    std::string host = request.get_header_value("Host");
    std::string port = ":" + std::to_string(listen_port);
    std::vector<std::string> names = {"localhost", host_form(is_wildcard(listen_address) ? request.local_addr : listen_address)};
    for (const std::string &name : names) {
        if (host == name + port) return true;
        if (listen_port == 80 && host == name) return true;
    }
    return false;
}

// A request from the page: no Origin, or the origin of the page's own Host;
// and no fetch metadata that says another site (a page elsewhere may embed
// the stream or submit to the actions otherwise).
bool origin_is_ours(const httplib::Request &request) {
    if (request.has_header("Origin") &&
        (request.get_header_value_count("Origin") != 1 || request.get_header_value("Origin") != "http://" + request.get_header_value("Host")))
        return false;
    if (request.has_header("Sec-Fetch-Site")) {
        std::string site = request.get_header_value("Sec-Fetch-Site");
        if (site != "same-origin" && site != "none") return false;
    }
    return true;
}

bool is_json(const httplib::Request &request) {
    std::string type = request.get_header_value("Content-Type");
    std::string media = type.substr(0, type.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    for (char &c : media) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return media == "application/json";
}

httplib::Server::HandlerResponse check_request(const httplib::Request &request, httplib::Response &response) {
    if (!host_is_ours(request)) {
        refuse(response, 403, "this preview answers to http://" + host_form(listen_address) + ":" + std::to_string(listen_port) + "/ only");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!origin_is_ours(request)) {
        refuse(response, 403, "requests from other sites are refused");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method != "GET" && request.method != "HEAD" && !is_json(request)) {
        refuse(response, 415, "send a JSON body (Content-Type: application/json)");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// The body of an action: a JSON object, or null with a 400 answered.
nlohmann::json json_body(const httplib::Request &request, httplib::Response &response) {
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        response.status = 400;
        json(response, R"({"ok": false, "error": "the body is not a JSON object"})");
        return nullptr;
    }
    return body;
}

void action(const httplib::Request &request, httplib::Response &response, std::string (*run)()) {
    if (json_body(request, response).is_null()) return;
    json(response, run());
}

}  // namespace

bool server_bind(const std::string &address, int port, std::string *error) {
    listen_address = address;
    listen_port = port;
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
    server.Post("/api/save-png", [](const httplib::Request &q, httplib::Response &r) { action(q, r, session_save_png); });
    server.Post("/api/record/start", [](const httplib::Request &q, httplib::Response &r) {
        action(q, r, [] { return session_record(true); });
    });
    server.Post("/api/record/stop", [](const httplib::Request &q, httplib::Response &r) {
        action(q, r, [] { return session_record(false); });
    });
    server.Post("/api/settings", [](const httplib::Request &request, httplib::Response &r) {
        nlohmann::json body = json_body(request, r);
        if (body.is_null()) return;
        if (body.size() != 1 || !body.begin().value().is_boolean()) {
            r.status = 400;
            json(r, R"({"ok": false, "error": "one setting at a time, true or false: {\"fakehd\": true}"})");
            return;
        }
        json(r, session_set(body.begin().key(), body.begin().value().get<bool>()));
    });
    server.set_pre_routing_handler(check_request);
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
