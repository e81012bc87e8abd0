// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting room of the preview's connections: one poll() over them all,
// reading what each sends until its request is whole.
#include "tools/preview/preview_waiting_room.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Connections reach the watching thread through a locked queue: waiting_add puts one in incoming
// and writes to an eventfd, which wakes run from its poll. run moves the queue into a list only it
// touches, so reading and judging need no lock. After each read, look_at asks
// waiting_request_state about the bytes so far, then hands the connection to the ready callback,
// answers and closes it, or leaves it waiting. waiting_start has to come before waiting_add, which
// otherwise closes what it is given.
struct waiter {
    int fd;
    std::string bytes;
    size_t served;
    int64_t since_ms;     // when it came to wait: the longest waiting goes first when full
    int64_t deadline_ms;  // dropped then
    bool continued;       // "100 Continue" sent for its body
};

// limits, ready and wake are set before the thread starts and stay put until it is joined, so run
// reads them without the lock.
struct room_state {
    std::mutex lock;  // incoming, open
    std::vector<waiter> incoming;
    bool open = false;
    int wake = -1;
    std::thread thread;
    waiting_limits limits{};
    waiting_ready ready = nullptr;
};

room_state room;

// Steady clock, so a change of the wall clock moves no deadline.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of the header name (lower case) in head, the text after the
// request line; found false when it is not there. found is set to 2 when it
// stands more than once.
std::string header_value(const std::string &head, const char *name, int *found) {
    *found = 0;
    std::string value;
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        size_t start = at + 2, end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        size_t colon = head.find(':', start);
        // The search for the colon may run past this line into a later one; colon < end rejects
        // that.
        if (colon != std::string::npos && colon < end) {
            size_t k = 0, n = colon - start;
            while (name[k] != '\0' && k < n && lower(head[start + k]) == name[k]) ++k;
            // Both must be used up: "content" or "content-length-x" does not match
            // "content-length".
            if (name[k] == '\0' && k == n) {
                size_t v = colon + 1;
                while (v < end && (head[v] == ' ' || head[v] == '\t')) ++v;
                size_t e = end;
                while (e > v && (head[e - 1] == ' ' || head[e - 1] == '\t')) --e;
                value = head.substr(v, e - v);
                ++*found;
            }
        }
        at = end;
    }
    return value;
}

// Never blocks and raises no SIGPIPE, as a slow or vanished client would otherwise hold up every
// other connection. What does not fit in the socket buffer is lost.
void send_now(int fd, const char *text) { (void)!send(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT); }

// The descriptor is closed here, so the caller must not keep w in its list.
void drop(waiter *w, const char *answer) {
    if (answer != nullptr) send_now(w->fd, answer);
    ::shutdown(w->fd, SHUT_RDWR);
    ::close(w->fd);
}

// A client that sent "Expect: 100-continue" waits for it before its body.
void continue_if_asked(waiter *w) {
    if (w->continued) return;
    size_t end = w->bytes.find("\r\n\r\n");
    if (end == std::string::npos) return;
    int found = 0;
    std::string expect = header_value(w->bytes.substr(0, end + 2), "expect", &found);
    for (char &c : expect) c = lower(c);
    if (found == 1 && expect == "100-continue") {
        send_now(w->fd, "HTTP/1.1 100 Continue\r\n\r\n");
        w->continued = true;
    }
}

