#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives vorlix-handheld in a real terminal (a detached tmux session of fixed
# size): a two-button chord, a button that raises no interrupt, a command
# mapping and both power key presses, then quitting; checks what the screen
# shows after each step. The try-out is recorded, and the front end then
# replays the recording as it is.
#   handheld_test.sh VORLIX_HANDHELD [EMULATOR...]
set -euo pipefail
handheld=$1
shift
run=$(printf "'%s' " "$@" "$handheld") # the command that starts the front end
cols=120
rows=40

session=handheld
# shellcheck source=tests/handheld/tmux_test_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/tmux_test_lib.sh"
bound_time 100

# Pins 3 and 4 raise interrupts, 5 and 8 do not (seen at the 1 s poll).
cat >"$work/mapping.conf" <<'CONF'
# test board
3,4,5,8
3,KEYBOARD,KEY_A,A,button A
4,KEYBOARD,KEY_B,B,button B
3+4,KEYBOARD,KEY_C,AB,chord AB
5,SHELL_COMMAND,echo from-pin-5 >/dev/null,cmd,command
8,KEYBOARD,KEY_D,D,polled button
CONF

# The panel lines of the virtual keyboard: the left half below the buttons.
key_events() { screen | sed -n '10,38p' | cut -c1-60; }

# The right half below the buttons (daemon output, mappings) as one string:
# long lines wrap there between words (continuing indented), so their rows
# are joined again with the blank the wrap took.
right_text() { screen | sed -n '10,38p' | cut -c61-119 | sed 's/ *$//; s/^        / /' | tr -d '\n'; }

wait_for_right() {
    local text=$1 limit=${2:-10} waited=0
    while ! right_text | grep -qF -- "$text"; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt $((limit * 10)) ] || fail "no \"$text\" in the daemon's output after ${limit}s"
    done
}

# Waits until the key event panel holds the key with the kind ("press", ...)
# n times in all.
wait_key() {
    local key=$1 kind=$2 count=$3 limit=${4:-10} waited=0
    while [ "$(key_events | grep -cE " $key +$kind")" -lt "$count" ]; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt $((limit * 10)) ] || fail "$key $kind not seen $count times"
    done
}

# The state cell of an expander pin ("DOWN" or ".").
pin_state() {
    local col=$((9 + $1 * 5))
    screen | grep '^  state' | cut -c"$col-$((col + 3))" | tr -d ' '
}

expect_held() { # <pins held...>: every other pin released
    local pin want
    for pin in $(seq 0 15); do
        want=.
        for held in "$@"; do [ "$held" -eq "$pin" ] && want=DOWN; done
        [ "$(pin_state "$pin")" = "$want" ] || fail "pin $pin shows $(pin_state "$pin"), not $want"
    done
}

tmux -L "$sock" -f /dev/null new-session -d -s handheld -x "$cols" -y "$rows" \
    "$run --record '$work/tryout.scn' '$work/mapping.conf'; echo \"front end exit \$?\" >'$work/rc'; sleep 30"

wait_for "daemon: running" 20
# The pin table's indices: pin 3 is index 0, pin 8 index 3, pin 0 none.
screen | grep '^  index' | grep -qE '^  index -    -    -    0    1    2    -    -    3 ' ||
    fail "pin table indices"
wait_for "3+4 -> KEY_C"
# The expander's interrupt mask as the daemon wrote it: pins 5, 8 and 9.
screen | grep '^  pin' | grep -qF '4    5*   6    7    8*   9*   10 ' || fail "masked pins"

echo "chord 3+4 pressed in one instant"
keys + 3 4 Enter
wait_key KEY_C press 1
expect_held 3 4
# Both pins change in the same pass: the chord fires for each of them.
wait_for_right "WARNING in find_and_call_mapping_function - Activating already activated mapping chord AB"
key_events | grep -qE " KEY_(A|B) " && fail "a single-button key fired for the chord"

echo "chord 3+4 released in one instant"
keys + 3 4 Enter
wait_key KEY_C release 1
expect_held

echo "pin 8 raises no interrupt: seen at the one-second poll"
keys 8
wait_key KEY_D press 1 5
expect_held 8
# Held, the key repeats as the input core repeats it, counted on one line.
wait_key KEY_D "auto-repeat x[0-9]+" 1 5
keys Space
wait_key KEY_D release 1 5
expect_held

echo "pin 5 runs its command"
keys 5
wait_for "\$ echo from-pin-5 >/dev/null" 10
wait_for "ended: exit 0" 10
keys 5

echo "power key, short and long press"
keys p
wait_key KEY_Q press 1
wait_key KEY_Q release 1
keys l
wait_key KEY_ENTER press 1
wait_key KEY_ENTER release 1

echo "quit: SIGINT and the daemon's orderly stop"
keys q
wait_for_right "out| Ctrl-C pressed, cleaning up and exiting.." 10
wait_for "daemon ended, exit status 0" 20
keys x
for _ in $(seq 50); do
    [ -s "$work/rc" ] && break
    sleep 0.1
done
[ "$(cat "$work/rc" 2>/dev/null)" = "front end exit 0" ] || fail "front end: $(cat "$work/rc" 2>/dev/null)"

echo "the recorded try-out replays"
grep -qx 'press 3 4' "$work/tryout.scn" || fail "no chord in the recording: $(cat "$work/tryout.scn")"
grep -qx 'echo from-pin-5 >/dev/null' "$work/tryout.scn" || fail "no command in the recording"
if ! "$@" "$handheld" --replay "$work/tryout.scn" >"$work/replay" 2>&1; then
    cat "$work/replay" "$work/tryout.scn" >&2
    fail "the recording does not replay"
fi
echo "PASS"
