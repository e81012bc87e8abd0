#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The relay as a process at a full serial stream: fc_sim draws a 60 x 22
# Betaflight OSD as fast as an 8N1 line at the given baud rate carries it,
# skyrelay relays it over a real pseudo-terminal to real UDP sockets on
# 127.0.0.1 (a small receiver takes the datagrams), and skyrelay's CPU time is
# read from /proc/PID/stat over the measured seconds. Then, unless --no-strace,
# strace counts its system calls for a few seconds more (strace slows the
# relay; its counts are per second of stream, not a CPU figure).
# The receiver drains its sockets every 50 ms without waiting on them, as the
# air unit's datagrams leave through the radio and wake no local reader; with
# --waiting-receiver it blocks on them, and every datagram then also pays,
# in the relay's own CPU time, for waking it.
# Prints: CPU in % of one core, relay CPU per byte relayed, datagrams and bytes
# per second, and the system calls per second by name.
#
# Options:
#   -b, --build-dir DIR   build with skyrelay and fc_sim (default: build/host)
#       --skyrelay FILE   the relay to measure (default: the build's), e.g. one
#                         built from another commit, beside the build's fc_sim
#   -s, --seconds N       measured seconds (default 30)
#       --baud N          the line's rate (default 230400)
#       --fc-rate N       screens a second fc_sim tries to draw (default 1000,
#                         more than the line carries; 0: a quiet line)
#       --vendor N        after the measured seconds, N requests of the vendor's
#                         software, each sent when the last one's reply is in,
#                         through the pseudo-terminal: their round trips
#       --strace-seconds N  seconds counted by strace (default 10)
#       --no-strace       count no system calls
#       --waiting-receiver  the receiver blocks on its sockets (see above)
#       --no-netns        stay in this network namespace (default when root: a
#                         private one, so that the fixed UDP ports are ours)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/bench/relay_cpu.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script" | sed '$d'; }
die() { echo "relay_cpu: $*" >&2; exit 2; }

build_dir="$repo/build/host"
skyrelay=""
seconds=30
baud=230400
fc_rate=1000
vendor_requests=0
strace_seconds=10
use_strace=1
receiver=draining
use_netns=1
original_args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -b | --build-dir) [ $# -ge 2 ] || die "$1 needs a folder"; build_dir="$2"; shift ;;
    --skyrelay) [ $# -ge 2 ] || die "$1 needs a file"; skyrelay="$2"; shift ;;
    -s | --seconds) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || die "$1 needs whole seconds"; seconds="$2"; shift ;;
    --baud) [[ "${2:-}" =~ ^[0-9]+$ ]] || die "--baud needs a number"; baud="$2"; shift ;;
    --fc-rate) [[ "${2:-}" =~ ^[0-9]+$ ]] || die "--fc-rate needs a number"; fc_rate="$2"; shift ;;
    --vendor) [[ "${2:-}" =~ ^[0-9]+$ ]] || die "--vendor needs a number"; vendor_requests="$2"; shift ;;
    --strace-seconds) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || die "--strace-seconds needs whole seconds"; strace_seconds="$2"; shift ;;
    --no-strace) use_strace=0 ;;
    --waiting-receiver) receiver=waiting ;;
    --no-netns) use_netns=0 ;;
    *) usage >&2; die "unknown argument '$1'" ;;
    esac
    shift
done

if [ -z "${VARNEL_BENCH_IN_NETNS:-}" ] && [ "$use_netns" = 1 ] && [ "$(id -u)" -eq 0 ] &&
    command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    export VARNEL_BENCH_IN_NETNS=1
    exec unshare -n bash -c 'ip link set lo up && exec "$@"' relay_cpu bash "$script" "${original_args[@]}"
fi

fc_sim="$build_dir/sim/fc_sim"
[ -n "$skyrelay" ] || skyrelay="$build_dir/relay/skyrelay"
[ -x "$fc_sim" ] && [ -x "$skyrelay" ] || die "no fc_sim or skyrelay in $build_dir (build it first)"
command -v python3 >/dev/null || die "python3 is needed for the UDP receiver"
if [ "$use_strace" = 1 ] && ! command -v strace >/dev/null; then
    echo "relay_cpu: strace not found; no system-call counts" >&2
    use_strace=0
fi

work="$(mktemp -d /tmp/varnel-relay-cpu-XXXXXX)" || die "no scratch folder"
pids=()
finish() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# A device root like the air unit's: the sysfs files the status datagram reads.
export VARNEL_ROOT="$work/root"
sysfs="$VARNEL_ROOT/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc"
mkdir -p "$sysfs" "$VARNEL_ROOT/opt/etc/package-config/varnel"
echo 47 >"$sysfs/temp1"
echo 1056 >"$sysfs/voltage4"
echo '{}' >"$VARNEL_ROOT/opt/etc/package-config/varnel/config.json"

# The goggles' three ports; totals rewritten every 100 ms.
python3 - "$work/received" "$receiver" <<'EOF' &
import os, select, socket, sys, time
out, mode = sys.argv[1], sys.argv[2]
socks = {}
for port in (7654, 7655, 7656):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    s.bind(("127.0.0.1", port))
    s.setblocking(False)
    socks[s] = port
