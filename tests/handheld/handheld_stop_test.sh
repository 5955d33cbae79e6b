#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every way of ending vorlix-handheld stops the daemon in order and leaves
# nothing behind: the q key, Ctrl-C, SIGTERM, SIGHUP and the terminal closing
# (its tmux session killed). Each run holds a key and has the daemon start a
# command in the background; afterwards the front end has ended with status 0
# (unless its terminal went with it), no process works in the front end's
# temporary folder, none of the daemon's process group runs, the folder is
# empty, and the run's recording ends with SIGINT and exit status 0. The first
# run also checks the dropped line shown at start, and that at 80x24 the key
# help still shows q. A last run, in a terminal of 80x24, quits with q while
# the daemon's start-up takes long (HOLD_THREAD holds its main thread in its
# pause after making its keyboard), which the screen says; HOLD_THREAD "-"
# leaves that run out (a cross build, whose emulator cannot be traced).
#   handheld_stop_test.sh VORLIX_HANDHELD HOLD_THREAD [EMULATOR...]
set -euo pipefail
handheld=$1
hold_thread=$2
shift 2
run=$(printf "'%s' " "$@" "$handheld") # the command that starts the front end

session=stop
# shellcheck source=tests/handheld/tmux_test_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/tmux_test_lib.sh"
bound_time 200

cat >"$work/mapping.conf" <<'CONF'
0,1
0,KEYBOARD,KEY_A,A,button A
1,SHELL_COMMAND,sleep 60 &,bg,a command left running
0,KEYBOARD,KEY_BB,typo,a line the daemon drops
CONF

# "state pgrp" of a process, from /proc/PID/stat (its name may hold blanks).
state_and_group() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1,3; }

# Whether process $1 runs (a zombie waiting for its reaper does not).
running() {
    local state group
    read -r state group < <(state_and_group "$1") || return 1
    [ "$state" != Z ]
}

