#!/bin/bash
# SPDX-License-Identifier: MIT
# The systemd suite's checks (scripts/test-systemd.sh), run in the booted
# Debian guest (12 or 13) by vorlix-systemd-checks.service: what a Debian
# user sees of the installed package, from a boot without the handheld's bus
# to the purge. One line per check on the serial console, "VM-TEST ok <name>" or
# "VM-TEST FAIL <name>: <why>", then "VM-TEST DONE ..."; then it powers the
# machine off. The package's .deb is /root/vorlix-gpio-management.deb.
set -uo pipefail
unit=vorlix_gpio_management
deb=/root/vorlix-gpio-management.deb
daemon=/usr/sbin/vorlix_gpio_management
passed=0
failed=0
# Notes beside the verdicts go to the console at once (fd 3), also from
# inside a check.
exec 3>&1

# check <name> <function>: the function prints why it failed, if it did.
check() {
    local why
    if why=$("$2" 2>&1); then
        echo "VM-TEST ok $1"
        passed=$((passed + 1))
    else
        echo "VM-TEST FAIL $1: $(echo "$why" | tr '\n' ' ')"
        failed=$((failed + 1))
    fi
}
prop() { systemctl show -p "$1" --value "$unit"; }
# wait_for <seconds> <command...>: until the command succeeds.
wait_for() {
    local tenths=$(($1 * 10))
    shift
    until "$@"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}
is_active() { [ "$(prop ActiveState)" = active ] && [ "$(prop MainPID)" != 0 ]; }
journal() { journalctl -b -q -o cat -u "$unit"; }
# How many journal lines of the unit hold the text.
journal_count() { journal | grep -cF -- "$1"; }
keyboard_listed() { grep -q '^N: Name="uinput-sample"$' /proc/bus/input/devices; }
daemon_running() { pgrep -f "^$daemon\$" >/dev/null; }
# The event node of the virtual keyboard, from its Handlers line.
keyboard_node() {
    sed -n '/^N: Name="uinput-sample"$/,/^$/s/^H: Handlers=.*\(event[0-9]*\).*/\/dev\/input\/\1/p' \
        /proc/bus/input/devices
}
# The expander's input register: its pins read low while held.
set_pins_held() { i2cset -y 0 0x20 0x00 $((~$1 & 0xFFFF)) w; }

boot_not_held_up() {
    local state started finished
    state=$(systemctl is-system-running --wait)
    [ "$state" = running ] || { echo "the system is $state: $(systemctl --failed --no-legend --plain)"; return 1; }
    [ ! -e /dev/i2c-0 ] ||
        { echo "/dev/i2c-0 exists before i2c-stub is loaded: $(cat /sys/class/i2c-adapter/*/name)"; return 1; }
    # systemd's device timeout is 90 s: a start that waited for the bus would
    # have held the boot that long.
    started=$(systemctl show -p UserspaceTimestampMonotonic --value)
    finished=$(systemctl show -p FinishTimestampMonotonic --value)
    [ $(((finished - started) / 1000000)) -lt 60 ] ||
        { echo "userspace took $(((finished - started) / 1000000)) s"; return 1; }
    ! journalctl -b -q | grep -i "timed out waiting for device" || return 1
    echo "VM-INFO userspace booted in $(((finished - started) / 1000)) ms" >&3
}

skipped_without_bus() {
    local seen
    seen="$(prop ActiveState) $(prop Result) $(prop ConditionResult)"
    [ "$seen" = "inactive success no" ] ||
        { echo "ActiveState Result ConditionResult: $seen, not: inactive success no"; return 1; }
    journal | grep -q 'unmet condition check (ConditionPathExists=/dev/i2c-0)' ||
        { echo "the journal does not say it was skipped: $(journal)"; return 1; }
    ! daemon_running || { echo "the daemon runs"; return 1; }
}

started_by_the_bus() {
    if ! modprobe i2c-dev || ! modprobe i2c-stub chip_addr=0x20,0x34; then
        echo "modprobe failed"
        return 1
    fi
    wait_for 20 is_active || { echo "not active: $(prop ActiveState) $(prop Result)"; return 1; }
    systemctl is-active --quiet 'dev-i2c\x2d0.device' || { printf '%s\n' 'no active dev-i2c\x2d0.device'; return 1; }
    wait_for 10 keyboard_listed || { echo "no \"uinput-sample\" in /proc/bus/input/devices"; return 1; }
}

press_reaches_evdev() {
    local node events
    node=$(keyboard_node)
    [ -c "$node" ] || { echo "no event node for \"uinput-sample\" ($node)"; return 1; }
    events=/tmp/evtest.log
    # i2c-stub's registers start at 0, as if every button were held: let go
    # of them all and give the daemon's one-second poll time to see it.
    set_pins_held 0
    sleep 2
    # Line by line, so that each event is in the file when it comes.
    stdbuf -oL evtest "$node" >"$events" 2>&1 &
    local reader=$!
    sleep 1
    set_pins_held 0x0001
    wait_for 5 grep -q 'code 103 (KEY_UP), value 1' "$events" || { echo "no KEY_UP press on $node"; kill "$reader"; return 1; }
    set_pins_held 0
    wait_for 5 grep -q 'code 103 (KEY_UP), value 0' "$events" || { echo "no KEY_UP release on $node"; kill "$reader"; return 1; }
    kill "$reader"
}

