#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The relay as a process beside fc_sim on a full serial line, in four cases:
#   230400 baud, no vendor software;  115200 baud, no vendor software;
#   230400 baud, the vendor's software polling 20 times a second;
#   230400 baud, the vendor's software polling as fast as replies come.
# fc_sim draws a 60 x 22 Betaflight OSD as fast as an 8N1 line at the baud
# rate carries it, frame by frame, through a real pseudo-terminal; skyrelay
# sends to real UDP sockets on 127.0.0.1 (a small receiver drains them every
# 50 ms, as the air unit's datagrams leave through the radio and wake no local
# reader). The vendor's software is a script on the relay's pseudo-terminal
# that sends MSP status requests one at a time: 20 a second, or each as soon
# as the last one's reply is in.
# Each case prints, over its measured seconds:
#   CPU        skyrelay's run time from /proc/PID/schedstat (nanoseconds),
#              in % of one core
#   latency    from fc_sim's write of a screen's draw-screen frame to skyrelay's
#              write of that screen's datagram (median, 90th percentile, max),
#              both timed on CLOCK_MONOTONIC by a preloaded probe
#              (bench/relay_probe.cpp) that pairs them by the screen's bytes
#   wake-ups   skyrelay's poll calls per second, beside the screens per second
#   per event  wake-ups per event: screens, vendor requests and their replies
#              (the figure that carries over to the air unit's slower core)
#   vendor     the request round trips (median, 90th percentile, max)
# With --baseline, each case runs first with that relay, then with the one
# measured, and both rows stand one above the other.
#
# Options:
#   -b, --build-dir DIR   build with skyrelay, fc_sim and relay_probe.so
#                         (default: build/host)
#       --skyrelay FILE   the relay to measure (default: the build's), e.g. one
#                         built from another commit, beside the build's fc_sim
#       --baseline FILE   also run every case with this relay (e.g. one built
#                         from an earlier commit), in the same run
#   -s, --seconds N       measured seconds per case (default 20)
#       --case NAME       only this case: full230, full115, vendor20, vendorfast,
#                         or trickle (not run by default): the relay at 230400
#                         baud, the flight controller sending at half that rate,
#                         so every screen comes later than its bytes say (the
#                         read pace's worst case)
#       --no-netns        stay in this network namespace (default when root: a
#                         private one, so that the fixed UDP ports are ours)
#   -h, --help            this text
# VARNEL_BENCH_KEEP=1 keeps the scratch folder (logs, probe lines) for a look.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/relay_cpu.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script"; }
die() { echo "relay_cpu: $*" >&2; exit 2; }

build_dir="$repo/build/host"
skyrelay=""
baseline=""
seconds=20
only=""
use_netns=1
original_args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -b | --build-dir) [ $# -ge 2 ] || die "$1 needs a folder"; build_dir="$2"; shift ;;
    --skyrelay) [ $# -ge 2 ] || die "$1 needs a file"; skyrelay="$2"; shift ;;
    --baseline) [ $# -ge 2 ] || die "$1 needs a file"; baseline="$2"; shift ;;
    -s | --seconds) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 2 ] || die "$1 needs whole seconds, 2 or more"; seconds="$2"; shift ;;
    --case)
        case "${2:-}" in full230 | full115 | vendor20 | vendorfast | trickle) only="$2" ;; *) die "unknown case '${2:-}'" ;; esac
        shift ;;
    --no-netns) use_netns=0 ;;
    *) usage >&2; die "unknown argument '$1'" ;;
    esac
    shift
done

. "$(dirname "${BASH_SOURCE[0]}")/netns.sh"
bench_enter_netns relay_cpu "$use_netns" "$script" "${original_args[@]}"

fc_sim="$build_dir/sim/fc_sim"
probe="$build_dir/bench/relay_probe.so"
[ -n "$skyrelay" ] || skyrelay="$build_dir/relay/skyrelay"
[ -x "$fc_sim" ] && [ -x "$skyrelay" ] || die "no fc_sim or skyrelay in $build_dir (build it first)"
[ -z "$baseline" ] || [ -x "$baseline" ] || die "no baseline relay $baseline"
[ -f "$probe" ] || die "no $probe (build the relay_probe target)"
command -v python3 >/dev/null || die "python3 is needed for the receiver and the vendor's side"

