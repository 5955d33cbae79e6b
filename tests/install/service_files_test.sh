#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service files as installed for /usr, wherever the build's cache
# options put them (a Debian build: /lib/systemd/system, no init script;
# what a build does not install is not tried): the systemd unit through
# systemd-analyze and against what the daemon needs of its service manager;
# the init script through sh -n and shellcheck and, when a probe program is
# given, started and stopped for real with BusyBox's and with Debian's
# start-stop-daemon; with the daemon and the simulator's layer also given,
# the real daemon blocked behind a mapping command that never ends.
#   service_files_test.sh <cmake> <build dir> <shellcheck> <systemd-analyze>
#                         [<probe> [<daemon> <simulator layer>]]
set -euo pipefail
cmake=$1 built=$2 shellcheck=$3 analyze=$4 probe=${5:-} daemon_built=${6:-} sim_layer=${7:-}
work=$(mktemp -d)
cleanup() {
    # Nothing started by a failed check may outlive the test: the probe, the
    # daemon and the command, every process of the daemon's session.
    [ -f "$work/probe.pid" ] && kill -KILL "$(cat "$work/probe.pid")" 2>/dev/null
    [ -f "$work/daemon.pid" ] && kill -KILL "$(cat "$work/daemon.pid")" 2>/dev/null
    if [ -f "$work/daemon.session" ]; then
        session=$(cat "$work/daemon.session")
        for pid in $(session_members); do kill -KILL "$pid" 2>/dev/null; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
DESTDIR=$root "$cmake" --install "$built" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
installed() { # <path pattern below the root>: the one file installed there, if any
    find "$root" -path "$root/$1" -type f | head -n 1
}
unit=$(installed '*/systemd/system/vorlix_gpio_management.service')
script=$(installed '*/init.d/S50vorlix_gpio_management')
rules=$(installed '*/udev/rules.d/60-vorlix_gpio_management.rules')
modules=$(installed '*/modules-load.d/vorlix_gpio_management.conf')
daemon=/usr/sbin/vorlix_gpio_management

check_unit() {
    echo "--- systemd unit"
    # verify also checks that ExecStart= is executable and that the man: pages of
    # Documentation= exist: point both into the installed tree.
    mkdir -p "$work/units"
    sed "s|^ExecStart=$daemon\$|ExecStart=$root$daemon|" "$unit" >"$work/units/vorlix_gpio_management.service"
    # verify runs a manager in test mode, which wants the system manager's
    # runtime folder: a build as a user who cannot create /run/systemd (the
    # unprivileged build in a build chroot) verifies it as a user's unit,
    # with a runtime folder of its own.
    local mode=()
    if [ ! -d /run/systemd ] && [ "$(id -u)" -ne 0 ]; then
        echo "no /run/systemd: verified as a user's unit"
        mkdir -m 700 "$work/runtime"
        mode=(--user)
    fi
    report=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$root/usr/share/man \
        "$analyze" "${mode[@]}" verify "$work/units/vorlix_gpio_management.service" 2>&1) ||
        { echo "$report" >&2; fail "systemd-analyze verify"; }
    [ -z "$report" ] || { echo "$report" >&2; fail "systemd-analyze verify reports problems"; }

    # What the daemon needs of its service manager (the [Service] and [Unit] lines).
    value() { sed -n "s/^$1=//p" "$unit"; }
    [ "$(value ExecStart)" = "$daemon" ] || fail "ExecStart is not $daemon"
    [ "$(value KillSignal)" = SIGINT ] || fail "the unit does not stop the daemon with SIGINT (it stops in order on no other signal)"
    # SIGINT to the daemon alone: a running command ends in its own time, and
    # what is left at the end (or at the timeout) is killed.
    [ "$(value KillMode)" = mixed ] || fail "KillMode is not mixed"
    timeout=$(value TimeoutStopSec)
    [[ "$timeout" =~ ^[0-9]+$ ]] || fail "TimeoutStopSec '$timeout' is not a number of seconds"
    [ "$timeout" -ge 5 ] || fail "TimeoutStopSec=$timeout leaves too little for the daemon's 2-second shut-down"
    [ "$(value Restart)" = on-failure ] || fail "the daemon is not restarted on failure"
    value After | grep -qw local-fs.target || fail "the unit does not start after local-fs.target"
    value Environment | grep -qx 'HOME=/root' || fail "the unit does not give the daemon HOME=/root"
    # Wanted at boot, and by the bus when it appears later.
    [ "$(value WantedBy)" = 'multi-user.target dev-i2c\x2d0.device' ] ||
        fail "the unit is not wanted by multi-user.target and dev-i2c\\x2d0.device"
    # Without the bus the daemon would retry the expander reads without pause.
    [ "$(value ConditionPathExists)" = /dev/i2c-0 ] || fail "the unit starts without /dev/i2c-0"
    # The device units the udev rule creates: the unit starts after the bus and
    # uinput. It wants uinput, never the bus: a start would then wait 90 s for
    # a bus that is not there, and the boot with it.
    for device in 'dev-i2c\x2d0.device' dev-uinput.device; do
        value After | tr ' ' '\n' | grep -qxF "$device" || fail "the unit has no After=$device"
    done
    value Wants | tr ' ' '\n' | grep -qxF dev-uinput.device || fail "the unit has no Wants=dev-uinput.device"
    ! value Wants | tr ' ' '\n' | grep -qxF 'dev-i2c\x2d0.device' ||
        fail "the unit wants dev-i2c\\x2d0.device: without the bus every start waits for the device timeout"
    if [ -z "$rules" ] || [ -z "$modules" ]; then
        fail "the unit is installed without its udev rule and modules-load.d file"
    fi
    grep -q '^SUBSYSTEM=="i2c-dev", KERNEL=="i2c-0", TAG+="systemd"$' "$rules" ||
        fail "the udev rule does not make /dev/i2c-0 a device unit"
    grep -q '^SUBSYSTEM=="misc", KERNEL=="uinput", TAG+="systemd"$' "$rules" ||
        fail "the udev rule does not make /dev/uinput a device unit"
    [ "$(grep -v '^#' "$modules")" = "$(printf 'i2c-dev\nuinput')" ] ||
        fail "the modules-load.d file does not name i2c-dev and uinput"
}
if [ -n "$unit" ]; then
    check_unit
