#!/usr/bin/env bash
# The service files as installed for /usr: the systemd unit through
# systemd-analyze and against what the daemon needs of its service manager;
# the init script through sh -n and shellcheck and, when a probe program is
# given, started and stopped for real with BusyBox's and with Debian's
# start-stop-daemon.
#   service_files_test.sh <cmake> <build dir> <shellcheck> <systemd-analyze> [<probe>]
set -euo pipefail
cmake=$1 built=$2 shellcheck=$3 analyze=$4 probe=${5:-}
work=$(mktemp -d)
cleanup() {
    # A probe left running by a failed check must not outlive the test.
    [ -f "$work/probe.pid" ] && kill -KILL "$(cat "$work/probe.pid")" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
DESTDIR=$root "$cmake" --install "$built" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
unit=$root/usr/lib/systemd/system/vorlix_gpio_management.service
script=$root/etc/init.d/S50vorlix_gpio_management
daemon=/usr/sbin/vorlix_gpio_management

echo "--- systemd unit"
# verify also checks that ExecStart= is executable and that the man: pages of
# Documentation= exist: point both into the installed tree.
mkdir -p "$work/units"
sed "s|^ExecStart=$daemon\$|ExecStart=$root$daemon|" "$unit" >"$work/units/vorlix_gpio_management.service"
report=$(MANPATH=$root/usr/share/man "$analyze" verify "$work/units/vorlix_gpio_management.service" 2>&1) ||
    { echo "$report" >&2; fail "systemd-analyze verify"; }
[ -z "$report" ] || { echo "$report" >&2; fail "systemd-analyze verify reports problems"; }

# What the daemon needs of its service manager (the [Service] and [Unit] lines).
value() { sed -n "s/^$1=//p" "$unit"; }
[ "$(value ExecStart)" = "$daemon" ] || fail "ExecStart is not $daemon"
[ "$(value KillSignal)" = SIGINT ] || fail "the unit does not stop the daemon with SIGINT (it stops in order on no other signal)"
timeout=$(value TimeoutStopSec)
[[ "$timeout" =~ ^[0-9]+$ ]] || fail "TimeoutStopSec '$timeout' is not a number of seconds"
[ "$timeout" -ge 5 ] || fail "TimeoutStopSec=$timeout leaves too little for the daemon's 2-second shut-down"
[ "$(value Restart)" = on-failure ] || fail "the daemon is not restarted on failure"
value After | grep -qw local-fs.target || fail "the unit does not start after local-fs.target"
value Environment | grep -qx 'HOME=/root' || fail "the unit does not give the daemon HOME=/root"
[ "$(value WantedBy)" = multi-user.target ] || fail "the unit is not wanted by multi-user.target"

echo "--- init script: syntax and lint"
sh -n "$script" || fail "sh -n"
busybox sh -n "$script" || fail "busybox sh -n"
"$shellcheck" -s sh "$script" || fail "shellcheck"

[ -n "$probe" ] || { echo "no probe program: the init script is not run"; exit 0; }

# A copy of the script that runs the probe instead of the daemon and keeps its
# pid file and defaults in the work directory.
sed -e "s|^EXEC=.*|EXEC=\"$probe\"|" \
    -e "s|^PIDFILE=.*|PIDFILE=\"$work/probe.pid\"|" \
    -e "s|/etc/default/|$work/default/|g" \
    -e "s|^STOP_TIMEOUT=.*|STOP_TIMEOUT=3|" "$script" >"$work/S50probe"
chmod +x "$work/S50probe"
grep -q "$work/default/" "$work/S50probe" || fail "the script reads no defaults file"
busybox=$(command -v busybox) || fail "busybox is not installed"
mkdir -p "$work/default" "$work/busybox-bin"
for tool in start-stop-daemon sleep cat rm; do
    ln -s "$busybox" "$work/busybox-bin/$tool"
done
export VORLIX_PROBE_LOG=$work/probe.log

run_script() { # <flavour> <action>: the script under BusyBox or Debian's tools
    if [ "$1" = busybox ]; then
        PATH=$work/busybox-bin HOME=/ "$busybox" sh "$work/S50probe" "$2"
    else
        (cd /tmp && HOME=/ sh "$work/S50probe" "$2")
    fi
}

expect_log() { # <line...>: the probe's log, exactly
    local expected
    expected=$(printf '%s\n' "$@")
    [ "$(cat "$VORLIX_PROBE_LOG" 2>/dev/null)" = "$expected" ] ||
        { echo "probe log:" >&2; cat "$VORLIX_PROBE_LOG" >&2; fail "the probe's log is not: $expected"; }
}

wait_for_log() { # <line>: the probe logs asynchronously after a start
    local tries=50
    until grep -qx "$1" "$VORLIX_PROBE_LOG" 2>/dev/null; do
        tries=$((tries - 1)); [ "$tries" -gt 0 ] || fail "the probe never logged '$1'"
        sleep 0.1
    done
}

for flavour in busybox debian; do
    echo "--- init script with $flavour start-stop-daemon"
    rm -f "$VORLIX_PROBE_LOG"

    out=$(run_script "$flavour" start) || fail "$flavour: start failed: $out"
    [ "$out" = "Starting vorlix_gpio_management: OK" ] || fail "$flavour: start said: $out"
    wait_for_log "started HOME=/root cwd=/"
    pid=$(cat "$work/probe.pid")
    kill -0 "$pid" || fail "$flavour: the pid file names no running process"

    out=$(run_script "$flavour" start) && fail "$flavour: a second start succeeded: $out"
    [ "$(cat "$work/probe.pid")" = "$pid" ] || fail "$flavour: a second start replaced the pid file"

    out=$(run_script "$flavour" stop) || fail "$flavour: stop failed: $out"
    [ "$out" = "Stopping vorlix_gpio_management: OK" ] || fail "$flavour: stop said: $out"
    # Stopped in order: SIGINT, and stop waited for the 2-second shut-down.
    expect_log "started HOME=/root cwd=/" SIGINT stopped
    [ ! -e "$work/probe.pid" ] || fail "$flavour: stop left the pid file"

    out=$(run_script "$flavour" stop) && fail "$flavour: stopping a stopped daemon succeeded: $out"

    echo "--- $flavour: HOME from the defaults file, and a daemon that ignores SIGINT"
    rm -f "$VORLIX_PROBE_LOG"
    echo 'HOME=/home/handheld' >"$work/default/vorlix_gpio_management"
    VORLIX_PROBE_IGNORE_SIGINT=1 run_script "$flavour" start >/dev/null || fail "$flavour: start of the stubborn probe"
    rm -f "$work/default/vorlix_gpio_management"
    wait_for_log "started HOME=/home/handheld cwd=/"
    pid=$(cat "$work/probe.pid")
    out=$(run_script "$flavour" stop) && fail "$flavour: stop of a daemon that ignores SIGINT succeeded: $out"
    [ "$out" = "Stopping vorlix_gpio_management: FAIL (killed after 3s)" ] || fail "$flavour: stop said: $out"
    ! kill -0 "$pid" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] ||
        fail "$flavour: the stubborn probe is still running"
    expect_log "started HOME=/home/handheld cwd=/"
done
echo "service files as expected"