# A line more in the journal than before (both set by the caller).
journal_has_more() { [ "$(journal_count "$line")" -gt "$before" ]; }
lines_reach_journal() {
    # Both volume buttons at one poll fire their chord twice; the daemon
    # says so on its standard output.
    line="Activating already activated mapping Both volume buttons: mute"
    before=$(journal_count "$line")
    set_pins_held 0xC000
    wait_for 5 journal_has_more || { echo "no \"$line\" in the journal"; return 1; }
    set_pins_held 0
    is_active || { echo "the daemon no longer runs"; return 1; }
}

stop_in_order() {
    local before start took
    before=$(journal_count "Ctrl-C pressed, cleaning up and exiting..")
    start=$(date +%s%N)
    systemctl stop "$unit"
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$(journal_count "Ctrl-C pressed, cleaning up and exiting..")" -gt "$before" ] ||
        { echo "no Ctrl-C line in the journal"; return 1; }
    local seen
    seen="$(prop ActiveState) $(prop Result) $(prop ExecMainCode) $(prop ExecMainStatus)"
    # ExecMainCode 1: the process exited (was not killed by a signal).
    [ "$seen" = "inactive success 1 0" ] ||
        { echo "ActiveState Result ExecMainCode ExecMainStatus: $seen, not: inactive success 1 0"; return 1; }
    if [ "$took" -lt 2000 ] || [ "$took" -ge 15000 ]; then
        echo "the stop took $took ms"
        return 1
    fi
    ! keyboard_listed || { echo "the virtual keyboard is left"; return 1; }
    echo "VM-INFO the stop took $took ms" >&3
}

restart_works() {
    systemctl start "$unit" || { echo "start after the stop failed"; return 1; }
    wait_for 10 is_active || { echo "not active after the start"; return 1; }
    local old new
    old=$(prop MainPID)
    systemctl restart "$unit" || { echo "restart failed"; return 1; }
    wait_for 10 is_active || { echo "not active after the restart"; return 1; }
    new=$(prop MainPID)
    [ "$new" != "$old" ] || { echo "the same process ($old) after the restart"; return 1; }
    wait_for 10 keyboard_listed || { echo "no virtual keyboard after the restart"; return 1; }
    [ "$(grep -c '^N: Name="uinput-sample"$' /proc/bus/input/devices)" = 1 ] ||
        { echo "more than one virtual keyboard"; return 1; }
}

upgrade_restarts() {
    local old new
    old=$(prop MainPID)
    # The device's own edit of the conffile stays.
    echo "# edited on the device" >>/etc/vorlix_gpio_mapping.conf
    dpkg -i "$deb" >/tmp/dpkg-upgrade.log 2>&1 || { cat /tmp/dpkg-upgrade.log; return 1; }
    wait_for 10 is_active || { echo "not running after the upgrade"; return 1; }
    new=$(prop MainPID)
    [ "$new" != "$old" ] || { echo "not restarted: the same process ($old)"; return 1; }
    tail -n 1 /etc/vorlix_gpio_mapping.conf | grep -qx "# edited on the device" ||
        { echo "the upgrade replaced the edited /etc/vorlix_gpio_mapping.conf"; return 1; }
}

remove_stops() {
    dpkg -r vorlix-gpio-management >/tmp/dpkg-remove.log 2>&1 || { cat /tmp/dpkg-remove.log; return 1; }
    ! daemon_running || { echo "the daemon still runs: $(pgrep -af vorlix)"; return 1; }
    ! keyboard_listed || { echo "the \"uinput-sample\" device is left"; return 1; }
    [ "$(prop ActiveState)" != active ] || { echo "the unit is still active"; return 1; }
}

purge_leaves_nothing() {
    dpkg --purge vorlix-gpio-management >/tmp/dpkg-purge.log 2>&1 || { cat /tmp/dpkg-purge.log; return 1; }
    local left
    left=$(find /etc /lib/systemd /usr/lib/systemd /var/lib/systemd -name "*$unit*" 2>/dev/null)
    [ -z "$left" ] || { echo "left: $left"; return 1; }
    [ ! -e /etc/vorlix_gpio_mapping.conf ] || { echo "/etc/vorlix_gpio_mapping.conf is left"; return 1; }
    ! systemctl list-unit-files --no-legend | grep -F "$unit" || return 1
}

echo "VM-INFO kernel $(uname -r), $(systemctl --version | head -n 1)"
check "boot not held up without /dev/i2c-0" boot_not_held_up
check "service skipped without /dev/i2c-0" skipped_without_bus
check "i2c-stub and i2c-dev start it" started_by_the_bus
check "button press reaches evdev" press_reaches_evdev
check "its lines reach the journal while it runs" lines_reach_journal
check "systemctl stop ends it in order" stop_in_order
check "restart" restart_works
check "upgrade restarts it" upgrade_restarts
check "dpkg -r stops it" remove_stops
check "purge leaves no unit or link" purge_leaves_nothing
echo "--- the unit's journal"
journal | tail -n 20
echo "VM-TEST DONE $passed passed, $failed failed"
# (Without D-Bus and logind, as systemctl poweroff would first ask them.)
systemctl start --no-block poweroff.target