// True when w left the room: handed on whole, or dropped.
bool look_at(waiter *w) {
    switch (waiting_request_state(w->bytes, room.limits.max_head, room.limits.max_body)) {
    // ready now owns the descriptor and the bytes are moved out, so w must not be used after this.
    case REQUEST_WHOLE: room.ready(w->fd, std::move(w->bytes), w->served); return true;
    case REQUEST_HEAD_TOO_LARGE:
        drop(w, "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return true;
    case REQUEST_PARTIAL: continue_if_asked(w); return false;
    }
    return false;
}

void run() {
    std::vector<waiter> waiting;
    std::vector<pollfd> polls;
    for (;;) {
        std::vector<waiter> arrived;
        {
            std::lock_guard<std::mutex> guard(room.lock);
            if (!room.open) break;
            arrived.swap(room.incoming);
        }
        int64_t now = now_ms();
        for (waiter &w : arrived) {
            w.since_ms = now;
            // Bytes brought along count as a request already begun, so the request limit applies
            // instead of the idle one.
            w.deadline_ms = now + (w.bytes.empty() ? room.limits.idle_ms : room.limits.request_ms);
            // A kept-alive connection may bring its next request along.
            if (w.bytes.empty() || !look_at(&w)) waiting.push_back(std::move(w));
        }
        while (waiting.size() > room.limits.max_waiting) {
            auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                           [](const waiter &a, const waiter &b) { return a.since_ms < b.since_ms; });
            drop(&*oldest, nullptr);
            waiting.erase(oldest);
        }
        // Slot 0 is the eventfd, so waiting[i] belongs to polls[i + 1]; waiting must not change
        // until the results are read.
        polls.assign(1, pollfd{room.wake, POLLIN, 0});
        int64_t next = now + 1000;
        for (const waiter &w : waiting) {
            polls.push_back(pollfd{w.fd, POLLIN, 0});
            next = std::min(next, w.deadline_ms);
        }
        // Sleeps until the nearest deadline, at most a second: with one 300 ms away the timeout is
        // 300. A deadline already past gives 0, since a negative timeout would wait forever.
        int ready = poll(polls.data(), polls.size(), static_cast<int>(std::max<int64_t>(0, next - now)));
        if (ready < 0 && errno != EINTR) break;
        // Reading resets the eventfd's counter; left unread, it would make each later poll return
        // at once.
        if (polls[0].revents != 0) {
            uint64_t count;
            (void)!read(room.wake, &count, sizeof count);
        }
        now = now_ms();
        std::vector<waiter> still;
        still.reserve(waiting.size());
        for (size_t i = 0; i < waiting.size(); ++i) {
            waiter &w = waiting[i];
            if (polls[i + 1].revents != 0) {
                char buffer[4096];
                // One read per round keeps a busy client from starving the others; poll reports
                // whatever is left next time.
                ssize_t got = recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    drop(&w, nullptr);
                    continue;
                }
                if (got > 0) {
                    // Only the first bytes set this deadline, so sending slowly does not extend
                    // it.
                    if (w.bytes.empty()) w.deadline_ms = now + room.limits.request_ms;
                    w.bytes.append(buffer, static_cast<size_t>(got));
                    if (look_at(&w)) continue;
                }
            }
            // Checked after the read, so a request completed in this round is still handed on.
            if (now >= w.deadline_ms) {
                drop(&w, w.bytes.empty() ? nullptr
                                         : "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            still.push_back(std::move(w));
        }
        waiting.swap(still);
    }
    for (waiter &w : waiting) drop(&w, nullptr);
}

}  // namespace

waiting_request waiting_request_state(const std::string &bytes, size_t max_head, size_t max_body) {
    size_t end = bytes.find("\r\n\r\n");
    // With max_head 100, 101 bytes without a blank line are refused, while 100 may still become a
    // head.
    if (end == std::string::npos) return bytes.size() > max_head ? REQUEST_HEAD_TOO_LARGE : REQUEST_PARTIAL;
    size_t head_length = end + 4;
    if (head_length > max_head) return REQUEST_HEAD_TOO_LARGE;
    // Keeps the line break that ends the last header, but not the blank line.
    const std::string head = bytes.substr(0, end + 2);
    int found = 0;
    header_value(head, "transfer-encoding", &found);
    if (found != 0) return REQUEST_WHOLE;
    std::string length = header_value(head, "content-length", &found);
    if (found == 0) return REQUEST_WHOLE;
    // Anything but one plain number is the server's to refuse.
    if (found != 1 || length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
        return REQUEST_WHOLE;
    // At most 18 digits get here, so strtoull cannot overflow.
    size_t body = strtoull(length.c_str(), nullptr, 10);
    if (body > max_body) return REQUEST_WHOLE;
    // With a 60-byte head and a declared body of 10, 65 bytes are partial and 70 or more are
    // whole.
    return bytes.size() - head_length >= body ? REQUEST_WHOLE : REQUEST_PARTIAL;
}

// When the room is already open this returns true and the new limits and callback are ignored.
bool waiting_start(const waiting_limits &limits, waiting_ready ready) {
    std::lock_guard<std::mutex> guard(room.lock);
    if (room.open) return true;
    room.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (room.wake < 0) return false;
    room.limits = limits;
    room.ready = ready;
    room.open = true;
    room.thread = std::thread(run);
    return true;
}

// Takes over fd in either case. The eventfd is written under the lock, so waiting_stop cannot
// close it in between.
void waiting_add(int fd, std::string bytes, size_t served) {
    {
        std::lock_guard<std::mutex> guard(room.lock);
        if (room.open) {
            room.incoming.push_back(waiter{fd, std::move(bytes), served, 0, 0, false});
            uint64_t one = 1;
            (void)!write(room.wake, &one, sizeof one);
            return;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void waiting_stop() {
    std::vector<waiter> left;
    {
        std::lock_guard<std::mutex> guard(room.lock);
        if (!room.open) return;
        room.open = false;
        left.swap(room.incoming);
        uint64_t one = 1;
        (void)!write(room.wake, &one, sizeof one);
    }
    // Joined without the lock, which run needs to see that open is false, and before the eventfd
    // it polls is closed. The ready callback runs on this thread, so it must not call
    // waiting_stop.
    if (room.thread.joinable()) room.thread.join();
    for (waiter &w : left) drop(&w, nullptr);
    close(room.wake);
    room.wake = -1;
}