else
    echo "the build installs no systemd unit: not tried"
fi

[ -n "$script" ] || { echo "the build installs no init script: not tried"; exit 0; }

echo "--- init script: syntax and lint"
sh -n "$script" || fail "sh -n"
busybox sh -n "$script" || fail "busybox sh -n"
"$shellcheck" -s sh "$script" || fail "shellcheck"
if [ -n "$unit" ]; then
    [ "$(sed -n 's/^STOP_TIMEOUT=//p' "$script")" = "$timeout" ] ||
        fail "the init script's STOP_TIMEOUT is not the unit's TimeoutStopSec ($timeout)"
fi

[ -n "$probe" ] || { echo "no probe program: the init script is not run"; exit 0; }

# Copies of the script that run the probe or the built daemon and keep their
# pid file and defaults in the work directory.
script_copy() { # <name> <program>
    sed -e "s|^EXEC=.*|EXEC=\"$2\"|" \
        -e "s|^PIDFILE=.*|PIDFILE=\"$work/$1.pid\"|" \
        -e "s|/etc/default/|$work/default/|g" \
        -e "s|^STOP_TIMEOUT=.*|STOP_TIMEOUT=3|" "$script" >"$work/S50$1"
    chmod +x "$work/S50$1"
}
script_copy probe "$probe"
grep -q "$work/default/" "$work/S50probe" || fail "the script reads no defaults file"
busybox=$(command -v busybox) || fail "busybox is not installed"
mkdir -p "$work/default" "$work/busybox-bin" "$work/logger-bin"
for tool in start-stop-daemon setsid sleep cat rm; do
    ln -s "$busybox" "$work/busybox-bin/$tool"
