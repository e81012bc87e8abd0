#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test from a fresh clone: installs the missing Debian packages,
# then builds and tests the host, the sanitizer, the 32-bit ARM board (qemu)
# and the Android (bionic, qemu on the AOSP-built runtime) configurations one
# after the other, printing CTest's summary for each.
# Fails when any configuration fails to build or has a failing test.
# VARNEL_CONFIGS limits the configurations (default "host asan arm android");
# VARNEL_JOBS sets the parallel jobs (default: nproc).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in
-h | --help) sed -n '3,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
esac

"$root/scripts/install-deps.sh"  # every group: test-all builds and tests everything

jobs="${VARNEL_JOBS:-$(nproc)}"
configs="${VARNEL_CONFIGS:-host asan arm android}"
results=()
failed=0
total_passed=0
total_failed=0
total_skipped=0

# Adds one CTest log's counts to the totals.
count_tests() {
    local summary out_of failures skipped
    summary="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)" || return 0
    out_of="${summary##* out of }"
    failures="$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")"
    skipped="$(grep -cE '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' "$1" || true)"
    total_failed=$((total_failed + failures))
    total_skipped=$((total_skipped + skipped))
    total_passed=$((total_passed + out_of - failures - skipped))
}
for config in $configs; do
    echo "=== $config: build"
    if ! "$root/scripts/build.sh" "$config"; then
        results+=("$config: build failed")
        failed=1
        continue
    fi
    echo "=== $config: test"
    log="$root/build/$config/ctest.log"
    if (cd "$root/build/$config" && ctest --output-on-failure --no-tests=error -j "$jobs") 2>&1 | tee "$log"; then
        results+=("$config: tests passed")
    else
        results+=("$config: tests failed")
        failed=1
    fi
    count_tests "$log"
done

# Fuzzing: scripts/fuzz.sh runs the fuzz targets briefly.
if [ -f "$root/scripts/fuzz.sh" ]; then
    echo "=== fuzz"
    if bash "$root/scripts/fuzz.sh"; then
        results+=("fuzz: passed")
    else
        results+=("fuzz: failed")
        failed=1
    fi
fi

echo "=== summary"
printf '%s\n' "${results[@]}"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit "$failed"
