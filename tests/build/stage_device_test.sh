#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: stage_device_test.sh <build folder for the staging builds> <a development skyrelay>
# scripts/stage-device.sh stages Android (bionic) 32-bit ARM programs with the
# device paths fixed: both staged binaries are what the devices load (their
# own readelf reading here, apart from the script's check), neither contains
# the VARNEL_ROOT lookup that the development build given for comparison
# does contain, and the staged relay starts on the bionic test runtime.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
builds="$1" development="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q VARNEL_ROOT "$development" || fail "$development has no VARNEL_ROOT lookup; the check below would prove nothing"

# A cached VARNEL_DEVICE_PATHS from an earlier run must not stand in for the
# script's own configure line: configure afresh (the objects and the
# toolchain stay).
rm -f "$builds/stage-android/CMakeCache.txt"
VARNEL_STAGE_BUILD="$builds" VARNEL_JOBS="${VARNEL_JOBS:-2}" "$root/scripts/stage-device.sh" "$stage" >"$builds/stage.log" 2>&1 ||
    { tail -30 "$builds/stage.log"; fail "stage-device.sh failed"; }
# Every readelf is read whole before grep looks at it: under pipefail a grep
# -q that stops early would turn readelf's SIGPIPE into the result.
for program in opt/bin/skyrelay system/lib/liboverlayhook.so; do
    file="$stage/$program"
    [ -f "$file" ] || fail "$program not staged"
    header="$(readelf -h "$file")"
    grep -q 'Machine: *ARM$' <<<"$header" || fail "$program is not a 32-bit ARM file"
    grep -q 'Version5 EABI, soft-float ABI' <<<"$header" || fail "$program is not soft-float"
    ! grep -q Tag_ABI_VFP_args <<<"$(readelf -A "$file")" || fail "$program passes floating point in VFP registers"
    needed="$(readelf -d "$file" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | sort | tr '\n' ' ')"
    for library in $needed; do
        case "$library" in libc.so | libm.so | libdl.so | liblog.so) ;; *) fail "$program needs $library" ;; esac
    done
    ! grep -q GLIBC <<<"$(readelf -V "$file")" || fail "$program has glibc versions"
    ! grep -q VARNEL_ROOT "$file" || fail "$program looks up VARNEL_ROOT"
done
grep -q 'Requesting program interpreter: /system/bin/linker]' <<<"$(readelf -l "$stage/opt/bin/skyrelay")" ||
    fail "skyrelay's interpreter is not /system/bin/linker"
runtime="$builds/stage-android/android-toolchain/runtime"
if command -v qemu-arm >/dev/null; then
    # Read the whole text first: grep -q leaving early would end the relay
    # with SIGPIPE, which pipefail takes for a failed start.
    help="$(qemu-arm -L "$runtime" "$stage/opt/bin/skyrelay" --help)" ||
        fail "the staged skyrelay does not start on the bionic runtime"
    grep -q '^usage: skyrelay' <<<"$help" || fail "the staged skyrelay printed no usage line"
fi
for file in opt/mspdictionaries/dictionary_1.bin opt/etc/package-config/varnel/config.json opt/fonts/font.bin \
    opt/fonts/font_hd.bin opt/fonts/font_bf.bin opt/fonts/font_inav_hd_2.bin opt/fonts/font_ardu_hd.bin; do
    [ -s "$stage/$file" ] || fail "$file not staged"
done
echo "staged for the devices: Android ARM binaries, without VARNEL_ROOT"