done
# logger stands in for syslog: every line it reads, after its tag, into
# $work/syslog, and "(end)" once its input is closed (not when it is killed).
cat >"$work/logger-bin/logger" <<EOF
#!$busybox sh
[ "\$1" = -t ] || exit 2
while IFS= read -r line; do echo "\$2: \$line" >>"$work/syslog"; done
echo "\$2: (end)" >>"$work/syslog"
EOF
chmod +x "$work/logger-bin/logger"
ln -s "$work/logger-bin/logger" "$work/busybox-bin/logger"
export VORLIX_PROBE_LOG=$work/probe.log

run_script() { # <flavour> <action> [<copy>]: the script under BusyBox or Debian's tools
    local copy=$work/S50${3:-probe}
    if [ "$1" = busybox ]; then
        PATH=$work/busybox-bin HOME=/ "$busybox" sh "$copy" "$2"
    else
        (cd /tmp && PATH=$work/logger-bin:$PATH HOME=/ sh "$copy" "$2")
    fi
}

expect_log() { # <line...>: the probe's log, exactly
    local expected
    expected=$(printf '%s\n' "$@")
    [ "$(cat "$VORLIX_PROBE_LOG" 2>/dev/null)" = "$expected" ] ||
        { echo "probe log:" >&2; cat "$VORLIX_PROBE_LOG" >&2; fail "the probe's log is not: $expected"; }
}

wait_for_log() { # <line> [<log>]: the probe (or logger) logs asynchronously
    local tries=50
    until grep -qxF "$1" "${2:-$VORLIX_PROBE_LOG}" 2>/dev/null; do
        tries=$((tries - 1)); [ "$tries" -gt 0 ] || fail "never logged: '$1'"
        sleep 0.1
    done
}

for flavour in busybox debian; do
    echo "--- init script with $flavour start-stop-daemon"
    rm -f "$VORLIX_PROBE_LOG" "$work/syslog"

    # LSB: an unknown or missing action is refused with the usage, status 2.
    for action in bogus ""; do
        out=$(run_script "$flavour" "$action" 2>&1) && fail "$flavour: action '$action' succeeded: $out"
        status=$?
        [ "$status" = 2 ] || fail "$flavour: action '$action' exited $status, not 2: $out"
        case $out in
        "Usage: "*" {start|stop|restart|reload|status}") ;;
        *) fail "$flavour: action '$action' said: $out" ;;
        esac
    done

    # Status 3 (LSB: not running) before a start and after a stop.
    out=$(run_script "$flavour" status) && fail "$flavour: status of a stopped daemon succeeded: $out"
    [ "$out" = "vorlix_gpio_management is not running" ] || fail "$flavour: status said: $out"
    run_script "$flavour" status >/dev/null || [ $? -eq 3 ] || fail "$flavour: status of a stopped daemon is not 3"

    out=$(run_script "$flavour" start) || fail "$flavour: start failed: $out"
    [ "$out" = "Starting vorlix_gpio_management: OK" ] || fail "$flavour: start said: $out"
    wait_for_log "started HOME=/root cwd=/"
    pid=$(cat "$work/probe.pid")
    # The pid file names the daemon itself (not logger, not a shell).
    [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$probe")" ] ||
        fail "$flavour: the pid file names $(readlink "/proc/$pid/exe"), not the daemon"
    out=$(run_script "$flavour" status) || fail "$flavour: status of a running daemon failed: $out"
    [ "$out" = "vorlix_gpio_management is running (pid $pid)" ] || fail "$flavour: status said: $out"

    # LSB: starting what runs succeeds, and starts nothing.
    out=$(run_script "$flavour" start) || fail "$flavour: start of a running daemon failed: $out"
    [ "$out" = "Starting vorlix_gpio_management: OK (already running, pid $pid)" ] ||
        fail "$flavour: start of a running daemon said: $out"
    [ "$(cat "$work/probe.pid")" = "$pid" ] || fail "$flavour: a second start replaced the pid file"

    out=$(run_script "$flavour" stop) || fail "$flavour: stop failed: $out"
    [ "$out" = "Stopping vorlix_gpio_management: OK" ] || fail "$flavour: stop said: $out"
    # Stopped in order: SIGINT, and stop waited for the 2-second shut-down.
    expect_log "started HOME=/root cwd=/" SIGINT stopped
    [ ! -e "$work/probe.pid" ] || fail "$flavour: stop left the pid file"
    # Its output, standard error too, reached syslog under its name; SIGINT
    # went to the daemon alone, so logger ended with its input.
    wait_for_log "vorlix_gpio_management: (end)" "$work/syslog"
    expected=$(printf 'vorlix_gpio_management: %s\n' "probe: started" "probe: standard error" "probe: stopped" "(end)")
    [ "$(cat "$work/syslog")" = "$expected" ] ||
        { cat "$work/syslog" >&2; fail "$flavour: syslog did not get the daemon's output, then its end"; }

    # Stopping what is not running is no error (a restart, a shut-down).
    out=$(run_script "$flavour" stop) || fail "$flavour: stopping a stopped daemon failed: $out"
    [ "$out" = "Stopping vorlix_gpio_management: OK (not running)" ] || fail "$flavour: stop said: $out"
    echo 99999999 >"$work/probe.pid"
    out=$(run_script "$flavour" status) && fail "$flavour: status with a stale pid file succeeded: $out"
    [ "$out" = "vorlix_gpio_management is not running, but $work/probe.pid exists" ] ||
        fail "$flavour: status with a stale pid file said: $out"
    out=$(run_script "$flavour" stop) || fail "$flavour: stop with a stale pid file failed: $out"
    [ ! -e "$work/probe.pid" ] || fail "$flavour: stop left the stale pid file"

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