work="$(mktemp -d /tmp/varnel-relay-cpu-XXXXXX)" || die "no scratch folder"
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    pids=()
}
receiver_pid=""
trap 'stop_all; [ -z "$receiver_pid" ] || { kill -TERM "$receiver_pid"; wait "$receiver_pid"; } 2>/dev/null
      [ -n "${VARNEL_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# A device root like the air unit's: the sysfs files the status datagram reads.
export VARNEL_ROOT="$work/root"
sysfs="$VARNEL_ROOT/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc"
mkdir -p "$sysfs" "$VARNEL_ROOT/opt/etc/package-config/varnel"
echo 47 >"$sysfs/temp1"
echo 1056 >"$sysfs/voltage4"
echo '{}' >"$VARNEL_ROOT/opt/etc/package-config/varnel/config.json"

# The goggles' three ports, drained every 50 ms.
python3 - "$work/receiver-up" <<'PY' &
import socket, sys, time
socks = []
for port in (7654, 7655, 7656):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    s.bind(("127.0.0.1", port))
    s.setblocking(False)
    socks.append(s)
open(sys.argv[1], "w").close()
while True:
    time.sleep(0.05)
    for s in socks:
        while True:
            try:
                s.recv(65536)
            except BlockingIOError:
                break
PY
receiver_pid=$!
for _ in $(seq 50); do [ -e "$work/receiver-up" ] && break; sleep 0.1; done
[ -e "$work/receiver-up" ] || die "the UDP receiver did not start (ports 7654-7656 taken?)"

monotonic_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }
run_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# run_case RELAY LABEL NAME BAUD VENDOR_RATE [RELAY_BAUD] (VENDOR_RATE: requests
# a second, "fast": as fast as replies come, 0: none; RELAY_BAUD: the rate the
# relay is told, default BAUD): one line of the table.
run_case() {
    local relay="$1" label="$2"
    shift 2
    local name="$1" baud="$2" vendor="$3" relay_baud="${4:-$2}" dir="$work/$label/$1"
    mkdir -p "$dir"
    VARNEL_RELAY_PROBE_LOG="$dir/fc.probe" VARNEL_RELAY_PROBE_ROLE=fc LD_PRELOAD="$probe" \
        "$fc_sim" --variant BTFL --api-minor 45 --rate 1000 --baud "$baud" -o "$dir/pty" -s "$dir/fc-stats" \
        >"$dir/fc.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$dir/pty" ] && break; sleep 0.1; done
    [ -s "$dir/pty" ] || die "fc_sim gave no pseudo-terminal"
    local fast=()
    [ "$relay_baud" -ge 230400 ] && fast=(-f)
    VARNEL_RELAY_PROBE_LOG="$dir/relay.probe" VARNEL_RELAY_PROBE_ROLE=relay LD_PRELOAD="$probe" \
        "$relay" "${fast[@]}" 127.0.0.1 "$(head -n 1 "$dir/pty")" "$dir/vendor-tty" >"$dir/relay.log" 2>&1 &
    local relay_pid=$!
    pids+=("$relay_pid")
    # Past the canvas switch: the 60 x 22 layout fills the line.
    for _ in $(seq 100); do grep -q '^canvas 60x22$' "$dir/fc-stats" 2>/dev/null && break; sleep 0.1; done
    grep -q '^canvas 60x22$' "$dir/fc-stats" || die "the relay did not switch the canvas (log: $(cat "$dir/relay.log"))"
    sleep 1

    local vendor_pid=""
    if [ "$vendor" != 0 ]; then
        python3 - "$dir/vendor-tty" "$vendor" "$((seconds + 1))" "$dir/vendor.result" <<'PY' &
# MSP status requests as the vendor's software sends them, one at a time.
import os, select, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
rate, duration, out = sys.argv[2], float(sys.argv[3]), sys.argv[4]
period = 0.0 if rate == "fast" else 1.0 / float(rate)
cmd = 101
request = bytes([0x24, 0x4D, 0x3C, 0, cmd, cmd])
times, pending, lost = [], b"", 0
end = time.monotonic() + duration
next_at = time.monotonic()
while time.monotonic() < end:
    now = time.monotonic()
    if now < next_at:
        time.sleep(next_at - now)
    start = time.monotonic()
    next_at = start + period
    os.write(fd, request)
    answered = False
    while not answered and time.monotonic() - start < 1.0:
        if not select.select([fd], [], [], 0.2)[0]:
            continue
        try:
            pending += os.read(fd, 4096)
        except BlockingIOError:
            continue
        while True:
            at = pending.find(b"$M>")
            if at < 0 or len(pending) < at + 5 or len(pending) < at + 6 + pending[at + 3]:
                break
            answered = answered or pending[at + 4] == cmd
            pending = pending[at + 6 + pending[at + 3]:]
    if answered:
        times.append(time.monotonic() - start)
    else:
        lost += 1