totals = {p: [0, 0] for p in socks.values()}
last = 0.0
while True:
    if mode == "waiting":
        ready, _, _ = select.select(list(socks), [], [], 0.1)
    else:
        time.sleep(0.05)
        ready = list(socks)
    for s in ready:
        while True:
            try:
                data = s.recv(65536)
            except BlockingIOError:
                break
            totals[socks[s]][0] += 1
            totals[socks[s]][1] += len(data)
    now = time.monotonic()
    if now - last > 0.1:
        last = now
        with open(out + ".tmp", "w") as f:
            for p, (n, b) in totals.items():
                f.write(f"{p} {n} {b}\n")
        os.replace(out + ".tmp", out)
EOF
pids+=($!)
for _ in $(seq 50); do [ -s "$work/received" ] && break; sleep 0.1; done
[ -s "$work/received" ] || die "the UDP receiver did not start (ports 7654-7656 taken?)"

"$fc_sim" --variant BTFL --api-minor 45 --rate "$fc_rate" --baud "$baud" -o "$work/pty" -s "$work/fc-stats" \
    >"$work/fc.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/pty" ] && break; sleep 0.1; done
[ -s "$work/pty" ] || die "fc_sim gave no pseudo-terminal"
fast=()
[ "$baud" -ge 230400 ] && fast=(-f)
"$skyrelay" "${fast[@]}" 127.0.0.1 "$(head -n 1 "$work/pty")" "$work/vendor-tty" >"$work/relay.log" 2>&1 &
relay_pid=$!
pids+=("$relay_pid")
# Past the canvas switch: the 60 x 22 layout fills the line.
for _ in $(seq 100); do grep -q '^canvas 60x22$' "$work/fc-stats" 2>/dev/null && break; sleep 0.1; done
grep -q '^canvas 60x22$' "$work/fc-stats" || die "the relay did not switch the canvas (log: $(cat "$work/relay.log"))"
sleep 1

ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$relay_pid/stat"; }
received() { awk -v p="$1" -v f="$2" '$1 == p { print $f }' "$work/received"; }
clock_ticks="$(getconf CLK_TCK)"

t0_ticks="$(ticks)"; t0_bytes="$(received 7654 3)"; t0_batches="$(received 7654 2)"; t0="$(date +%s.%N)"
sleep "$seconds"
t1_ticks="$(ticks)"; t1_bytes="$(received 7654 3)"; t1_batches="$(received 7654 2)"; t1="$(date +%s.%N)"
kill -0 "$relay_pid" 2>/dev/null || die "skyrelay ended during the run (log: $(cat "$work/relay.log"))"

awk -v t0="$t0" -v t1="$t1" -v k0="$t0_ticks" -v k1="$t1_ticks" -v hz="$clock_ticks" \
    -v b0="$t0_bytes" -v b1="$t1_bytes" -v n0="$t0_batches" -v n1="$t1_batches" -v baud="$baud" -v receiver="$receiver" 'BEGIN {
    wall = t1 - t0; cpu = (k1 - k0) / hz; bytes = b1 - b0
    printf "skyrelay at %d baud over %.1f s beside fc_sim (pty in, UDP out, %s receiver):\n", baud, wall, receiver
    printf "  CPU               %.3f %% of one core (%.2f s, /proc/PID/stat, %d ticks a second)\n", 100 * cpu / wall, cpu, hz
    printf "  stream            %.0f bytes/s relayed in %.1f DisplayPort batches/s (line: %d bytes/s)\n", bytes / wall, (n1 - n0) / wall, baud / 10
    if (bytes > 0) printf "  cost per byte     %.0f ns of relay CPU, system calls included\n", 1e9 * cpu / bytes
}'

if [ "$vendor_requests" -gt 0 ]; then
    # MSP status requests as the vendor's software sends them, one at a time.
    python3 - "$work/vendor-tty" "$vendor_requests" <<'EOF' || exit 1
import os, select, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
count, cmd = int(sys.argv[2]), 101
request = bytes([0x24, 0x4D, 0x3C, 0, cmd, cmd])
times, pending = [], b""
for _ in range(count):
    start = time.perf_counter()
    os.write(fd, request)
    answered = False
    while not answered:
        if time.perf_counter() - start > 2.0:
            sys.exit("relay_cpu: no reply to a vendor request within 2 s")
        if not select.select([fd], [], [], 0.5)[0]:
            continue
        try:
            pending += os.read(fd, 4096)
        except BlockingIOError:
            continue
        while True:
            at = pending.find(b"$M>")
            if at < 0 or len(pending) < at + 5 or len(pending) < at + 6 + pending[at + 3]:
                break
            end = at + 6 + pending[at + 3]
            answered = answered or pending[at + 4] == cmd
            pending = pending[end:]
    times.append(time.perf_counter() - start)
times.sort()
print(f"  vendor requests   {count}, each after the last reply: round trip median "
      f"{1000 * times[len(times) // 2]:.2f} ms, worst {1000 * times[-1]:.2f} ms")
EOF
fi

if [ "$use_strace" = 1 ]; then
    timeout -s INT "$strace_seconds" strace -c -q -p "$relay_pid" -o "$work/strace" 2>/dev/null
    echo "  system calls per second (strace -c over $strace_seconds s):"
    awk -v s="$strace_seconds" '
        $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
            name = $NF; calls = $4; errors = (NF == 6) ? $5 : 0
            total += calls
            failed = ""
            if (errors > 0) failed = sprintf("  (%.1f failed)", errors / s)
            printf "    %-16s %8.1f%s\n", name, calls / s, failed
        }
        END { printf "    %-16s %8.1f\n", "all", total / s }' "$work/strace"
fi
