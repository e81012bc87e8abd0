#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The goggles' GUI process while a recording plays back: goggles_sim runs with
# the overlay library preloaded, its simulated player plays a video whose .osd
# file (a 60 x 22 flight screen recorded at 60 records a second, 20 cells
# changing in each) lies beside it, and the CPU time of the whole process and
# of each of its threads is read from /proc/PID/task/*/schedstat (nanoseconds
# on a CPU, system calls included) over the measured seconds. The same is measured first with the
# player's tasks created and nothing playing, which is what the simulator's
# own threads cost; then while playing. The frames pushed a second are
# printed beside each figure, so that a playback that stalled shows.
#
# Options:
#   -b, --build-dir DIR   build with goggles_sim, varnel-fontmaker and the
#                         overlay library (default: build/host)
#       --library FILE    the overlay library to measure (default: the build's),
#                         e.g. one built from another commit
#   -s, --seconds N       measured seconds of each phase (default 20)
#       --no-netns        stay in this network namespace (default when root: a
#                         private one, so that the fixed UDP ports are ours)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/playback_cpu.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script"; }
die() { echo "playback_cpu: $*" >&2; exit 2; }

build_dir="$repo/build/host"
library=""
seconds=20
use_netns=1
original_args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -b | --build-dir) [ $# -ge 2 ] || die "$1 needs a folder"; build_dir="$2"; shift ;;
    --library) [ $# -ge 2 ] || die "$1 needs a file"; library="$2"; shift ;;
    -s | --seconds) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || die "$1 needs whole seconds"; seconds="$2"; shift ;;
    --no-netns) use_netns=0 ;;
    *) usage >&2; die "unknown argument '$1'" ;;
    esac
    shift
done

. "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
bench_enter_netns playback_cpu "$use_netns" "$script" "${original_args[@]}"

goggles_sim="$build_dir/sim/goggles_sim"
font_maker="$build_dir/tools/varnel-fontmaker"
[ -n "$library" ] || library="$build_dir/overlay/liboverlayhook.so"
[ -x "$goggles_sim" ] && [ -x "$font_maker" ] && [ -f "$library" ] ||
    die "no goggles_sim, varnel-fontmaker or overlay library in $build_dir (build them first)"
library="$(cd "$(dirname "$library")" && pwd)/$(basename "$library")"
ttf=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
[ -r "$ttf" ] || die "$ttf is missing (Debian package fonts-dejavu-core)"
command -v python3 >/dev/null || die "python3 is needed to write the recording"

