#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Test launcher for tests that bind the link's fixed UDP ports: runs the test
# in a network namespace of its own with only loopback up, so that it never
# meets the sockets of another test run on the same machine. Where namespaces
# are not permitted the test runs as it is (the CTest resource lock still
# keeps one run's port tests apart).
if unshare -rn ip link set lo up 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
