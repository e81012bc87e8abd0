#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-osd render (one thread, PNG frames) against a plain Pillow script
# that renders the same .osd file with the same fonts, as whole processes,
# side by side in one run: A and B alternate, each pair gives a ratio, and the
# median of the pairs is printed with the median times and peak memory
# (/usr/bin/time). The input is made here: HD fonts from a MAX7456 font by
# varnel-fontmaker, and an HD recording of the simulator's Betaflight and INAV
# screens (varnel-dict screens) with a record every 4 counts.
#
# Options:
#   -b, --build-dir DIR   build with varnel-osd, varnel-fontmaker, varnel-dict
#                         (default: build/host)
#       --baseline FILE   the script to compare with, run as
#                         FILE FILE.osd FONT_DIR OUT_DIR (default: $VARNEL_NAIVE_RENDER)
#       --font FILE.mcm   the MAX7456 font (default: the first .mcm of ../shared/fonts)
#   -n, --runs N          pairs measured (default 7), after one pair not counted
#       --records N       records of the recording (default 400)
#   -j, --jobs N          varnel-osd render threads (default 1)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/osd_render_speed.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script" | sed '$d'; }
die() { echo "osd_render_speed: $*" >&2; exit 2; }

build="$repo/build/host"
baseline="${VARNEL_NAIVE_RENDER:-}"
font=""
runs=7
records=400
jobs=1
while [ $# -gt 0 ]; do
    case "$1" in
    -b | --build-dir) build="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --font) font="$2"; shift 2 ;;
    -n | --runs) runs="$2"; shift 2 ;;
    --records) records="$2"; shift 2 ;;
    -j | --jobs) jobs="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done
[ -n "$baseline" ] && [ -f "$baseline" ] || die "give the baseline script with --baseline FILE"
[ -n "$font" ] || font="$(ls "$repo"/../shared/fonts/*.mcm 2>/dev/null | head -1)"
[ -f "$font" ] || die "no .mcm font: give --font FILE.mcm"
for tool in varnel-osd varnel-fontmaker varnel-dict; do
    [ -x "$build/tools/$tool" ] || die "$build/tools/$tool is missing: scripts/build.sh host"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian's time)"
/usr/bin/python3 -c 'import PIL' 2>/dev/null || die "the baseline needs Pillow (Debian's python3-pil)"

# In memory when it can: the disk of a shared machine is slower than either program.
work="$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")"
trap 'rm -rf "$work"' EXIT
"$build/tools/varnel-fontmaker" mcm "$font" --hd -o "$work/fonts" >/dev/null || die "font maker failed"
"$build/tools/varnel-dict" screens --set simulator -o "$work/maps.bin" >/dev/null || die "screen set failed"
# An HD recording (60 x 22 cells of 24 x 36 at 0, 0, no variant) of the HD screens.
/usr/bin/python3 - "$work/maps.bin" "$work/hd.osd" "$records" <<'EOF' || die "cannot make the recording"
import struct, sys
maps = open(sys.argv[1], 'rb').read()
wanted = int(sys.argv[3])
out = bytearray(b'VARNEL\0' + struct.pack('<H', 1) + bytes([60, 22, 24, 36, 0, 0, 0, 0, 0]))
k = 0
for i in range(len(maps) // 2640):
    m = maps[i * 2640:(i + 1) * 2640]
    cells = struct.unpack('<1320H', m)
    if k < wanted and any(cells[x * 22 + y] for x in range(30, 60) for y in range(22)):
        out += struct.pack('<II', k * 4, 1320) + m
        k += 1
open(sys.argv[2], 'wb').write(out)
EOF

# One timed run: "wall_seconds peak_kib" on standard output.
timed() {
    rm -rf "$work/out"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || die "failed: $*"
    cat "$work/time"
}
a_command=("$build/tools/varnel-osd" render "$work/hd.osd" -o "$work/out" -f "$work/fonts" -j "$jobs")
b_command=(/usr/bin/python3 "$baseline" "$work/hd.osd" "$work/fonts" "$work/out")
timed "${a_command[@]}" >/dev/null
timed "${b_command[@]}" >/dev/null
a_times=() b_times=() ratios=() a_peaks=() b_peaks=()
for ((i = 0; i < runs; i++)); do
    read -r a a_peak < <(timed "${a_command[@]}")
    read -r b b_peak < <(timed "${b_command[@]}")
    a_times+=("$a") b_times+=("$b") a_peaks+=("$a_peak") b_peaks+=("$b_peak")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b / a }')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
frames=$(ls "$work/out" | wc -l)
echo "frames: $frames of 1440 x 810 (HD recording, $records records), $runs pairs"
echo "varnel-osd render -j $jobs: median $(median "${a_times[@]}") s, peak $(median "${a_peaks[@]}") KiB"
echo "baseline:            median $(median "${b_times[@]}") s, peak $(median "${b_peaks[@]}") KiB"
echo "speed-up (baseline / varnel-osd, pair by pair): median $(median "${ratios[@]}")x, all: ${ratios[*]}"
