// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP channels from the air unit to the goggles.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "common/export.h"

constexpr int PORT_DISPLAYPORT = 7654;   // MSP DisplayPort batches
constexpr int PORT_AIR_STATUS = 7655;    // 10-byte air status datagram
constexpr int PORT_COMPRESSED_OSD = 7656; // LZ4-compressed character maps

// Connected, non-blocking IPv4 datagram socket towards address:port, or -1
// ("socket failed!" / "connection failed!" printed).
VARNEL_EXPORT int connect_to_server(const char *address, int port);

// Blocking IPv4 UDP socket bound to any local address on port, or -1
// ("Failed to get socket!" / "Failed to get bound!" printed).
VARNEL_EXPORT int bind_socket(int port);
// bind_socket without its messages, for retries that must not flood the log.
int bind_socket_quietly(int port);

// write() that is retried when a signal interrupts it; its result otherwise.
// Sends a datagram on a connected socket in one call.
ssize_t write_retrying(int fd, const void *data, size_t length);
// read() that is retried when a signal interrupts it; its result otherwise.
ssize_t read_retrying(int fd, void *buffer, size_t size);