# The running processes (no zombies) whose working folder lies under $1.
working_under() {
    local dir cwd
    for dir in /proc/[0-9]*; do
        cwd=$(readlink "$dir/cwd" 2>/dev/null) || continue
        case $cwd in "$1"/*) ;; *) continue ;; esac
        ! running "${dir#/proc/}" || echo "${dir#/proc/}"
    done
    return 0
}

# The front end ends within 30 s and leaves nothing behind: no process
# working in the temporary folder $tmp, none of the daemon's process group,
# nothing in the folder.
expect_ended_and_clean() { # <front end pid> <daemon pid>
    for _ in $(seq 300); do
        running "$1" || break
        sleep 0.1
    done
    ! running "$1" || fail "the front end did not end"
    [ -z "$(working_under "$tmp")" ] || fail "processes still work in $tmp: $(working_under "$tmp")"
    [ -z "$(group_members "$2")" ] || fail "the daemon's group still runs: $(group_members "$2")"
    [ -z "$(ls -A "$tmp")" ] || fail "left in the temporary folder: $(ls -A "$tmp")"
}

# The running processes of process group $1.
group_members() {
    local dir state group
    for dir in /proc/[0-9]*; do
        read -r state group < <(state_and_group "${dir#/proc/}") || continue
        [ "$group" = "$1" ] && [ "$state" != Z ] && echo "${dir#/proc/}"
    done
    return 0
}

# One run: started, a key held, the background command started, then ended
# by $2 (a function); then the process table and the folder.
try_ending() {
    context=$1
    # A short folder: the daemon's HOME below it must stay within 53 characters.
    local end=$2 tmp="$work/$3" front daemon
    mkdir "$tmp"
    tmux -L "$sock" -f /dev/null new-session -d -s stop -x 120 -y 40 \
        "exec env TMPDIR='$tmp' $run --record '$work/$3.scn' '$work/mapping.conf' 2>'$work/$3.err'" \; \
        set-option -t stop remain-on-exit on
    front=$(tmux -L "$sock" display -p -t stop '#{pane_pid}')
    wait_for "daemon: running"
    if [ "$context" = q ]; then
        # The smallest terminal the docs name still shows every key.
        tmux -L "$sock" resize-window -t stop -x 80 -y 24
        wait_for " q: quit"
        tmux -L "$sock" resize-window -t stop -x 120 -y 40
        wait_for "The daemon drops 1 line of the mapping file:"
        wait_for "line 4: unknown key name \"KEY_BB\""
        # The checker's command line is long: a deep build folder wraps it.
        wait_for_wrapped "vorlix-conf-check $work/mapping.conf"
    fi
    daemon=$(working_under "$tmp" | head -n1)
    [ -n "$daemon" ] || fail "no daemon working in $tmp"
    keys 1
    wait_for "\$ sleep 60 &"
    keys 1 0
    wait_for "KEY_A            press"
    $end "$front"
    # What the front end printed on its standard error (a sanitizer's
    # report, say) goes with any failure from here on; the pane stays after
    # its process, with what it printed last.
    err=$work/$3.err
    expect_ended_and_clean "$front" "$daemon"
    # The recording of the run tells how the daemon ended.
    if ! grep -qx 'sigint' "$work/$3.scn" || ! grep -qx 'exit 0' "$work/$3.scn"; then
        fail "the daemon did not stop in order: $(cat "$work/$3.scn")"
    fi
    err=""
    tmux -L "$sock" kill-server 2>/dev/null || true
    echo "$context: the daemon stopped, nothing left"
}

# q and Ctrl-C end with the daemon's exit shown; a key then leaves.
quit_key() {
    keys "$quit"
    wait_for "daemon ended, exit status 0" 30
    screen | grep -qF -- "---- commands still running after the daemon's end:" ||
        fail "the background command was not stopped"
    keys x
}

quit=q
try_ending q quit_key t1
quit=C-c
try_ending ctrl-c quit_key t2
try_ending sigterm 'kill -TERM' t3
try_ending sighup 'kill -HUP' t4
close_terminal() { tmux -L "$sock" kill-server; }
try_ending terminal-closed close_terminal t5

# q while the daemon's start-up takes long: its main thread held in the
# pause after it made its keyboard, before it reads its mapping file.
context=slow-start
if [ "$hold_thread" = - ]; then
    echo "$context: not run: the daemon's start-up cannot be held under an emulator"
    echo "PASS"
    exit 0
fi
tmp=$work/t6
mkdir "$tmp"
{
    echo 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    for ((i = 0; i < 60000; i++)); do echo "$((i % 16))+$(((i + 1) % 16)),KEYBOARD,KEY_A"; done
} >"$work/big.conf"
tmux -L "$sock" -f /dev/null new-session -d -s stop -x 80 -y 24 \
    "exec env TMPDIR='$tmp' $run '$work/big.conf' 2>'$work/t6.err'" \; \
    set-option -t stop remain-on-exit on
front=$(tmux -L "$sock" display -p -t stop '#{pane_pid}')
err=$work/t6.err
# The holder finds the daemon itself, working in a folder below $tmp, as
# soon as it starts: its pause after making its keyboard lasts a second. The
# hold lasts until its input closes (at the latest when this script ends).
mkfifo "$work/hold.in"
"$hold_thread" --under "$tmp" <"$work/hold.in" >"$work/hold.out" &
holder=$!
exec {hold_input}>"$work/hold.in"
for ((i = 0; i < 300; i++)); do
    ! grep -qx held "$work/hold.out" || break
    kill -0 "$holder" 2>/dev/null || fail "the daemon's start-up could not be held"
    sleep 0.05
done
grep -qx held "$work/hold.out" || fail "the daemon's start-up was not held in 15 s"
daemon=$(working_under "$tmp" | head -n1)
[ -n "$daemon" ] || fail "no daemon working in $tmp"
wait_for "daemon: reading its mapping file" 20
wait_for "the daemon is reading its mapping file (60000 mappings); q or Ctrl-C stops it"
keys q
exec {hold_input}>&-
wait "$holder" || fail "the daemon's start-up was not let go"
wait_for "daemon ended" 30
keys x
expect_ended_and_clean "$front" "$daemon"
echo "$context: the daemon stopped, nothing left"
echo "PASS"
