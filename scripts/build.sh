#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds one configuration into build/<config>:
#   host  native build (benchmarks and tools included)
#   asan  native build with AddressSanitizer and UndefinedBehaviorSanitizer
#   arm   bench build for a Linux ARM board: Debian armhf (glibc, hard-float),
#         NEON on; its tests run under qemu-arm
#   android  the devices' build: Android (bionic) armeabi-v7a, API 21, made
#         with clang and lld over a toolchain made once into
#         build/android/android-toolchain from ../shared/android (another
#         folder: VARNEL_ANDROID_INPUTS); its tests run under qemu-arm on the
#         AOSP-built runtime of those inputs
# Extra arguments go to the build step, e.g. "--target test_msp".
# VARNEL_JOBS sets the parallel jobs (default: nproc); VARNEL_BUILD_TYPE the
# build type of host and arm (default RelWithDebInfo; asan is always Debug).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    sed -n '3,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "usage: scripts/build.sh <host|asan|arm|android> [build arguments...]"
}

config="${1:-}"
case "$config" in
-h | --help) usage; exit 0 ;;
host | asan | arm | android) shift ;;
*) usage >&2; exit 2 ;;
esac

jobs="${VARNEL_JOBS:-$(nproc)}"
build_type="${VARNEL_BUILD_TYPE:-RelWithDebInfo}"
options=()
case "$config" in
host) options=(-DCMAKE_BUILD_TYPE="$build_type") ;;
asan) options=(-DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON -DVARNEL_BUILD_BENCH=OFF) ;;
arm) options=(-DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake") ;;
android)
    options=(-DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/android-bionic.cmake")
    if [ -n "${VARNEL_ANDROID_INPUTS:-}" ]; then
        options+=(-DVARNEL_ANDROID_INPUTS="$(cd "$VARNEL_ANDROID_INPUTS" && pwd)")
    fi
    ;;
esac

build_dir="$root/build/$config"
cmake -S "$root" -B "$build_dir" "${options[@]}"
cmake --build "$build_dir" -j "$jobs" "$@"
