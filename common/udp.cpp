// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP sockets of the air-to-goggles link.
#include "common/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool fill_address(sockaddr_in *address, in_addr_t host, int port) {
    if (port < 0 || port > 65535) return false;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    address->sin_addr.s_addr = host;
    return true;
}

}  // namespace

int connect_to_server(const char *address, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        puts("socket failed!");
        return -1;
    }
    in_addr host{};
    sockaddr_in server{};
    // A text that is no dotted address must not become some other address
    // (the old conversion's error value is the broadcast address).
    bool ok = address != nullptr && inet_aton(address, &host) != 0 && fill_address(&server, host.s_addr, port) &&
              connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0;
    if (!ok) {
        puts("connection failed!");
        close(fd);  // the caller gets -1 and could never release it
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

namespace {

// The socket bound to any local address on port, or -1 with nothing left
// open; failed, when given, says which step failed.
int open_bound(int port, const char **failed) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        if (failed != nullptr) *failed = "Failed to get socket!";
        return -1;
    }
    sockaddr_in local{};
    if (!fill_address(&local, htonl(INADDR_ANY), port) ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (failed != nullptr) *failed = "Failed to get bound!";
        // Nobody gets this descriptor, so nobody else could ever close it.
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int bind_socket(int port) {
    const char *failed = nullptr;
    int fd = open_bound(port, &failed);
    if (fd < 0) puts(failed);
    return fd;
}

int bind_socket_quietly(int port) { return open_bound(port, nullptr); }

ssize_t write_retrying(int fd, const void *data, size_t length) {
    ssize_t done;
    do {
        done = write(fd, data, length);
    } while (done < 0 && errno == EINTR);
    return done;
}

ssize_t read_retrying(int fd, void *buffer, size_t size) {
    ssize_t got;
    do {
        got = read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}
