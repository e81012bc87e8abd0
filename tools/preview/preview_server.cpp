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
//   GET  /api/editor, POST /api/editor/...   the layout editor (editor_session.h)
// Every request must name this server in Host (no other name may resolve to
// it), come from the page itself when it says where it comes from (Origin,
// Sec-Fetch-Site), and a POST must carry JSON, which a plain form on another
// site cannot send. Any route added later is under the same checks.
//
// No client can hold it: a connection waits for its request in the waiting
// room (preview_waiting_room.h), not on a worker, and is dropped when the
// request is not whole within a few seconds; a body is a few KB at most, a
// viewer that stops reading is dropped, the streams are few, and the
// workers outnumber them.
#include "tools/preview/preview_server.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/preview/preview_frames.h"
#include "tools/preview/preview_page.h"
#include "tools/preview/preview_session.h"
#include "tools/preview/preview_waiting_room.h"

namespace {

constexpr size_t WORKERS = 32;                // whole requests served at once; the rest wait their turn
constexpr int MAX_STREAMS = 8;                // viewers at once (a page holds one)
constexpr size_t MAX_BODY = 4096;             // the actions' bodies are a few bytes
constexpr int REQUEST_LIMIT_MS = 10000;       // from its first byte to the end of its body
constexpr int IDLE_LIMIT_MS = 5000;           // a new or kept-alive connection with nothing to read
constexpr int WRITE_LIMIT_MS = 5000;          // a client that takes nothing for this long is dropped
constexpr size_t REQUESTS_PER_CONNECTION = 100;
constexpr size_t MAX_HEAD = 16384;            // request line and headers
constexpr size_t MAX_WAITING = 256;           // connections waiting for a request (each holds a descriptor)
constexpr int SLICE_MS = 100;                 // waits look at the stop this often

std::atomic<bool> stopping{false};
std::string listen_address;  // as given to server_bind
int listen_port = 0;
const char BOUNDARY[] = "varnelframe";
std::atomic<int> streams{0};
// Set while a request is handled on this worker: end its connection after
// the answer (a refused request may have left a body unread).
thread_local bool close_after_answer = false;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until fd is ready for events, for at most limit_ms (and never past
// the stop). False on timeout, stop or error.
bool wait_ready(int fd, short events, int64_t limit_ms) {
    int64_t end = now_ms() + limit_ms;
    for (;;) {
        int64_t left = end - now_ms();
        if (left <= 0 || stopping.load()) return false;
        pollfd wait{fd, events, 0};
        int ready = poll(&wait, 1, static_cast<int>(std::min<int64_t>(left, SLICE_MS)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) return (wait.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

std::string numeric_address(const sockaddr_storage &address, socklen_t size, int *port) {
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&address), size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    *port = atoi(service);
    std::string text = host;
    if (text.compare(0, 7, "::ffff:") == 0 && text.find('.') != std::string::npos) text.erase(0, 7);
    return text;
}

// One client connection as the server's request parser reads it. Reads are
// buffered and end at the request's deadline: a client that sends its
// headers a byte at a time cannot keep a worker for longer than that.
class connection final : public httplib::Stream {
public:
    // bytes: what the waiting room read of the request.
    connection(int fd, std::string bytes) : fd_(fd), buffer_(std::move(bytes)) {}
    void start_request() { deadline_ms_ = now_ms() + REQUEST_LIMIT_MS; }

    bool is_readable() const override { return has_buffered() || wait_ready(fd_, POLLIN, deadline_ms_ - now_ms()); }
    bool is_writable() const override {
        if (!wait_ready(fd_, POLLOUT, WRITE_LIMIT_MS)) return false;
        // A viewer that has gone shows as readable with nothing to read.
        pollfd peek{fd_, POLLIN, 0};
        if (poll(&peek, 1, 0) > 0) {
            char byte;
            if (recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
        }
        return true;
    }
    ssize_t read(char *data, size_t size) override {
        if (!has_buffered()) {
            if (!wait_ready(fd_, POLLIN, deadline_ms_ - now_ms())) return -1;
            char chunk[4096];
            ssize_t got;
            do got = recv(fd_, chunk, sizeof chunk, 0);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            buffer_.assign(chunk, static_cast<size_t>(got));
            at_ = 0;
        }
        size_t n = std::min(size, buffer_.size() - at_);
        memcpy(data, buffer_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *data, size_t size) override {
        if (!wait_ready(fd_, POLLOUT, WRITE_LIMIT_MS)) return -1;
        ssize_t sent;
        do sent = send(fd_, data, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &size) == 0) ip = numeric_address(address, size, &port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) == 0) ip = numeric_address(address, size, &port);
    }
    socket_t socket() const override { return fd_; }
    bool has_buffered() const { return at_ < buffer_.size(); }
    // What was read beyond the request served: the start of the next one.
    std::string unread() const { return buffer_.substr(at_); }

private:
    int fd_;
    int64_t deadline_ms_ = 0;
    std::string buffer_;
    size_t at_ = 0;
};

// Runs what it is given where it is given it: the accepting thread only
// hands each new connection to the waiting room.
class hand_over final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// cpp-httplib's server with the connections served as above, and a stop that
// holds at any moment: before it listens, while it listens, after.
class preview_http final : public httplib::Server {
public:
    // Stops accepting. The listening socket is only shut here, and closed by
    // close_listener once the accepting thread has ended.
    void stop_accepting() {
        socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock == INVALID_SOCKET) return;
        ::shutdown(sock, SHUT_RDWR);  // wakes accept(), now or when it is called
        stopped_sock_ = sock;
    }
    void close_listener() {
        if (stopped_sock_ != INVALID_SOCKET) ::close(stopped_sock_);
        stopped_sock_ = INVALID_SOCKET;
    }

    // Answers the whole request in bytes on a worker; a connection kept
    // alive goes back to wait for its next request.
    void serve(int sock, std::string bytes, size_t served) {
        connection client(sock, std::move(bytes));
        client.start_request();
        bool closed = false;
        bool last = served + 1 >= REQUESTS_PER_CONNECTION || stopping.load();
        close_after_answer = false;
        bool ok = process_request(client, last, closed, nullptr);
        if (ok && !closed && !last && !close_after_answer) {
            waiting_add(sock, client.unread(), served + 1);
            return;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        waiting_add(sock, "", 0);
        return true;
    }
    socket_t stopped_sock_ = INVALID_SOCKET;
};

preview_http server;
std::thread accepting;
std::unique_ptr<httplib::ThreadPool> workers;

void request_ready(int fd, std::string bytes, size_t served) {
    auto request = std::make_shared<std::string>(std::move(bytes));
    workers->enqueue([fd, request, served] { server.serve(fd, std::move(*request), served); });
}

// Counts a viewer for as long as its response lives.
struct stream_slot {
    stream_slot() = default;
    stream_slot(const stream_slot &) = delete;
    ~stream_slot() { streams.fetch_sub(1); }
};

void stream(const httplib::Request &, httplib::Response &response) {
    response.set_header("Cache-Control", "no-store");
    if (streams.fetch_add(1) >= MAX_STREAMS) {
        streams.fetch_sub(1);
        response.status = 503;
        response.set_header("Retry-After", "2");
        response.set_content("too many viewers; close another page of this preview\n", "text/plain");
        return;
    }
    auto slot = std::make_shared<stream_slot>();
    auto last = std::make_shared<uint64_t>(0);
    response.set_chunked_content_provider(std::string("multipart/x-mixed-replace; boundary=") + BOUNDARY,
                                          [last, slot](size_t, httplib::DataSink &sink) {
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
    close_after_answer = true;
    response.set_header("Connection", "close");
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
        // A link elsewhere may open the page in its own tab; the page cannot
        // be framed (see the default headers), and what it then sends is
        // same-origin.
        bool opened = (request.method == "GET" || request.method == "HEAD") &&
                      request.get_header_value("Sec-Fetch-Mode") == "navigate" &&
                      request.get_header_value("Sec-Fetch-Dest") == "document";
        if (site != "same-origin" && site != "none" && !opened) return false;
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
    // The page sends its bodies with a length; another framing would be read
    // on a worker, at the client's pace.
    if (request.has_header("Transfer-Encoding")) {
        refuse(response, 411, "send the body with a Content-Length");
        return httplib::Server::HandlerResponse::Handled;
    }
    // Refused on its length, before a byte of it is read.
    if (request.has_header("Content-Length") && strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > MAX_BODY) {
        refuse(response, 413, "a body is at most " + std::to_string(MAX_BODY) + " bytes");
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

// The editor's actions: {"index": N, "column": C, "row": R} and the like.
int body_int(const nlohmann::json &body, const char *key, bool *ok) {
    if (!body.contains(key) || !body[key].is_number_integer()) {
        *ok = false;
        return 0;
    }
    return body[key].get<int>();
}

void editor_action(const char *path, std::string (*run)(const editor_context &, const nlohmann::json &, bool *)) {
    server.Post(path, [run](const httplib::Request &request, httplib::Response &r) {
        nlohmann::json body = json_body(request, r);
        if (body.is_null()) return;
        bool ok = true;
        std::string answer = run(session_editor_context(), body, &ok);
        if (!ok) {
            r.status = 400;
            json(r, R"({"ok": false, "message": "missing or wrong fields in the body"})");
            return;
        }
        json(r, answer);
    });
}

void editor_routes() {
    editor_action("/api/editor/read", [](const editor_context &c, const nlohmann::json &, bool *) { return editor_read(c); });
    editor_action("/api/editor/move", [](const editor_context &c, const nlohmann::json &b, bool *ok) {
        int index = body_int(b, "index", ok), column = body_int(b, "column", ok), row = body_int(b, "row", ok);
        return *ok ? editor_move(c, index, column, row) : std::string();
    });
    editor_action("/api/editor/visible", [](const editor_context &c, const nlohmann::json &b, bool *ok) {
        int index = body_int(b, "index", ok);
        if (!b.contains("visible") || !b["visible"].is_boolean()) *ok = false;
        return *ok ? editor_set_visible(c, index, b["visible"].get<bool>()) : std::string();
    });
    editor_action("/api/editor/undo", [](const editor_context &c, const nlohmann::json &, bool *) { return editor_undo(c); });
    editor_action("/api/editor/redo", [](const editor_context &c, const nlohmann::json &, bool *) { return editor_redo(c); });
    editor_action("/api/editor/save", [](const editor_context &c, const nlohmann::json &, bool *) { return editor_save(c); });
    editor_action("/api/editor/restore", [](const editor_context &c, const nlohmann::json &, bool *) { return editor_restore(c); });
    editor_action("/api/editor/keep", [](const editor_context &c, const nlohmann::json &, bool *) { return editor_keep_for_grid(c); });
    editor_action("/api/editor/layout", [](const editor_context &c, const nlohmann::json &b, bool *ok) {
        int layout = body_int(b, "layout", ok);
        return *ok ? editor_select_layout(c, layout) : std::string();
    });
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
    // No other site may frame the page and lure clicks onto its buttons.
    server.set_default_headers({{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"},
                                {"X-Content-Type-Options", "nosniff"}});
    server.set_payload_max_length(MAX_BODY);
    server.new_task_queue = [] { return new hand_over; };
    // Without SO_REUSEPORT: a second preview on the same port must fail to
    // bind instead of sharing it. SO_REUSEADDR only lets a restart bind while
    // the last run's connections linger.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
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
        nlohmann::json body = json_body(request, r);
        if (body.is_null()) return;
        if (!body.contains("variant") || !body["variant"].is_string() ||
            !body.contains("font") || !body["font"].is_string()) {
            r.status = 400;
            json(r, R"({"ok": false, "error": "give {\"variant\": NAME, \"font\": NAME}"})");
            return;
        }
        json(r, session_set_font(body["variant"].get<std::string>(), body["font"].get<std::string>()));
    });
    // ---- The layout editor (editor_session.h): its state, and actions that
    // each send MSP to the flight controller, POSTs under the checks above.
    server.Get("/api/editor", [](const httplib::Request &, httplib::Response &r) { json(r, editor_state_json(session_editor_context())); });
    server.Get("/api/editor/elements", [](const httplib::Request &, httplib::Response &r) { json(r, editor_elements_json()); });
    editor_routes();
    // ---- end of placing elements, diagnosis and export.
        if (!server.bind_to_port(address.c_str(), port)) {
        int why = errno;
        std::string where = host_form(address) + ":" + std::to_string(port);
        if (why == EADDRINUSE)
            *error = "cannot listen on " + where + ": the port is in use (another varnel-preview? give --port N)";
        else if (why == EADDRNOTAVAIL)
            *error = "cannot listen on " + where + ": not an address of this machine";
        else
            *error = "cannot listen on " + where + (why != 0 ? std::string(": ") + strerror(why) : std::string(": not an address"));
        return false;
    }
    return true;
}

void server_start() {
    workers = std::make_unique<httplib::ThreadPool>(WORKERS);
    waiting_start({IDLE_LIMIT_MS, REQUEST_LIMIT_MS, MAX_HEAD, MAX_BODY, MAX_WAITING}, request_ready);
    accepting = std::thread([] { server.listen_after_bind(); });
}

void server_stop() {
    stopping.store(true);
    server.stop_accepting();
    if (accepting.joinable()) accepting.join();
    waiting_stop();
    if (workers) workers->shutdown();  // they end within a wait slice or a write limit
    server.close_listener();
}
