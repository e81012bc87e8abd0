#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/debian-packages.txt that are
# not installed yet (with sudo when not root). Enables the armhf architecture
# for the cross build's libraries. Does nothing when everything is there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/debian-packages.txt"

case "${1:-}" in
-h | --help)
    echo "usage: scripts/install-deps.sh"
    echo "Installs the missing Debian packages of $list (apt-get; sudo when not root)."
    exit 0
    ;;
esac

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

# True when the package (name or name:arch) is installed for the architecture
# meant: the native one (or "all") when the name carries none.
installed() {
    local name="${1%%:*}" arch="" a status
    [[ "$1" == *:* ]] && arch="${1#*:}"
    while read -r a status; do
        [ "$status" = installed ] || continue
        if [ -n "$arch" ]; then
            [ "$a" = "$arch" ] && return 0
        elif [ "$a" = "$native" ] || [ "$a" = all ]; then
            return 0
        fi
    done < <(dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$name" 2>/dev/null || true)
    return 1
}

required=()
optional=()
while read -r name flag _; do
    [ -z "$name" ] || [[ "$name" == \#* ]] && continue
    installed "$name" && continue
    if [ "${flag:-}" = optional ]; then optional+=("$name"); else required+=("$name"); fi
done <"$list"

if [ ${#required[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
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