work="$(mktemp -d /tmp/varnel-playback-cpu-XXXXXX)" || die "no scratch folder"
sim_pid=""
finish() {
    # The simulator leads a process group of its own: end all of it.
    if [ -n "$sim_pid" ]; then
        kill -TERM -- "-$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

export VARNEL_ROOT="$work/root"
mkdir -p "$VARNEL_ROOT/opt/etc/package-config/varnel" "$VARNEL_ROOT/opt/fonts" "$VARNEL_ROOT/storage/clips"
echo '{"rec_pb_enabled": true}' >"$VARNEL_ROOT/opt/etc/package-config/varnel/config.json"
"$font_maker" ttf "$ttf" -o "$VARNEL_ROOT/opt/fonts" >"$work/fontmaker.log" 2>&1 ||
    { cat "$work/fontmaker.log" >&2; die "the font maker failed"; }

# Ten minutes of a flight screen at 60 records a second: 100 glyphs, of which
# 20 (timer, altitude, speed, battery) change in every record.
python3 - "$VARNEL_ROOT/storage/clips/flight.osd" <<'EOF' || die "cannot write the recording"
import struct, sys
ROWS, RECORDS = 22, 600 * 60
def at(x, y): return x * ROWS + y
cells = [0] * 1320
static = [at(2 + (k % 56), 1 + (k // 56) * 19) for k in range(80)]
for k, i in enumerate(static): cells[i] = 0x41 + k % 26
changing = [at(20 + k, 10 + k % 3) for k in range(20)]
with open(sys.argv[1], "wb") as f:
    f.write(b"VARNEL\0" + struct.pack("<H", 1) + bytes([60, 22, 24, 36, 0, 0, 0, 0, 0]))
    for r in range(RECORDS):
        for k, i in enumerate(changing): cells[i] = 0x30 + (r + k) % 10
        f.write(struct.pack("<II", r, 1320 * 2) + struct.pack("<1320H", *cells))
EOF

mkfifo "$work/commands" || die "no fifo"
setsid env LD_PRELOAD="$library" "$goggles_sim" <"$work/commands" >"$work/sim.log" 2>&1 &
sim_pid=$!
exec 3>"$work/commands"
wait_line() {  # pattern, seconds
    local i
    for i in $(seq $((${2} * 20))); do grep -q "$1" "$work/sim.log" && return 0; sleep 0.05; done
    return 1
}
send() { echo "$1" >&3; }
wait_line '^gui: ready' 20 || die "goggles_sim did not start (log: $(cat "$work/sim.log"))"
wait_line '^ENTERING OSD' 20 || die "the overlay did not start (log: $(cat "$work/sim.log"))"

# "TID name nanoseconds-on-a-CPU" for every thread of the simulator. The
# simulator's main thread reads commands; its other unnamed thread is the
# window-manager thread, which runs the OSD loop and the playback.
snapshot() {
    local task name
    for task in /proc/"$sim_pid"/task/*; do
        [ -r "$task/schedstat" ] || continue
        name="$(cat "$task/comm")"
        if [ "${task##*/}" = "$sim_pid" ]; then name=main; elif [ "$name" = goggles_sim ]; then name=osd_loop; fi
        echo "${task##*/} $name $(cut -d ' ' -f 1 "$task/schedstat")"
    done
}
now_ns() { date +%s%N; }
frames() {
    local n before
    before="$(grep -c '^frames ' "$work/sim.log")"
    send frames
    for n in $(seq 100); do [ "$(grep -c '^frames ' "$work/sim.log")" -gt "$before" ] && break; sleep 0.02; done
    grep '^frames ' "$work/sim.log" | tail -n 1 | awk '{ print $2 }'
}
# One line: the label, the whole process's CPU and each thread's in % of one
# core, and the frames pushed a second, over the measured seconds. Keeps the
# whole process's fraction in $work/<file>.
measure() {  # label, file
    local t0 f0 t1 f1
    f0="$(frames)"; snapshot >"$work/before"; t0="$(now_ns)"
    sleep "$seconds"
    snapshot >"$work/after"; t1="$(now_ns)"; f1="$(frames)"
    awk -v label="$1" -v keep="$work/$2" -v wall="$((t1 - t0))" -v frames="$((f1 - f0))" '
        NR == FNR { before[$1] = $3; next }
        { d = $3 - before[$1]; total += d; line = line sprintf("  %s %.2f %%", $2, 100 * d / wall) }
        END {
            printf "  %-34s %6.2f %% of one core; %.1f frames pushed a second\n   threads:%s\n",
                label, 100 * total / wall, 1e9 * frames / wall, line
            printf "%.6f\n", total / wall > keep
        }' "$work/before" "$work/after"
}

echo "goggles_sim with $(basename "$library"), $seconds s a phase (/proc/PID/task/*/schedstat):"
send tasks
wait_line '^tasks created' 10 || die "no player tasks (log: $(cat "$work/sim.log"))"
sleep 1
measure "player tasks created, not playing" idle
send "play /storage/clips/flight.mp4"
wait_line '^playing ' 10 || die "the player did not start (log: $(cat "$work/sim.log"))"
send "wait-frames 15 5000"
wait_line '^ok wait-frames 15' 10 || die "the playback drew no frames (log: $(cat "$work/sim.log"))"
measure "a recording playing" playing
kill -0 "$sim_pid" 2>/dev/null || die "goggles_sim ended during the run"
awk -v idle="$(cat "$work/idle")" -v playing="$(cat "$work/playing")" \
    'BEGIN { printf "  %-34s %6.2f %% of one core\n", "the playback itself (difference)", 100 * (playing - idle) }'
send "play stop"
send quit