times.sort()
with open(out + ".rates", "w") as f:
    f.write(f"{(len(times) + lost) / duration} {len(times) / duration}\n")
with open(out, "w") as f:
    if times:
        n = len(times)
        f.write(f"{n / duration:.1f}/s, round trip {1000 * times[n // 2]:.2f} / {1000 * times[(9 * n) // 10]:.2f} / "
                f"{1000 * times[-1]:.2f} ms" + (f", {lost} unanswered" if lost else "") + "\n")
    else:
        f.write("no replies\n")
PY
        vendor_pid=$!
        pids+=("$vendor_pid")
        sleep 0.5
    fi

    local t0 t1 r0 r1
    t0="$(monotonic_ns)"; r0="$(run_ns "$relay_pid")"
    sleep "$seconds"
    t1="$(monotonic_ns)"; r1="$(run_ns "$relay_pid")"
    kill -0 "$relay_pid" 2>/dev/null || die "skyrelay ended during the run (log: $(cat "$dir/relay.log"))"
    [ -n "$vendor_pid" ] && wait "$vendor_pid"
    # SIGINT ends skyrelay through its own shutdown: the probe writes out what it holds.
    kill -INT "$relay_pid"
    wait "$relay_pid" 2>/dev/null
    stop_all

    python3 - "$dir/fc.probe" "$dir/relay.probe" "$t0" "$t1" "$r0" "$r1" "$name" \
        "$(cat "$dir/vendor.result" 2>/dev/null || echo -)" "$label" "$(cat "$dir/vendor.result.rates" 2>/dev/null || echo 0 0)" <<'PY'
import sys
fc_log, relay_log, t0, t1, r0, r1, name, vendor, label, rates = sys.argv[1:11]
requests, replies = (float(x) for x in rates.split())
t0, t1, r0, r1 = int(t0), int(t1), int(r0), int(r1)
draws = [(int(t), h) for k, t, h in (l.split() for l in open(fc_log)) if k == "d"]
sends = [(int(t), h, int(p)) for k, t, h, p in (l.split() for l in open(relay_log)) if k == "s"]
window = [s for s in sends if t0 <= s[0] <= t1]
latencies, unmatched, next_draw = [], 0, 0
for at, h, _ in window:
    # The screen's draw-screen: the next one with the same bytes, at or before the datagram.
    j = next_draw
    while j < len(draws) and not (draws[j][1] == h and draws[j][0] <= at):
        if draws[j][0] > at:
            j = len(draws)
            break
        j += 1
    if j >= len(draws):
        unmatched += 1
        continue
    latencies.append((at - draws[j][0]) / 1e6)
    next_draw = j + 1
wall = (t1 - t0) / 1e9
cpu = 100.0 * (r1 - r0) / (t1 - t0)
span = (window[-1][0] - window[0][0]) / 1e9 if len(window) > 1 else 0
wakes = (window[-1][2] - window[0][2]) / span if span > 0 else 0
screens = (len(window) - 1) / span if span > 0 else 0
latencies.sort()
n = len(latencies)
lat = (f"{latencies[n // 2]:.2f} / {latencies[(9 * n) // 10]:.2f} / {latencies[-1]:.2f} ms" if n else "none matched")
extra = f" ({unmatched} unpaired)" if unmatched else ""
events = screens + requests + replies
per_event = f"{wakes / events:5.2f}" if events > 0 else "-"
print(f"| {name:<34} | {label:<8} | {cpu:6.2f} % | {lat}{extra} | {wakes:7.0f} | {screens:5.1f} | {per_event} | {vendor} |")
PY
}

absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
echo "skyrelay $(absolute "$skyrelay"), $seconds s per case"
[ -z "$baseline" ] || echo "baseline $(absolute "$baseline")"
echo "| case | relay | CPU (schedstat) | latency median / p90 / max | wake-ups/s | screens/s | wake-ups/event | vendor: requests, round trip median / p90 / max |"
echo "|---|---|---|---|---|---|---|---|"
case_wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }
# Each case with the baseline first (when given), then with the relay measured.
both() {
    [ -z "$baseline" ] || run_case "$baseline" baseline "$@"
    run_case "$skyrelay" measured "$@"
}
case_wanted full230 && both "230400 baud, full line, no vendor" 230400 0
case_wanted full115 && both "115200 baud, full line, no vendor" 115200 0
case_wanted vendor20 && both "230400 baud, vendor polling 20/s" 230400 20
case_wanted vendorfast && both "230400 baud, vendor polling at once" 230400 fast
[ "$only" = trickle ] && both "230400 baud relay, FC at 115200" 115200 0 230400
exit 0
