// SPDX-License-Identifier: GPL-3.0-or-later
// Plays the relay for the tap's test: prints CLOCK_MONOTONIC nanoseconds,
// then sends one datagram on a UDP socket connected to 127.0.0.1:7654.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7654);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return 1;
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    printf("%lld\n", static_cast<long long>(before.tv_sec) * 1000000000LL + before.tv_nsec);
    fflush(stdout);
    const char datagram[] = {'$', 'M', '>', 1, static_cast<char>(182), 4, static_cast<char>(1 ^ 182 ^ 4)};
    return send(fd, datagram, sizeof datagram, 0) == static_cast<ssize_t>(sizeof datagram) ? 0 : 1;
}
