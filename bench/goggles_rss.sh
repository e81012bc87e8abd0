#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the overlay library adds to the goggles' GUI process: goggles_sim's
# resident size without the library, with the library given by --baseline
# (e.g. one built from an earlier commit) and with the build's library, all
# with the full font set that varnel-fontmaker makes from DejaVu Sans Mono
# Bold (ttf --variant all: plain, bf, inav and ardu, SD and HD, both pages)
# under /storage/sdcard0. Each run waits until the OSD plane has been pushed,
# then reads VmRSS, RssAnon and RssFile from /proc/PID/status, and lists the
# process's largest resident mappings (from /proc/PID/smaps).
#
# Options:
#   -b, --build-dir DIR   build with goggles_sim, liboverlayhook.so and
#                         varnel-fontmaker (default: build/host)
#       --baseline FILE   also measure this liboverlayhook.so
#       --font FILE       the TrueType font (default: DejaVu Sans Mono Bold)
#       --runs N          runs per row, the median is printed (default 3)
#       --no-netns        stay in this network namespace (default when root: a
#                         private one, so that the library's fixed UDP ports are ours)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/goggles_rss.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script"; }
die() { echo "goggles_rss: $*" >&2; exit 2; }

build_dir="$repo/build/host"
baseline=""
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
runs=3
use_netns=1
original_args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -b | --build-dir) [ $# -ge 2 ] || die "$1 needs a folder"; build_dir="$2"; shift ;;
    --baseline) [ $# -ge 2 ] || die "$1 needs a file"; baseline="$2"; shift ;;
    --font) [ $# -ge 2 ] || die "$1 needs a file"; font="$2"; shift ;;
    --runs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || die "$1 needs a whole number"; runs="$2"; shift ;;
    --no-netns) use_netns=0 ;;
    *) usage >&2; die "unknown argument '$1'" ;;
    esac
    shift
done

. "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
bench_enter_netns goggles_rss "$use_netns" "$script" "${original_args[@]}"

sim="$build_dir/sim/goggles_sim"
library="$build_dir/overlay/liboverlayhook.so"
fontmaker="$build_dir/tools/varnel-fontmaker"
[ -x "$sim" ] && [ -f "$library" ] && [ -x "$fontmaker" ] || die "no goggles_sim, liboverlayhook.so or varnel-fontmaker in $build_dir"
[ -z "$baseline" ] || [ -f "$baseline" ] || die "no baseline library $baseline"
[ -f "$font" ] || die "no font $font"

work="$(mktemp -d /tmp/varnel-goggles-rss-XXXXXX)" || die "no scratch folder"
sim_pid=""
trap '[ -z "$sim_pid" ] || { kill -TERM "$sim_pid"; wait "$sim_pid"; } 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

export VARNEL_ROOT="$work/root"
mkdir -p "$VARNEL_ROOT/storage/sdcard0"
"$fontmaker" ttf "$font" --variant all -o "$VARNEL_ROOT/storage/sdcard0" >"$work/fontmaker.log" 2>&1 ||
    die "varnel-fontmaker failed: $(tail -n 3 "$work/fontmaker.log")"
font_files=$(find "$VARNEL_ROOT/storage/sdcard0" -name 'font*.bin' | wc -l)
font_bytes=$(find "$VARNEL_ROOT/storage/sdcard0" -name 'font*.bin' -printf '%s\n' | awk '{ s += $1 } END { print s }')

# measure PRELOAD: one run; prints "VmRSS RssAnon RssFile" in kB, leaves smaps in $work/smaps.
measure() {
    local preload="$1" in="$work/in" out="$work/out"
    rm -f "$in"
    mkfifo "$in"
    if [ -n "$preload" ]; then
        LD_PRELOAD="$preload" "$sim" <"$in" >"$out" 2>"$work/sim.err" &
    else
        "$sim" <"$in" >"$out" 2>"$work/sim.err" &
    fi
    sim_pid=$!
    exec 9>"$in"
    echo "channel 3" >&9
    # With the library, past its first pushed frames: fonts loaded, planes up.
    if [ -n "$preload" ]; then echo "wait-frames 2 10000" >&9; fi
    echo "sleep 500" >&9
    for _ in $(seq 300); do grep -q '^ok sleep' "$out" 2>/dev/null && break; sleep 0.05; done
    grep -q '^ok sleep' "$out" || die "goggles_sim did not answer: $(cat "$out" "$work/sim.err")"
    if [ -n "$preload" ]; then grep -q '^ok wait-frames' "$out" || die "the overlay pushed no frames: $(cat "$out")"; fi
    local status="/proc/$sim_pid/status"
    local rss anon file
    rss=$(awk '/^VmRSS:/ { print $2 }' "$status")
    anon=$(awk '/^RssAnon:/ { print $2 }' "$status")
    file=$(awk '/^RssFile:/ { print $2 }' "$status")
    cp "/proc/$sim_pid/smaps" "$work/smaps" 2>/dev/null
    echo quit >&9
    exec 9>&-
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
    echo "$rss $anon $file"
}

median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# row LABEL PRELOAD: the medians of $runs runs, and the largest mappings of the last.
row() {
    local label="$1" preload="$2" results=()
    local i
    for i in $(seq "$runs"); do results+=("$(measure "$preload")"); done
    local rss anon file
    rss=$(printf '%s\n' "${results[@]}" | awk '{ print $1 }' | median_of)
    anon=$(printf '%s\n' "${results[@]}" | awk '{ print $2 }' | median_of)
    file=$(printf '%s\n' "${results[@]}" | awk '{ print $3 }' | median_of)
    printf '| %-22s | %7.1f MB | %7.1f MB | %7.1f MB |\n' "$label" "$(echo "$rss / 1024" | bc -l)" \
        "$(echo "$anon / 1024" | bc -l)" "$(echo "$file / 1024" | bc -l)"
    # The largest resident mappings, for the note below the table.
    awk -v label="$label" '
        /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); range = $1; next }
        /^Rss:/ { if ($2 >= 512) printf "  %-22s %8.1f MB  %s %s\n", label, $2 / 1024, range, name }
    ' "$work/smaps" >>"$work/largest"
}

echo "goggles_sim $sim; $font_files font files, $(echo "$font_bytes / 1048576" | bc -l | xargs printf '%.1f') MB, median of $runs runs"
echo "| GUI process | VmRSS | RssAnon | RssFile |"
echo "|---|---|---|---|"
row "without the library" ""
[ -z "$baseline" ] || row "baseline library" "$baseline"
row "this library" "$library"
echo "Resident mappings of 0.5 MB and more (last run of each row):"
cat "$work/largest"
exit 0
