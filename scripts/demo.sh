#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the whole chain on this machine, without aircraft or goggles: the
# flight-controller simulator on a pseudo-terminal, skyrelay on that line, and
# the goggles simulator with liboverlayhook.so preloaded, talking over real UDP
# on 127.0.0.1 inside a scratch device root. Installs what is missing of the
# packages it needs (scripts/install-deps.sh --group demo), builds the chain,
# the font maker and varnel-osd (Release, without tests) into build/demo-run,
# then walks through six scenarios; each leaves a PNG of what the goggles show
# (the OSD over the test picture) in the output folder named at the end:
#   1 SD layout           an INAV-like flight controller, 30 x 16 in the SD mode;
#                         it draws only while polled, as INAV does, and nothing
#                         but the relay's fc_keepalive polls it
#   2 HD canvas           Betaflight with MSP API 1.45, switched to 60 x 22; the
#                         end-to-end latency is measured here
#   3 compressed stream   compress_osd at osd_update_rate_hz 10
#   4 FakeHD              fakehd_enable with an SD Betaflight layout arranged
#                         for FakeHD (fc_sim --layout betaflight-fakehd)
#   5 status overlay      show_au_data: air-unit temperature and voltage
#   6 recording/playback  the recorder records a video while the OSD runs, the
#                         player plays it back with its recorded OSD
# Ends with a summary: frames pushed, datagrams per port, the recorded .osd
# file, and the latency from the flight controller's draw-screen message to
# the pushed frame. Exits nonzero when a scenario fails. Ctrl-C stops
# everything it started.
#
# Options:
#   -o, --out DIR         output folder (default: build/demo-output)
#   -b, --build-dir DIR   build folder (default: build/demo-run)
#       --no-install      do not run scripts/install-deps.sh
#       --no-build        use the programs already in the build folder
#       --only LIST       run only these scenarios, e.g. 1 or 2,3
#       --root DIR        use DIR as the device root and keep it (default: a
#                         scratch folder, removed at the end)
#       --fonts DIR       install the font page files font*.bin of DIR instead of
#                         making them from DejaVu Sans Mono Bold (by default the
#                         plain files and, with each firmware's symbols at its
#                         codes, font_bf*, font_inav* and font_ardu*)
#       --no-probe        count and time nothing (no preloaded probe)
#       --emulator CMD    run the programs under a qemu-user command line, e.g.
#                         "qemu-arm -L /usr/arm-linux-gnueabihf" (cross builds)
#       --no-netns        stay in this network namespace (default when root: a
#                         private one with only loopback, so that other runs'
#                         sockets on ports 7654-7656 never meet ours)
#       --latency-frames N  frames timed in scenario 2 (default 300)
#   -h, --help            this text
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$repo/scripts/demo.sh"

usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$script" | sed '$d'; }

out_dir="$repo/build/demo-output"
build_dir="$repo/build/demo-run"
do_install=1
do_build=1
only=""
root_dir=""
emulator=""
fonts_from=""
use_probe=1
use_netns=1
latency_frames=300
original_args=("$@")

die() {
    echo "demo: $*" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -o | --out) [ $# -ge 2 ] || die "$1 needs a folder"; out_dir="$2"; shift ;;
    -b | --build-dir) [ $# -ge 2 ] || die "$1 needs a folder"; build_dir="$2"; shift ;;
    --no-install) do_install=0 ;;
    --no-build) do_build=0 ;;
    --only) [ $# -ge 2 ] || die "--only needs a list such as 1,3"; only="$2"; shift ;;
    --root) [ $# -ge 2 ] || die "--root needs a folder"; root_dir="$2"; shift ;;
    --emulator) [ $# -ge 2 ] || die "--emulator needs a command line"; emulator="$2"; shift ;;
    --fonts) [ $# -ge 2 ] && [ -d "$2" ] || die "--fonts needs a folder holding font*.bin"; fonts_from="$(cd "$2" && pwd)"; shift ;;
    --no-probe) use_probe=0 ;;
    --no-netns) use_netns=0 ;;
    --latency-frames)
        [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 10 ] && [ "$2" -le 100000 ] ||
            die "--latency-frames needs a count from 10 to 100000"
        latency_frames="$2"; shift ;;
    *) echo "demo: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
    shift
