#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The layout editor's drop-to-picture time: varnel-preview runs its whole
# chain (skyrelay with the tap, the goggles simulator with the overlay
# library) on fc_sim playing Betaflight 2025.12.5 and INAV 9.0.1, and one
# element is moved back and forth through the page's own action
# (POST /api/editor/move), as a drop sends it. For each move the preview
# takes CLOCK_MONOTONIC when the request arrives (the drop), when the
# flight controller's write was acknowledged, when the relay read the first
# draw-screen that shows the element at its new place, and when the goggles
# pushed the first frame after that draw (the move on the goggles' picture).
# Prints, per firmware, the median and the 90th percentile (nearest rank) of
# each, over all moves; the moves come at random moments of the draw period.
# A browser adds its own event and fetch time on top
# (under a millisecond on this machine); the move is read back before the
# screen is watched, which is part of the figure.
#
# Options:
#   -b, --build-dir DIR   build with varnel-preview and fc_sim (default: build/host)
#   -n, --moves N         moves per firmware (default 40)
#   -r, --rate HZ         fc_sim's OSD screens a second (default 10, as the firmwares draw)
#       --only NAME       betaflight or inav (default: both)
#       --no-netns        stay in this network namespace (default when root: a
#                         private one, so that the fixed UDP ports are ours)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/editor_move_latency.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script"; }
die() { echo "editor_move_latency: $*" >&2; exit 2; }

build_dir="$repo/build/host"
moves=40
rate=10
only=""
use_netns=1
original_args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -b | --build-dir) [ $# -ge 2 ] || die "$1 needs a folder"; build_dir="$2"; shift ;;
    -n | --moves) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 2 ] || die "$1 needs 2 or more"; moves="$2"; shift ;;
    -r | --rate) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || die "$1 needs screens a second"; rate="$2"; shift ;;
    --only) [ "${2:-}" = betaflight ] || [ "${2:-}" = inav ] || die "$1 is betaflight or inav"; only="$2"; shift ;;
    --no-netns) use_netns=0 ;;
    *) usage >&2; die "unknown argument '$1'" ;;
    esac
    shift
done

. "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
bench_enter_netns editor_move_latency "$use_netns" "$script" "${original_args[@]}"

preview="$build_dir/tools/varnel-preview"
fc_sim="$build_dir/sim/fc_sim"
[ -x "$preview" ] && [ -x "$fc_sim" ] || die "no varnel-preview or fc_sim in $build_dir (build them first)"
command -v curl >/dev/null && command -v python3 >/dev/null || die "curl and python3 are needed"

work="$(mktemp -d /tmp/varnel-editor-latency-XXXXXX)" || die "no scratch folder"
fc_pid="" preview_pid=""
stop_all() {
    [ -n "$preview_pid" ] && kill "$preview_pid" 2>/dev/null && wait "$preview_pid" 2>/dev/null
    [ -n "$fc_pid" ] && kill "$fc_pid" 2>/dev/null && wait "$fc_pid" 2>/dev/null
    preview_pid="" fc_pid=""
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

port=18765
api() { curl -s --max-time 20 "http://127.0.0.1:$port$1"; }
post() { curl -s --max-time 20 -X POST -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$port$1"; }

# name variant version api-minor element column-a row-a column-b row-b
measure() {
    local name="$1" variant="$2" version="$3" minor="$4" element="$5" ca="$6" ra="$7" cb="$8" rb="$9"
    rm -f "$work/pty"
    "$fc_sim" -o "$work/pty" --variant "$variant" -F "$version" --api-minor "$minor" --rate "$rate" >"$work/fc.log" 2>&1 &
    fc_pid=$!
    for _ in $(seq 100); do [ -s "$work/pty" ] && break; sleep 0.05; done
    [ -s "$work/pty" ] || die "fc_sim did not start ($work/fc.log)"
    mkdir -p "$work/out"
    "$preview" "$(cat "$work/pty")" --port "$port" --out "$work/out" >"$work/preview.log" 2>&1 &
    preview_pid=$!
    for _ in $(seq 120); do api /api/status | grep -q '"api":"[0-9]' && break; sleep 0.5; done
    post /api/editor/read '{}' | grep -q '"ok":true' || die "$name: the layout was not read ($work/preview.log)"
    sleep 2  # the element's extent learnt from a few screens
    : >"$work/$name.times"
    for k in $(seq "$moves"); do
        local c="$ca" r="$ra"
        [ $((k % 2)) -eq 1 ] && c="$cb" r="$rb"
        # A drop comes at any moment of the flight controller's draw period:
        # a random wait, or each move would land at the same phase after the last draw.
        sleep "$(awk -v seed="$RANDOM" -v rate="$rate" 'BEGIN { srand(seed); printf "%.3f", 0.05 + rand() * 2 / rate }')"
        post /api/editor/move "{\"index\": $element, \"column\": $c, \"row\": $r}" | grep -q '"ok":true' ||
            die "$name: move $k failed: $(api /api/editor | head -c 300)"
        api /api/editor | python3 -c 'import json,sys; m=json.load(sys.stdin)["moves"]["last"]; print(m["ack_ms"], m["screen_ms"], m["picture_ms"])' \
            >>"$work/$name.times"
    done
    python3 - "$name" "$work/$name.times" "$rate" <<'PY'
import math, sys
name, path, rate = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [list(map(float, line.split())) for line in open(path) if line.strip()]
def rank(values, q):
    values = sorted(values)
    return values[max(0, math.ceil(q * len(values)) - 1)]
print(f"{name} (fc_sim at {rate} screens/s, {len(rows)} moves)")
for column, what in enumerate(["write acknowledged", "on the FC's screen", "on the goggles' picture"]):
    values = [r[column] for r in rows if r[column] >= 0]
    missing = len(rows) - len(values)
    if values:
        print(f"  drop -> {what:24s} median {rank(values, 0.5):7.1f} ms   90% {rank(values, 0.9):7.1f} ms" +
              (f"   ({missing} not seen)" if missing else ""))
    else:
        print(f"  drop -> {what:24s} never seen")
PY
    stop_all
}

[ "$only" = inav ] || measure betaflight BTFL 2025.12.5 47 8 5 6 12 9
[ "$only" = betaflight ] || measure inav INAV 9.0.1 45 7 3 5 5 4
