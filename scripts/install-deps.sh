#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages listed in scripts/debian-packages.txt that are
# not installed yet (with sudo when not root). The list is cut into groups
# ("[demo host]" lines name the groups of the packages below them); with
# --group only the packages of those groups are installed, so that the demo
# does not wait for the browser tests' Chromium. Enables the armhf
# architecture when an armhf library is to be installed, and installs
# puppeteer-core (npm) for the browser tests with the "browser" group. Does
# nothing when everything is there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/debian-packages.txt"

usage() {
    echo "usage: scripts/install-deps.sh [--group NAME[,NAME...]]... [PACKAGE_LIST]"
    echo "Installs the missing Debian packages of PACKAGE_LIST (default $list)"
    echo "with apt-get, through sudo when not root: all of them, or with --group"
    echo "those of the groups named (packages above the list's first group line"
    echo "belong to every group). scripts/demo.sh asks for \"demo\","
    echo "scripts/test-all.sh for all."
}

groups=()
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    -g | --group)
        [ $# -ge 2 ] && [ -n "$2" ] || { echo "install-deps: $1 needs a group name" >&2; exit 2; }
        IFS=',' read -r -a named <<<"$2"
        groups+=("${named[@]}")
        shift
        ;;
    -*) echo "install-deps: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) list="$1" ;;
    esac
    shift
done
[ -r "$list" ] || { echo "install-deps: cannot read $list" >&2; exit 1; }

# The groups the list defines; a group asked for that it does not define is
# a typo, which would otherwise install nothing without a word.
defined=" $(sed -n 's/^\[\(.*\)\][[:space:]]*$/\1/p' "$list" | tr -s ' \t' '\n\n' | sort -u | paste -sd' ') "
for group in "${groups[@]}"; do
    [[ "$defined" == *" $group "* ]] ||
        { echo "install-deps: $list has no group \"$group\" (groups:${defined% })" >&2; exit 2; }
done

# True when a section of the list with these groups is wanted.
wanted_section() {
    [ ${#groups[@]} -eq 0 ] && return 0
    local group mine
    for group in "${groups[@]}"; do
        for mine in $1; do [ "$mine" = "$group" ] && return 0; done
    done
    return 1
}
wanted_section browser && with_browser=1 || with_browser=0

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
section_wanted=1  # the lines above the first group line belong to every group
while read -r name flag; do
    [ -z "$name" ] || [[ "$name" == \#* ]] && continue
    if [[ "$name" == \[* ]]; then
        header="$name${flag:+ $flag}"
        header="${header#[}"
        wanted_section "${header%]}" && section_wanted=1 || section_wanted=0
        continue
    fi
    [ "$section_wanted" = 1 ] || continue
    installed "$name" && continue
    if [ "${flag:-}" = optional ]; then optional+=("$name"); else required+=("$name"); fi
done <"$list"

# The browser tests drive Chromium with puppeteer-core from npm, installed
# from its lock file into a folder of the project, never system-wide.
browser_dir="$here/../tests/preview/browser"
install_browser_driver() {
    [ "$with_browser" = 1 ] && [ -f "$browser_dir/package-lock.json" ] && [ ! -d "$browser_dir/node_modules/puppeteer-core" ] || return 0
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

if [[ " ${required[*]} ${optional[*]} " == *:armhf\ * ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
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