done

scenario_names=("" "SD layout" "HD canvas switch" "compressed stream" "FakeHD" "status overlay" "recording and playback")
selected=()
if [ -z "$only" ]; then
    selected=(1 2 3 4 5 6)
else
    IFS=',' read -r -a selected <<<"$only"
    for n in "${selected[@]}"; do
        [[ "$n" =~ ^[1-6]$ ]] || die "--only takes scenario numbers 1 to 6, e.g. 1,3 (got '$only')"
    done
fi

mkdir -p "$out_dir" || die "cannot make the output folder $out_dir"
out_dir="$(cd "$out_dir" && pwd)"
mkdir -p "$build_dir" || die "cannot make the build folder $build_dir"
build_dir="$(cd "$build_dir" && pwd)"

# ---------------------------------------------------------------- preparation
# Installing and building need the machine's network and happen before the
# switch into a private network namespace.
if [ -z "${VARNEL_DEMO_IN_NETNS:-}" ]; then
    if [ "$do_install" = 1 ]; then
        echo "demo: checking the Debian packages it needs (scripts/install-deps.sh --group demo)"
        "$repo/scripts/install-deps.sh" --group demo || die "installing the packages failed"
    fi
    if [ "$do_build" = 1 ]; then
        echo "demo: building (Release) into $build_dir"
        jobs="${VARNEL_JOBS:-$(nproc)}"
        cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_TESTS=OFF >"$build_dir/demo-configure.log" 2>&1 ||
            { tail -20 "$build_dir/demo-configure.log" >&2; die "configuring failed (log: $build_dir/demo-configure.log)"; }
        cmake --build "$build_dir" -j "$jobs" --target skyrelay fc_sim goggles_sim overlayhook varnel-fontmaker varnel-osd \
            >"$build_dir/demo-build.log" 2>&1 ||
            { tail -30 "$build_dir/demo-build.log" >&2; die "building failed (log: $build_dir/demo-build.log)"; }
    fi
    if [ "$use_netns" = 1 ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
        unshare -n true 2>/dev/null; then
        export VARNEL_DEMO_IN_NETNS=1
        exec unshare -n bash -c 'ip link set lo up && exec "$@"' demo \
            bash "$script" "${original_args[@]}" --no-install --no-build
    fi
fi

find_program() {
    local name="$1" found
    found="$(find "$build_dir" -name "$name" -type f ! -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)"
    [ -n "$found" ] || die "$name not found under $build_dir (build it, or drop --no-build)"
    echo "$found"
}
fc_sim="$(find_program fc_sim)"
skyrelay="$(find_program skyrelay)"
goggles_sim="$(find_program goggles_sim)"
overlay_library="$(find_program liboverlayhook.so)"
ttf=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
if [ -z "$fonts_from" ]; then
    font_maker="$(find_program varnel-fontmaker)"
    [ -r "$ttf" ] || die "$ttf is missing (Debian package fonts-dejavu-core; scripts/install-deps.sh installs it)"
fi
osd_tool=""
[[ " ${selected[*]} " == *" 6 "* ]] && osd_tool="$(find_program varnel-osd)"

emulator_words=()
[ -n "$emulator" ] && read -r -a emulator_words <<<"$emulator"

# The probe counts datagrams and times draws and pushes; it is built for this
# machine, so an emulated run goes without it.
probe=""
if [ ${#emulator_words[@]} -eq 0 ] && [ "$use_probe" = 1 ]; then
    probe="$build_dir/demo_probe.so"
    if [ ! -f "$probe" ] || [ "$repo/scripts/demo/demo_probe.cpp" -nt "$probe" ]; then
        c++ -std=c++20 -O2 -Wall -Wextra -Wshadow -Werror -shared -fPIC -o "$probe" "$repo/scripts/demo/demo_probe.cpp" -ldl ||
            die "building the probe failed"
    fi
fi

# ---------------------------------------------------------------- device root
work="$(mktemp -d /tmp/varnel-demo-XXXXXX)" || die "cannot make a scratch folder"
if [ -n "$root_dir" ]; then
    mkdir -p "$root_dir" || die "cannot make $root_dir"
    root="$(cd "$root_dir" && pwd)"
else
    root="$work/root"
fi
export VARNEL_ROOT="$root"
logs="$out_dir/logs"
rm -rf "$logs"
mkdir -p "$logs"
rm -f "$out_dir"/[1-6]-*.png "$out_dir/6-recording.osd"

sysfs="$root/sys/devices/platform/soc/f0a00000.apb/f0a71000.omc"
config_dir="$root/opt/etc/package-config/varnel"
video_dir="$root/storage/sdcard0/DCIM/100MEDIA"
mkdir -p "$root/opt/fonts" "$root/opt/mspdictionaries" "$config_dir" "$sysfs" "$video_dir"
echo 47 >"$sysfs/temp1"        # degrees Celsius
echo 1056 >"$sysfs/voltage4"   # 1/64 V: 16.5 V

# ---------------------------------------------------------------- processes
pids=()
goggles_pid=""
goggles_in=""

cleanup() {
    local pid
    [ -n "$goggles_in" ] && { exec {goggles_in}>&- ; } 2>/dev/null
    goggles_in=""
    for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pids=()
    goggles_pid=""
}
finish() {
    cleanup
    rm -rf "$work"
}
trap finish EXIT
trap 'echo; echo "demo: interrupted" >&2; exit 130' INT TERM

with_env() {  # with_env PRELOAD LOG PROGRAM ARGS...: run with the preload list and probe log
    local preload="$1" log="$2"
    shift 2
    if [ ${#emulator_words[@]} -gt 0 ]; then
        local settings=()
        [ -n "$preload" ] && settings=(-E "LD_PRELOAD=$preload")
        exec "${emulator_words[@]}" "${settings[@]}" "$@"
    fi
    [ -n "$probe" ] && preload="${preload:+$preload:}$probe"
    if [ -n "$preload" ]; then
        LD_PRELOAD="$preload" VARNEL_DEMO_PROBE_LOG="$log" exec "$@"
    fi
    exec "$@"
}

# Waits until file has a line matching the extended regex; prints that line.
wait_line() {
    local file="$1" pattern="$2" timeout_ds="$3" from="${4:-0}" line
    for ((i = 0; i < timeout_ds; i++)); do
        line="$(tail -n +"$((from + 1))" "$file" 2>/dev/null | grep -E -m 1 "$pattern")" && { echo "$line"; return 0; }
        sleep 0.1
    done
    return 1
}

ports_busy() { # true while something on this host holds UDP 7654-7656
    grep -qiE '^ *[0-9]+: [0-9A-F]+:1DE[678] ' /proc/net/udp 2>/dev/null
}

start_goggles() {  # start_goggles N
    local n="$1" fifo="$work/goggles-$n.in" tries=0
    while ports_busy; do
        [ $tries -eq 0 ] && echo "      UDP ports 7654-7656 are taken by another program; waiting"
        tries=$((tries + 1))
        [ $tries -le 120 ] || { echo "      ports still taken after 60 s"; return 1; }
        sleep 0.5
    done
    goggles_log="$logs/goggles-$n.log"
    : >"$goggles_log"
    mkfifo "$fifo"
    (with_env "$overlay_library" "$logs/probe-goggles-$n.log" "$goggles_sim" <"$fifo" >"$goggles_log" 2>&1) &
    goggles_pid=$!
    pids+=("$goggles_pid")
    exec {goggles_in}>"$fifo"
    rm -f "$fifo"
    wait_line "$goggles_log" '^gui: ready' 300 >/dev/null || { echo "      the goggles simulator did not come up"; return 1; }
    # The OSD loop has started once its first frame (start-up render) is out.
    goggles wait-frames 1 20000 '^(ok|timeout) wait-frames' >/dev/null || true
}

# goggles COMMAND... REPLY_REGEX: sends one command, prints its reply line.
goggles() {
    local reply="${*: -1}" command="${*:1:$#-1}" before
    before="$(wc -l <"$goggles_log")"
    echo "$command" >&"$goggles_in" || return 1
    wait_line "$goggles_log" "$reply" 900 "$before"
}

start_fc() {  # start_fc N FC_SIM_OPTIONS...
    local n="$1"
    shift
    rm -f "$work/pty"
    fc_stats="$work/fc-stats-$n"
    (with_env "" "$logs/probe-fc-$n.log" "$fc_sim" -o "$work/pty" -s "$fc_stats" -l "$logs/fc-frames-$n.bin" "$@" \
        >"$logs/fc-$n.log" 2>&1) &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/pty" ] && break; sleep 0.1; done
    [ -s "$work/pty" ] || { echo "      the flight-controller simulator gave no pseudo-terminal"; return 1; }
}

start_relay() {  # start_relay N
    local n="$1" line
    line="$(head -n 1 "$work/pty")"
    (with_env "" "$logs/probe-relay-$n.log" "$skyrelay" 127.0.0.1 "$line" >"$logs/relay-$n.log" 2>&1) &
    relay_pid=$!
    pids+=("$relay_pid")
    wait_line "$logs/relay-$n.log" '^Allocated PTY' 100 >/dev/null || { echo "      skyrelay did not start"; return 1; }
}

stop_air() {  # ends the relay and the flight controller, keeping the goggles
    local keep=() pid
    for pid in "${pids[@]}"; do
        if [ "$pid" = "$goggles_pid" ]; then keep+=("$pid"); continue; fi
        kill -INT "$pid" 2>/dev/null
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pids=("${keep[@]}")
}

write_config() { printf '%s\n' "$1" >"$config_dir/config.json"; }

check() {  # check DESCRIPTION COMMAND...: records a failed expectation
    local what="$1"
    shift
    if ! "$@" >/dev/null; then
        echo "      FAILED: $what"
        scenario_ok=0
    fi
}

frames_pushed() { goggles frames '^frames ' | awk '{print $2}'; }
is_drawn() { [ "$(goggles blank '^blank ')" = "blank no" ]; }
take_png() {  # take_png NAME
    [ "$(goggles "png $out_dir/$1" '^(ok|error) png')" = "ok png $out_dir/$1" ] && pngs+=("$out_dir/$1")
}
wait_frames() { goggles wait-frames "$1" 20000 '^(ok|timeout) wait-frames' | grep -q '^ok'; }
fc_canvas() { grep -q "^canvas $1\$" "$fc_stats" 2>/dev/null; }
sent_on() { grep -c "^send $1 " "$logs/probe-relay-$2.log" 2>/dev/null || true; }
osd_check() { "${emulator_words[@]}" "$osd_tool" check "$1" >"$logs/osd-check.log" 2>&1; }

# ---------------------------------------------------------------- fonts, dictionary
if [ -n "$fonts_from" ]; then
    echo "demo: fonts from $fonts_from into \$VARNEL_ROOT/opt/fonts"
    cp "$fonts_from"/font*.bin "$root/opt/fonts/" || die "no font*.bin in $fonts_from"
else
    echo "demo: fonts from $(basename "$ttf"), plain and with the symbols of bf, inav, ardu, into \$VARNEL_ROOT/opt/fonts"
    "${emulator_words[@]}" "$font_maker" ttf "$ttf" --variant all -o "$root/opt/fonts" >"$logs/fontmaker.log" 2>&1 ||
        { cat "$logs/fontmaker.log" >&2; die "the font maker failed"; }
fi
# Live OSD falls back to the plain files, but a playback loads only the
# recorded variant's files: a pilot's folder without files of the simulated
# firmwares gets copies of its plain ones under their names.
for variant in bf inav; do
    for page in "" _2 _hd _hd_2; do
        plain="$root/opt/fonts/font$page.bin" own="$root/opt/fonts/font_$variant$page.bin"
        [ -f "$plain" ] && [ ! -f "$own" ] && cp "$plain" "$own"
    done
done
if [ -f "$repo/data/dictionary_1.bin" ]; then
    cp "$repo/data/dictionary_1.bin" "$root/opt/mspdictionaries/"
else
    echo "demo: note: data/dictionary_1.bin is missing; the compressed stream runs against an empty dictionary"
fi

# ---------------------------------------------------------------- scenarios
pngs=()
failed=()
summary_rows=()
total_frames=0
latency_report="not measured (scenario 2 not run)"
osd_report="not made (scenario 6 not run)"
index=0

scenario() {  # runs scenario N; sets scenario_ok
    local n="$1"
    scenario_ok=1
    case "$n" in
    1)
        write_config '{"fc_keepalive": true}'
        start_goggles 1 && start_fc 1 --variant INAV --polled && start_relay 1 || { scenario_ok=0; return; }
        check "50 frames pushed" wait_frames 50
        check "the flight controller stays on 30 x 16" fc_canvas 30x16
        check "the OSD plane shows the OSD" is_drawn
        check "PNG written" take_png 1-sd-layout.png
        ;;
    2)
        write_config '{}'
        start_goggles 2 && start_fc 2 --variant BTFL --api-minor 45 --rate 25 && start_relay 2 || { scenario_ok=0; return; }
        check "the relay switches the canvas to 60 x 22" wait_line "$fc_stats" '^canvas 60x22$' 100
        check "$latency_frames frames pushed" goggles wait-frames "$latency_frames" $((latency_frames * 100 + 10000)) '^ok wait-frames'
        check "the OSD plane shows the OSD" is_drawn
        check "PNG written" take_png 2-hd-canvas.png
        ;;
    3)
        write_config '{"compress_osd": true, "osd_update_rate_hz": 10}'
        start_goggles 3 && start_fc 3 --variant BTFL --api-minor 45 && start_relay 3 || { scenario_ok=0; return; }
        check "40 frames pushed" wait_frames 40
        check "the OSD plane shows the OSD" is_drawn
        check "PNG written" take_png 3-compressed.png
        if [ -n "$probe" ]; then
            check "compressed datagrams on port 7656" test "$(sent_on 7656 3)" -gt 0
            check "no DisplayPort batches on port 7654" test "$(sent_on 7654 3)" -eq 0
        fi
        ;;
    4)
        write_config '{"fakehd_enable": true}'
        # As a pilot arranges it for FakeHD: no element across a column block.
        start_goggles 4 && start_fc 4 --variant BTFL --api-minor 44 --layout betaflight-fakehd && start_relay 4 ||
            { scenario_ok=0; return; }
        check "50 frames pushed" wait_frames 50
        check "the flight controller stays on 30 x 16" fc_canvas 30x16
        check "the OSD plane shows the OSD" is_drawn
        check "PNG written" take_png 4-fakehd.png
        ;;
    5)
        write_config '{"show_au_data": true}'
        start_goggles 5 && start_fc 5 --variant BTFL --api-minor 45 && start_relay 5 || { scenario_ok=0; return; }
        check "50 frames pushed" wait_frames 50
        [ -n "$probe" ] && check "air status datagrams on port 7655" test "$(sent_on 7655 5)" -gt 0
        check "PNG written" take_png 5-status-overlay.png
        ;;
    6)
        local video=/storage/sdcard0/DCIM/100MEDIA/VIDEO0001.mp4
        local osd_file="$root/storage/sdcard0/DCIM/100MEDIA/VIDEO0001.osd"
        rm -f "$root$video" "$osd_file"
        write_config '{"rec_enabled": true, "rec_pb_enabled": true}'
        start_goggles 6 && start_fc 6 --variant BTFL --api-minor 45 && start_relay 6 || { scenario_ok=0; return; }
        check "30 frames pushed" wait_frames 30
        check "the recorder starts" goggles "record start $video" '^(ok|error) record'
        check "50 frames pushed while recording" wait_frames 50
        check "PNG written" take_png 6-recording.png
        check "the recorder stops" goggles "record stop" '^(ok|error) record'
        # The goggles close the .osd file at the next drawn frame after the stop.
        check "frames after the stop" wait_frames 5
        # Without air side, whatever the goggles show now comes from the file.
        stop_air
        goggles sleep 800 '^ok sleep' >/dev/null
        check "the player starts" goggles "play $video" '^(ok|error) play'
        goggles sleep 1500 '^ok sleep' >/dev/null
        check "the playback shows the recorded OSD" is_drawn
        check "PNG written" take_png 6-playback.png
        check "the player stops" goggles "play stop" '^(ok|error) play'
        check "the .osd file is sound (varnel-osd check)" osd_check "$osd_file"
        if [ -f "$osd_file" ]; then
            "${emulator_words[@]}" "$osd_tool" info "$osd_file" >"$logs/osd-info.log" 2>&1
            cp "$osd_file" "$out_dir/6-recording.osd"
            osd_report="$out_dir/6-recording.osd ($(grep -i -m 1 'record' "$logs/osd-info.log" | sed 's/^ *//'))"
        else
            osd_report="missing: $osd_file was not written"
            scenario_ok=0
        fi
        ;;
    esac
}

