#!/usr/bin/env bash
# Runs every test from a fresh clone: installs the missing Debian packages,
# then builds and tests the host, the sanitizer and the 32-bit ARM (qemu)
# configurations one after the other, printing CTest's summary for each.
# Fails when any configuration fails to build or has a failing test.
# VARNEL_CONFIGS limits the configurations (default "host asan arm").
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in
-h | --help) sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

"$root/scripts/install-deps.sh"

jobs="${VARNEL_JOBS:-$(nproc)}"
configs="${VARNEL_CONFIGS:-host asan arm}"
results=()
failed=0
for config in $configs; do
    echo "=== $config: build"
    if ! "$root/scripts/build.sh" "$config"; then
        results+=("$config: build failed")
        failed=1
        continue
    fi
    echo "=== $config: test"
    if (cd "$root/build/$config" && ctest --output-on-failure --no-tests=error -j "$jobs"); then
        results+=("$config: tests passed")
    else
        results+=("$config: tests failed")
        failed=1
    fi
done

# Fuzzing hook: a later scripts/fuzz.sh runs the fuzz targets briefly.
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
exit "$failed"
