#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages listed in scripts/debian-packages.txt that are
# not installed yet (with sudo when not root). Enables the armhf architecture
# for the cross build's libraries, and puppeteer-core (npm) for the browser
# tests. Does nothing when everything is there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/debian-packages.txt"

case "${1:-}" in
-h | --help)
    echo "usage: scripts/install-deps.sh [PACKAGE_LIST]"
    echo "Installs the missing Debian packages of PACKAGE_LIST (default $list)"
    echo "with apt-get, through sudo when not root."
    exit 0
    ;;
?*) list="$1" ;;
esac
[ -r "$list" ] || { echo "install-deps: cannot read $list" >&2; exit 1; }

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null || {
    echo "install-deps: needs a Debian system (dpkg and apt-get); install the packages of $list by hand" >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: not root and no sudo" >&2; exit 1; }
    as_root=(sudo)
fi
native="$(dpkg --print-architecture)"

# True when the package is installed for the architecture meant: "name:arch"
# for that architecture only (a host copy of an armhf library does not
# count), a plain name for the native one or "all".
installed() {
    local wanted="$native" a status
    [[ "$1" == *:* ]] && wanted="${1#*:}"
    while read -r a status; do
        [ "$status" = installed ] || continue
        [ "$a" = "$wanted" ] && return 0
        [[ "$1" != *:* && "$a" = all ]] && return 0
    done < <(dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$1" 2>/dev/null || true)
    return 1
}

required=()
optional=()
while read -r name flag _; do
    [ -z "$name" ] || [[ "$name" == \#* ]] && continue
    installed "$name" && continue
    if [ "${flag:-}" = optional ]; then optional+=("$name"); else required+=("$name"); fi
done <"$list"

# The browser tests drive Chromium with puppeteer-core from npm, installed
# from its lock file into a folder of the project, never system-wide; it also
# fills npm's cache, from which each build's test set-up installs its own copy
# without the network. VARNEL_BROWSER_DIR names another folder (tests).
browser_dir="${VARNEL_BROWSER_DIR:-$here/../tests/preview/browser}"
install_browser_driver() {
    [ -f "$browser_dir/package-lock.json" ] && [ ! -d "$browser_dir/node_modules/puppeteer-core" ] || return 0
    if ! command -v npm >/dev/null; then
        echo "install-deps: npm is missing; the browser tests will be skipped" >&2
        return 0
    fi
    echo "install-deps: installing puppeteer-core into $browser_dir/node_modules (npm ci)"
    (cd "$browser_dir" && npm ci --ignore-scripts --no-audit --no-fund) ||
        echo "install-deps: npm ci failed; the browser tests will be skipped" >&2
}

if [ ${#required[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    install_browser_driver
    exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${as_root[@]}" dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
if [ ${#required[@]} -gt 0 ]; then
    echo "install-deps: installing ${required[*]}"
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${required[@]}"
fi
for name in "${optional[@]}"; do
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "$name" ||
        echo "install-deps: optional package $name not installed"
done

# Whatever apt-get said, each required package must now be there as listed.
missing=()
for name in "${required[@]}"; do
    installed "$name" || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: still missing after apt-get: ${missing[*]}" >&2
    exit 1
fi
install_browser_driver
echo "install-deps: installed what was missing"
