#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak of the whole chain: fc_sim drawing as fast as a 230400-baud line
# carries, skyrelay -f, the link, and the goggles (the OSD loop in the test
# process, whose every frame is read back and compared with the screens the
# flight controller drew, and the goggles simulator with the library
# preloaded). Checks that the relay's and the goggles' resident memory stays
# flat after the warm-up, and prints screens, datagrams, frames and memory.
#   scripts/soak.sh [seconds]     default 120
# Builds into build/soak (VARNEL_BUILD_DIR to use another configured tree).
# Needs network namespaces: root, or a user namespace (unshare -r) otherwise.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    sed -n '3,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

seconds="${1:-120}"
case "$seconds" in
-h | --help) usage; exit 0 ;;
'' | *[!0-9]*) echo "soak: seconds must be a whole number: $seconds" >&2; exit 2 ;;
esac
if [ "$seconds" -lt 4 ]; then
    echo "soak: at least 4 seconds (a quarter of it is warm-up)" >&2
    exit 2
fi

build_dir="${VARNEL_BUILD_DIR:-$root/build/soak}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    mkdir -p "$build_dir"
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build_dir/soak-configure.log" 2>&1 ||
        { cat "$build_dir/soak-configure.log" >&2; exit 1; }
fi
build_log="$build_dir/soak-build.log"
if ! cmake --build "$build_dir" -j "${VARNEL_JOBS:-4}" --target chain_soak_test >"$build_log" 2>&1; then
    cat "$build_log" >&2
    echo "soak: build failed (log: $build_log)" >&2
    exit 1
fi

test_binary="$build_dir/tests/chain_soak_test"
run=("$test_binary" --gtest_brief=1)
# Without root the namespaces come from a user namespace of our own.
if [ "$(id -u)" != 0 ]; then
    run=(unshare -r "${run[@]}")
fi
echo "soak: ${seconds} s, $test_binary"
VARNEL_SOAK_SECONDS="$seconds" "${run[@]}"
