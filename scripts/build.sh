#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds one configuration into build/<config>:
#   host  native build (benchmarks and tools included)
#   asan  native build with AddressSanitizer and UndefinedBehaviorSanitizer
#   arm   32-bit ARM cross build (NEON on); its tests run under qemu-arm
# Extra arguments go to the build step, e.g. "--target test_msp".
# VARNEL_JOBS sets the parallel jobs (default: nproc); VARNEL_BUILD_TYPE the
# build type of host and arm (default RelWithDebInfo; asan is always Debug).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    sed -n '3,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "usage: scripts/build.sh <host|asan|arm> [build arguments...]"
}

config="${1:-}"
case "$config" in
-h | --help) usage; exit 0 ;;
host | asan | arm) shift ;;
*) usage >&2; exit 2 ;;
esac

jobs="${VARNEL_JOBS:-$(nproc)}"
build_type="${VARNEL_BUILD_TYPE:-RelWithDebInfo}"
options=()
case "$config" in
host) options=(-DCMAKE_BUILD_TYPE="$build_type") ;;
asan) options=(-DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON -DVARNEL_BUILD_BENCH=OFF) ;;
arm) options=(-DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake") ;;
esac

build_dir="$root/build/$config"
cmake -S "$root" -B "$build_dir" "${options[@]}"
cmake --build "$build_dir" -j "$jobs" "$@"
