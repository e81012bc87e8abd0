#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: stage_device_test.sh <build folder for the staging builds> <a development skyrelay>
# scripts/stage-device.sh stages 32-bit ARM programs with the device paths
# fixed: neither staged program contains the VARNEL_ROOT lookup, which the
# development build given for comparison does contain.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
builds="$1" development="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q VARNEL_ROOT "$development" || fail "$development has no VARNEL_ROOT lookup; the check below would prove nothing"

# A cached VARNEL_DEVICE_PATHS from an earlier run must not stand in for the
# script's own configure line: configure afresh (the objects stay).
rm -f "$builds/stage-arm/CMakeCache.txt"
VARNEL_STAGE_BUILD="$builds" VARNEL_JOBS="${VARNEL_JOBS:-2}" "$root/scripts/stage-device.sh" "$stage" >"$builds/stage.log" 2>&1 ||
    { tail -30 "$builds/stage.log"; fail "stage-device.sh failed"; }
for program in opt/bin/skyrelay system/lib/liboverlayhook.so; do
    [ -f "$stage/$program" ] || fail "$program not staged"
    # ELF machine field (offset 18, little-endian): 0x28 is 32-bit ARM.
    [ "$(od -An -tx1 -j18 -N2 "$stage/$program" | tr -d ' ')" = 2800 ] || fail "$program is not a 32-bit ARM file"
    ! grep -q VARNEL_ROOT "$stage/$program" || fail "$program looks up VARNEL_ROOT"
done
for file in opt/mspdictionaries/dictionary_1.bin opt/fonts/font.bin opt/fonts/font_hd.bin opt/fonts/font_bf.bin \
    opt/fonts/font_inav_hd_2.bin opt/fonts/font_ardu_hd.bin; do
    [ -s "$stage/$file" ] || fail "$file not staged"
done
echo "staged for the devices, without VARNEL_ROOT"
