#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Test launcher for tests that bind the link's fixed UDP ports: runs the test
# in a network namespace of its own with only loopback up, so that it never
# meets the sockets of another test on the same machine and such tests run
# side by side. Where namespaces are not permitted, the test waits for a lock
# that every such test on this machine shares, and runs as it is.
#   own_network.sh --check     exit status 0 when a namespace can be made here
#   own_network.sh COMMAND...
if unshare -rn ip link set lo up 2>/dev/null; then
    [ "$1" = --check ] && exit 0
    exec unshare -rn sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
[ "$1" = --check ] && exit 1
if command -v flock >/dev/null; then
    exec flock "${TMPDIR:-/tmp}/varnel-udp-ports-7654-7656.lock" "$@"
fi
exec "$@"
