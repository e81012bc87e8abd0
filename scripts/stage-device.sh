#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stages what the devices need, in their directory layout, under one folder:
#   opt/bin/skyrelay                      air unit (32-bit ARM)
#   system/lib/liboverlayhook.so          goggles (32-bit ARM)
#   opt/mspdictionaries/dictionary_1.bin  both
#   opt/fonts/font{,_bf,_inav,_ardu}{,_2,_hd,_hd_2}.bin
#                                         goggles, made by the host font maker:
#                                         the plain files and, per firmware, its
#                                         OSD symbols at its codes
# Builds the ARM deliverables with the device paths fixed (VARNEL_DEVICE_PATHS:
# no $VARNEL_ROOT lookup) in build/stage-arm and the font maker in
# build/stage-host, installs the ARM build with cmake --install, writes the
# fonts with the host tool (a cross build cannot run its own), and fails if a
# staged program still looks up VARNEL_ROOT.
# VARNEL_JOBS sets the parallel jobs (default 4); VARNEL_STAGE_BUILD the
# folder of the two builds (default build/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

case "${1:-}" in
-h | --help)
    sed -n '3,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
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
arm="$builds/stage-arm"
off=(-DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF -DBUILD_TESTING=OFF)

cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release "${off[@]}" >/dev/null
cmake --build "$host" -j "$jobs" --target varnel-fontmaker

cmake -S "$root" -B "$arm" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake" \
    -DVARNEL_DEVICE_PATHS=ON -DVARNEL_BUILD_TOOLS=OFF "${off[@]}" >/dev/null
cmake --build "$arm" -j "$jobs" --target skyrelay overlayhook
cmake --install "$arm" --prefix "$stage" >/dev/null

# The development builds read every device path under $VARNEL_ROOT; on the
# devices that would let an environment variable move the configuration.
for program in "$stage/opt/bin/skyrelay" "$stage/system/lib/liboverlayhook.so"; do
    if grep -q VARNEL_ROOT "$program"; then
        echo "stage-device: $program looks up VARNEL_ROOT (built without VARNEL_DEVICE_PATHS)" >&2
        exit 1
    fi
done

mkdir -p "$stage/opt/fonts"
"$host/tools/varnel-fontmaker" ttf "$font_source" --variant all -o "$stage/opt/fonts" >/dev/null

echo "stage-device: staged in $stage"
(cd "$stage" && find . -type f | sort)
