#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh against stand-in dpkg-query, dpkg, apt-get and sudo
# on PATH: each case gives the installed packages and a package list, and
# checks what apt-get is asked to install and what the script reports.
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# Installed packages, "name arch status" per line, in $work/db. apt-get
# "installs" by adding its arguments there; every call is logged.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
format="" name=""
for argument; do
    case "$argument" in -W) ;; -f=*) format="${argument#-f=}" ;; *) name="$argument" ;; esac
done
want_arch=""
[[ "$name" == *:* ]] && want_arch="${name#*:}" && name="${name%%:*}"
found=1
while read -r n a s; do
    [ "$n" = "$name" ] || continue
    [ -z "$want_arch" ] || [ "$a" = "$want_arch" ] || continue
    line="${format//'${Architecture}'/$a}"
    line="${line//'${db:Status-Status}'/$s}"
    printf '%b' "$line"
    found=0
done <"$STUB_WORK/db"
[ "$found" = 0 ] || echo "dpkg-query: no packages found matching $name" >&2
exit "$found"
STUB
cat >"$work/bin/dpkg" <<'STUB'
#!/usr/bin/env bash
case "$1" in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) cat "$STUB_WORK/foreign" 2>/dev/null || true ;;
--add-architecture) echo "$2" >>"$STUB_WORK/foreign"; echo "dpkg $*" >>"$STUB_WORK/log" ;;
esac
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_WORK/log"
[ "$1" = install ] || exit 0
for argument; do
    case "$argument" in
    install | -*) ;;
    *:*) echo "${argument%%:*} ${argument#*:} installed" >>"$STUB_WORK/db" ;;
    *) echo "$argument amd64 installed" >>"$STUB_WORK/db" ;;
    esac
done
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export STUB_WORK="$work" PATH="$work/bin:$PATH"

failures=0
# check <case> <installed packages, ";" between> <listed packages, ";" between>
#       <expected install arguments, "" for none> <expected output (regex)>
#       [install-deps options...]
check() {
    local name="$1" output
    tr ';' '\n' <<<"$2" >"$work/db"
    tr ';' '\n' <<<"$3" >"$work/list"
    echo armhf >"$work/foreign"
    : >"$work/log"
    if ! output="$(bash "$script" "${@:6}" "$work/list" 2>&1)"; then
        echo "FAIL $name: install-deps failed: $output"; failures=$((failures + 1)); return
    fi
    local installs
    installs="$(grep '^apt-get install' "$work/log" | sed 's/^apt-get install -y -q --no-install-recommends //' | paste -sd' ' || true)"
    if [ "$installs" != "$4" ]; then
        echo "FAIL $name: apt-get install got '$installs', expected '$4'"; failures=$((failures + 1))
    fi
    if ! grep -Eq "$5" <<<"$output"; then
        echo "FAIL $name: output '$output' does not match '$5'"; failures=$((failures + 1))
    fi
}

check "host copy does not stand for the armhf library" \
    "zlib1g-dev amd64 installed;liblz4-dev amd64 installed;liblz4-dev armhf installed" \
    "zlib1g-dev;zlib1g-dev:armhf;liblz4-dev;liblz4-dev:armhf" \
    "zlib1g-dev:armhf" "installing zlib1g-dev:armhf"
check "armhf copy does not stand for the host library" \
    "zlib1g-dev armhf installed" "zlib1g-dev;zlib1g-dev:armhf" \
    "zlib1g-dev" "installing zlib1g-dev$"
check "architecture-independent package counts for the host" \
    "fonts-dejavu-core all installed;cmake amd64 installed" "fonts-dejavu-core;cmake" \
    "" "all packages present"
check "removed package with its configuration left is missing" \
    "cmake amd64 config-files" "cmake" "cmake" "installing cmake"
check "optional package is installed on its own" \
    "cmake amd64 installed" "cmake;ffmpeg optional" "ffmpeg" "installed what was missing"

# Groups: the demo's group installs what the demo builds with and nothing of
# the browser tests or the cross builds; no group means every group.
grouped="cmake;[build demo];g++;[host demo];liblz4-dev;[host];libgtest-dev;[arm];liblz4-dev:armhf"
grouped+=";[test demo];fonts-dejavu-core;[browser];chromium;nodejs"
check "demo group leaves out the browser and ARM packages" \
    "" "$grouped" "cmake g++ liblz4-dev fonts-dejavu-core" "installing cmake g.. liblz4-dev fonts-dejavu-core$" \
    --group demo
# ... and so does not enable the armhf architecture, which only ARM libraries need.
if grep -q "dpkg --add-architecture" "$work/log"; then echo "FAIL demo group enabled armhf"; failures=$((failures + 1)); fi
check "no group installs every group" \
    "" "$grouped" "cmake g++ liblz4-dev libgtest-dev liblz4-dev:armhf fonts-dejavu-core chromium nodejs" \
    "installed what was missing"
check "groups are given as a list, a package in both once" \
    "cmake amd64 installed" "$grouped" "liblz4-dev libgtest-dev chromium nodejs" \
    "installing liblz4-dev libgtest-dev chromium nodejs$" --group browser,host
: >"$work/foreign"
: >"$work/db"
: >"$work/log"
bash "$script" --group arm "$work/list" >/dev/null 2>&1 || true
grep -q "dpkg --add-architecture armhf" "$work/log" || { echo "FAIL arm group did not enable armhf"; failures=$((failures + 1)); }

# A group the list does not have is a typo, not an empty group.
if output="$(bash "$script" --group dmeo "$work/list" 2>&1)" || ! grep -q 'no group "dmeo" (groups: arm browser build demo host test)' <<<"$output"; then
    echo "FAIL unknown group: $output"; failures=$((failures + 1))
fi

# A package apt-get does not really install is reported, not taken as present.
printf '#!/bin/sh\necho "apt-get $*" >>"$STUB_WORK/log"\n' >"$work/bin/apt-get"
tr ';' '\n' <<<"zlib1g-dev amd64 installed" >"$work/db"
printf 'zlib1g-dev\nzlib1g-dev:armhf\n' >"$work/list"
if output="$(bash "$script" "$work/list" 2>&1)" || ! grep -q "still missing after apt-get: zlib1g-dev:armhf" <<<"$output"; then
    echo "FAIL apt-get that installs nothing: $output"; failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "install-deps: all cases passed"
exit "$failures"
