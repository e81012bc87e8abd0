# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: runs the calling script again inside a
# network namespace of its own (as root, where unshare works), so that the
# fixed UDP ports and other programs on the machine never meet.
#   bench_enter_netns NAME USE_NETNS SCRIPT ARGS...
bench_enter_netns() {
    local name="$1" use="$2" again="$3"
    shift 3
    if [ -z "${VARNEL_BENCH_IN_NETNS:-}" ] && [ "$use" = 1 ] && [ "$(id -u)" -eq 0 ] &&
        command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
        export VARNEL_BENCH_IN_NETNS=1
        exec unshare -n bash -c 'ip link set lo up && exec "$@"' "$name" bash "$again" "$@"
    fi
}
