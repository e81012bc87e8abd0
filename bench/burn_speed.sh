#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-osd burning a recording into its video against a plain ffmpeg
# re-encode of the same clip with the same x264 settings (crf 20, preset
# fast, High, 8x8dct, sound copied, faststart), as whole processes, side by
# side in one run: at all the processors and pinned to 4 (taskset), the two
# in turn, the ratio pair by pair. Prints per setting the median wall time
# of each, the median ratio (burn / re-encode) and every ratio, the CPU time
# (user + system, children included) and the peak memory of each command's
# whole process group (varnel-osd and its two ffmpegs together).
#
# The input is made here: a 1080p60 clip with AAC sound from ffmpeg's lavfi
# sources (testsrc2 and a sine), HD fonts from a MAX7456 font by
# varnel-fontmaker, and a 300-record HD recording of the simulator's screens
# (varnel-dict screens) with a record every 4 counts, 20 s.
#
# Options:
#   -b, --build-dir DIR   build with varnel-osd, varnel-fontmaker, varnel-dict
#                         (default: build/host)
#       --font FILE.mcm   the MAX7456 font (default: the first .mcm of ../shared/fonts)
#   -n, --runs N          pairs measured per setting (default 3), after one not counted
#       --seconds N       length of the clip (default 20)
#       --size WxH        size of the clip (default 1920x1080)
#       --rate N          its frame rate (default 60)
#       --cpus LIST       settings, comma-separated: "all" or a count pinned to
#                         the first processors this script may use (default all,4)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/burn_speed.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script" | sed '$d'; }
die() { echo "burn_speed: $*" >&2; exit 2; }

build="$repo/build/host"
font=""
runs=3
seconds=20
size=1920x1080
rate=60
cpus="all,4"
while [ $# -gt 0 ]; do
    case "$1" in
    -b | --build-dir) build="$2"; shift 2 ;;
    --font) font="$2"; shift 2 ;;
    -n | --runs) runs="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done
[ -n "$font" ] || font="$(ls "$repo"/../shared/fonts/*.mcm 2>/dev/null | head -1)"
[ -f "$font" ] || die "no .mcm font: give --font FILE.mcm"
for tool in varnel-osd varnel-fontmaker varnel-dict; do
    [ -x "$build/tools/$tool" ] || die "$build/tools/$tool is missing: scripts/build.sh host"
done
for program in ffmpeg ffprobe taskset setsid /usr/bin/time python3; do
    command -v "$program" >/dev/null || die "$program is missing"
done

# In memory when it can: the disk of a shared machine is slower than either program.
work="$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")"
trap 'rm -rf "$work"' EXIT
"$build/tools/varnel-fontmaker" mcm "$font" --hd -o "$work/fonts" >/dev/null || die "font maker failed"
"$build/tools/varnel-dict" screens --set simulator -o "$work/maps.bin" >/dev/null || die "screen set failed"
records=$((seconds * 15))
python3 - "$work/maps.bin" "$work/clip.osd" "$records" <<'EOF' || die "cannot make the recording"
import struct, sys
maps = open(sys.argv[1], 'rb').read()
wanted = int(sys.argv[3])
out = bytearray(b'VARNEL\0' + struct.pack('<H', 1) + bytes([60, 22, 24, 36, 0, 0, 0, 0, 1]))
screens = [maps[i * 2640:(i + 1) * 2640] for i in range(len(maps) // 2640)]
# The HD screens (something right of column 30), over and over.
screens = [m for m in screens if any(struct.unpack('<1320H', m)[x * 22 + y] for x in range(30, 60) for y in range(22))]
for k in range(wanted):
    out += struct.pack('<II', k * 4, 1320) + screens[k % len(screens)]
open(sys.argv[2], 'wb').write(out)
EOF
ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
    -f lavfi -i "sine=f=440:duration=$seconds:sample_rate=48000" -c:v libx264 -preset veryfast -crf 18 \
    -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$work/clip.mp4" || die "cannot make the clip"

# The processors this script may use, in order.
mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')

# One timed run in a process group of its own, ended with it:
# "wall_seconds cpu_seconds peak_group_kib" on standard output.
timed() {
    local pin="$1"
    shift
    rm -f "$work/out.mp4" "$work/time"
    local prefix=()
    [ "$pin" = all ] || prefix=(taskset -c "$(IFS=,; echo "${allowed[*]:0:$pin}")")
    setsid "${prefix[@]}" /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>"$work/err" &
    local leader=$! peak=0 sum
    while kill -0 "$leader" 2>/dev/null; do
        sum=$(ps -o rss= -g "$leader" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
        [ "$sum" -gt "$peak" ] && peak=$sum
        sleep 0.1
    done
    wait "$leader" || { cat "$work/err" >&2; die "failed: $*"; }
    [ -s "$work/out.mp4" ] || die "no output from: $*"
    awk -v peak="$peak" '{ printf "%s %.1f %d\n", $1, $2 + $3, peak }' "$work/time"
}

plain=(ffmpeg -nostdin -v error -y -i "$work/clip.mp4" -map 0:v:0 -map '0:a?' -c:a copy -c:v libx264
    -profile:v high -pix_fmt yuv420p -crf 20 -preset fast -x264-params 8x8dct=1 -movflags +faststart
    "$work/out.mp4")
burn=("$build/tools/varnel-osd" render "$work/clip.osd" --video "$work/clip.mp4" -o "$work/out.mp4"
    -f "$work/fonts")
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "clip: $size at $rate fps, $seconds s, AAC sound; recording: $records records; $runs pairs per setting"
IFS=, read -r -a settings <<<"$cpus"
for pin in "${settings[@]}"; do
    [ "$pin" = all ] || [ "$pin" -le "${#allowed[@]}" ] || die "--cpus $pin: only ${#allowed[@]} processors"
    timed "$pin" "${plain[@]}" >/dev/null
    timed "$pin" "${burn[@]}" >/dev/null
    p_wall=() p_cpu=() p_peak=() b_wall=() b_cpu=() b_peak=() ratios=()
    for ((i = 0; i < runs; i++)); do
        # Each goes first in turn, so that a drifting machine favours neither.
        if ((i % 2 == 0)); then
            read -r pw pc pp < <(timed "$pin" "${plain[@]}")
            read -r bw bc bp < <(timed "$pin" "${burn[@]}")
        else
            read -r bw bc bp < <(timed "$pin" "${burn[@]}")
            read -r pw pc pp < <(timed "$pin" "${plain[@]}")
        fi
        p_wall+=("$pw") p_cpu+=("$pc") p_peak+=("$pp") b_wall+=("$bw") b_cpu+=("$bc") b_peak+=("$bp")
        ratios+=("$(awk -v b="$bw" -v p="$pw" 'BEGIN { printf "%.2f", b / p }')")
    done
    label=$([ "$pin" = all ] && echo "all ${#allowed[@]} processors" || echo "$pin processors (taskset)")
    echo "$label:"
    echo "  plain re-encode: median $(median "${p_wall[@]}") s wall, $(median "${p_cpu[@]}") s CPU, peak $(median "${p_peak[@]}") KiB"
    echo "  varnel-osd burn: median $(median "${b_wall[@]}") s wall, $(median "${b_cpu[@]}") s CPU, peak $(median "${b_peak[@]}") KiB"
    echo "  burn / re-encode (pair by pair): median $(median "${ratios[@]}"), all: ${ratios[*]}"
done