for n in "${selected[@]}"; do
    index=$((index + 1))
    echo "[$index/${#selected[@]}] ${scenario_names[$n]} ..."
    scenario "$n"
    frames=0
    stop_air  # first, so that every datagram sent had a receiver
    if [ -n "$goggles_pid" ] && kill -0 "$goggles_pid" 2>/dev/null; then
        frames="$(frames_pushed)"
        frames="${frames:-0}"
        goggles quit '^bye' >/dev/null
    fi
    cleanup
    total_frames=$((total_frames + frames))
    if [ -n "$probe" ]; then
        ports=""
        for port in 7654 7655 7656; do
            s="$(awk -v p="$port" '$1 == "send" && $2 == p {n++; b += $4} END {printf "%d sent", n; if (n) printf " (%.0f B)", b / n}' \
                "$logs/probe-relay-$n.log" 2>/dev/null)" || s="0 sent"
            r="$(grep -c "^recv $port " "$logs/probe-goggles-$n.log" 2>/dev/null)" || r=0
            ports="$ports  $port: $s/$r received"
        done
    else
        ports="  (datagrams not counted: no probe)"
    fi
    summary_rows+=("$(printf '  %d %-24s %6s frames pushed %s' "$n" "${scenario_names[$n]}" "$frames" "$ports")")
    if [ "$scenario_ok" = 1 ]; then
        echo "      ok"
    else
        failed+=("$n")
        echo "      scenario $n failed; logs in $logs"
    fi