[ -n "$daemon_built" ] || { echo "no daemon given: the blocked daemon is not tried"; exit 0; }

# The real daemon on the simulated handheld, through the script: button 0 is
# held from the start, and its mapping runs a command that never ends, so the
# daemon waits for it and cannot stop in order.
script_copy daemon "$daemon_built"
home=$work/home
mkdir -p "$home"
printf '0\n0,SHELL_COMMAND,echo started >%s/command.log; sleep 1000\n' "$work" >"$home/.vorlix_gpio_mapping.conf"
# Every process of the daemon's session, zombies left out: the daemon and the
# command, which runs in a group of its own.
session_members() {
    local stat fields
    for stat in /proc/[0-9]*/stat; do
        read -r fields 2>/dev/null <"$stat" || continue
        fields=${fields##*) }
        # shellcheck disable=SC2086 # the fields, on purpose
        set -- $fields
        [ "$4" = "$session" ] && [ "$1" != Z ] && echo "${stat//[^0-9]/}"
    done
    true
}
for flavour in busybox debian; do
    echo "--- $flavour: the daemon blocked behind a command that never ends"
    rm -f "$work/command.log" "$work/daemon.session"
    echo "HOME=$home" >"$work/default/vorlix_gpio_management"
    LD_PRELOAD=$sim_layer VORLIX_SIM_PROGRAM=vorlix_gpio_management VORLIX_SIM_SETTINGS="press 0" \
        ASAN_OPTIONS=verify_asan_link_order=0 run_script "$flavour" start daemon >/dev/null ||
        fail "$flavour: start of the daemon"
    rm -f "$work/default/vorlix_gpio_management"
    for _ in $(seq 150); do
        [ -s "$work/command.log" ] && break
        sleep 0.1
    done
    [ -s "$work/command.log" ] || fail "$flavour: the daemon never ran the mapping's command"
    read -r fields <"/proc/$(cat "$work/daemon.pid")/stat"
    fields=${fields##*) }
    # shellcheck disable=SC2086 # the fields, on purpose
    set -- $fields
    session=$4
    echo "$session" >"$work/daemon.session"
    [ "$(session_members | wc -l)" -ge 2 ] || fail "$flavour: the command does not run in the daemon's session"

    out=$(run_script "$flavour" stop daemon) && fail "$flavour: stop of the blocked daemon succeeded: $out"
    [ "$out" = "Stopping vorlix_gpio_management: FAIL (killed after 3s)" ] || fail "$flavour: stop said: $out"
    left=$(session_members)
    [ -z "$left" ] || { ps -o pid,ppid,pgid,stat,args -p "${left//$'\n'/,}" >&2; fail "$flavour: left running after the stop"; }
    rm -f "$work/daemon.session"
done
echo "service files as expected"
