#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stages what the devices need, in their directory layout, under one folder:
#   opt/bin/skyrelay                      air unit: Android, 32-bit ARM
#   system/lib/liboverlayhook.so          goggles: Android, 32-bit ARM
#   opt/mspdictionaries/dictionary_1.bin  both
#   opt/etc/package-config/varnel/config.json
#                                         both: the default settings ({}: every
#                                         setting at its default)
#   opt/fonts/font{,_bf,_inav,_ardu}{,_2,_hd,_hd_2}.bin
#                                         goggles, made by the host font maker:
#                                         the plain files and, per firmware, its
#                                         OSD symbols at its codes
# Builds the Android (bionic) armeabi-v7a deliverables in build/stage-android
# with cmake/android-bionic.cmake (its toolchain made once in that folder from
# ../shared/android, or VARNEL_ANDROID_INPUTS), with the device paths fixed
# (no $VARNEL_ROOT lookup), and the font maker and settings checker in
# build/stage-host; installs the Android build with cmake --install, writes
# the fonts with the host tool, and checks every staged binary: a device
# build (cmake/check_device_binary.cmake: soft-float ABI, no VFP arguments,
# /system/bin/linker, bionic's libraries only, no glibc versions, no symbol
# the API level lacks) that does not look up VARNEL_ROOT.
# VARNEL_JOBS sets the parallel jobs (default 4); VARNEL_STAGE_BUILD the
# folder of the two builds (default build/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

case "${1:-}" in
-h | --help)
    sed -n '3,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "usage: scripts/stage-device.sh [STAGING_DIR]   (default: build/stage)"
    exit 0
    ;;
esac

stage="${1:-$root/build/stage}"
jobs="${VARNEL_JOBS:-4}"
font_source=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
[ -f "$font_source" ] || { echo "stage-device: $font_source missing (install fonts-dejavu-core)" >&2; exit 1; }

builds="${VARNEL_STAGE_BUILD:-$root/build}"
host="$builds/stage-host"
android="$builds/stage-android"
off=(-DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF -DBUILD_TESTING=OFF)
inputs=()
if [ -n "${VARNEL_ANDROID_INPUTS:-}" ]; then
    inputs=(-DVARNEL_ANDROID_INPUTS="$(cd "$VARNEL_ANDROID_INPUTS" && pwd)")
fi

cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release "${off[@]}" >/dev/null
cmake --build "$host" -j "$jobs" --target varnel-fontmaker varnel-config

# The Android build: without tests, so with the device paths fixed; its
# link ends with the device checks.
VARNEL_JOBS="$jobs" cmake -S "$root" -B "$android" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/android-bionic.cmake" "${inputs[@]}" \
    -DVARNEL_BUILD_TOOLS=OFF "${off[@]}" >/dev/null
cmake --build "$android" -j "$jobs" --target skyrelay overlayhook
rm -rf "$stage/opt/bin" "$stage/system/lib"
cmake --install "$android" --prefix "$stage" --strip >/dev/null

# Each staged binary again, as copied: a device build, with fixed paths. The
# development builds read every device path under $VARNEL_ROOT; on the
# devices that would let an environment variable move the configuration.
stubs="$android/android-toolchain/stubs"
for staged in "opt/bin/skyrelay program" "system/lib/liboverlayhook.so library"; do
    set -- $staged
    cmake -DREADELF=readelf -DFILE="$stage/$1" -DKIND="$2" -DSTUBS="$stubs" \
        -DVENDOR_HEADER="$root/common/vendor_hal.h" -P "$root/cmake/check_device_binary.cmake" ||
        { echo "stage-device: $stage/$1 is not a device build" >&2; exit 1; }
    if grep -q VARNEL_ROOT "$stage/$1"; then
        echo "stage-device: $stage/$1 looks up VARNEL_ROOT (built without VARNEL_DEVICE_PATHS)" >&2
        exit 1
    fi
done

settings="$stage/opt/etc/package-config/varnel/config.json"
mkdir -p "$(dirname "$settings")"
echo '{}' >"$settings"
"$host/tools/varnel-config" check "$settings" >/dev/null

mkdir -p "$stage/opt/fonts"
"$host/tools/varnel-fontmaker" ttf "$font_source" --variant all -o "$stage/opt/fonts" >/dev/null

echo "stage-device: staged in $stage (Android API $(sed -nE 's/.*api=([0-9]+).*/\1/p' "$android/android-toolchain/stamp"), armeabi-v7a)"
(cd "$stage" && find . -type f | sort)