done

# Latency: each draw-screen write of the flight controller against the first
# frame the goggles pushed after it (both CLOCK_MONOTONIC on this host). The
# flight controller starts drawing before the relay has opened its line, so
# only draws after the relay's first batch count.
if [ -n "$probe" ] && [ -f "$logs/probe-fc-2.log" ] && [ -f "$logs/probe-goggles-2.log" ]; then
    relay_up="$(awk '$1 == "send" && $2 == 7654 {print $3; exit}' "$logs/probe-relay-2.log" 2>/dev/null)"
    latency_report="$( { awk -v after="${relay_up:-0}" '$1 == "draw" && $2 > after {print $2, "d"}' "$logs/probe-fc-2.log"
        awk '$1 == "push" && $2 == 6 {print $3, "p"}' "$logs/probe-goggles-2.log"; } | sort -n -k1,1 |
        awk '$2 == "d" {pending = $1; next}
             pending != "" {print ($1 - pending) / 1000000.0; pending = ""}' | sort -n |
        awk '{v[NR] = $1} END {
            if (NR == 0) { print "no frames matched"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "median %.3f ms, 90th percentile %.3f ms, max %.3f ms over %d frames (fc_sim draw-screen write to plane 6 push)", m, v[int((NR * 9 + 9) / 10)], v[NR], NR }')"
elif [ -z "$probe" ] && [[ " ${selected[*]} " == *" 2 "* ]]; then
    latency_report="not measured (no probe)"
fi

echo
echo "Summary (datagrams per port: sent by skyrelay, mean size, received by the goggles)"
printf '%s\n' "${summary_rows[@]}"
echo "  frames pushed in all:   $total_frames"
echo "  recorded OSD:           $osd_report"
echo "  end-to-end latency:     $latency_report"
echo "  pictures:"
for png in "${pngs[@]}"; do echo "    $png"; done
echo "  logs:                   $logs"
[ -n "$root_dir" ] && echo "  device root (kept):     $root"
echo "Output folder: $out_dir"
if [ ${#failed[@]} -gt 0 ]; then
    echo "demo: FAILED scenarios: ${failed[*]}" >&2
    exit 1
fi
echo "demo: all ${#selected[@]} scenarios passed"
