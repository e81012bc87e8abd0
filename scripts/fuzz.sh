#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz configuration (clang, libFuzzer, ASan and UBSan) in
# build/fuzz and runs every fuzz target for a bounded time on its own copy
# of the seed corpus, printing the executions and findings of each target.
# Exits nonzero when any target finds a crash, a leak, a timeout or an
# out-of-memory input; the inputs land in build/fuzz/findings/<target>/.
#
# usage: scripts/fuzz.sh [seconds-per-target]   (default 45: all nine targets
#        together take about seven minutes). FUZZ_TARGETS limits the targets
#        (names without the fuzz_ prefix); FUZZ_JOBS sets the build jobs (4).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in
-h | --help) sed -n '3,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
seconds="${1:-45}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: seconds per target must be a positive whole number, not '$seconds'" >&2
    exit 2
fi
for tool in clang clang++ cmake; do
    if ! command -v "$tool" >/dev/null; then
        echo "fuzz.sh: $tool not found (Debian: clang and libclang-rt-14-dev)" >&2
        exit 2
    fi
done

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVARNEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_TOOLS=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 2; }
cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target fuzz_all >"$build.build.log" 2>&1 ||
    { tail -50 "$build.build.log"; exit 2; }

if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
else
    targets=()
    for program in "$build"/fuzz/fuzz_*; do
        name="$(basename "$program")"
        name="${name#fuzz_}"
        [ "$name" = make_corpus ] && continue
        [ -x "$program" ] && targets+=("$name")
    done
fi

failed=0
summary=()
for target in "${targets[@]}"; do
    program="$build/fuzz/fuzz_$target"
    if [ ! -x "$program" ]; then
        summary+=("$(printf '%-18s not built' "$target")")
        failed=1
        continue
    fi
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    # The committed seeds join what earlier runs found; nothing is written back.
    if [ -d "$root/fuzz/corpus/$target" ]; then cp -n "$root/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true; fi
    log="$build/findings/$target.log"
    # Each target's largest meaningful input (fuzz/max_len.txt), not libFuzzer's 4 KB.
    max_len="$(awk -v t="$target" '$1 == t { print $2 }' "$root/fuzz/max_len.txt")"
    if [ -z "$max_len" ]; then
        summary+=("$(printf '%-18s no max_len in fuzz/max_len.txt' "$target")")
        failed=1
        continue
    fi
    echo "=== fuzz_$target: $seconds s, inputs up to $max_len bytes"
    status=0
    (cd "$findings" && "$program" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus") >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    found="$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$log" | head -20 || true
        summary+=("$(printf '%-18s %10s executions  FINDINGS: %s (exit %s), see %s' "$target" "${runs:-?}" \
            "$found" "$status" "$findings")")
    else
        summary+=("$(printf '%-18s %10s executions  findings: none' "$target" "${runs:-?}")")
    fi
done

echo "=== fuzz summary ($seconds s per target)"
printf '%s\n' "${summary[@]}"
exit "$failed"
