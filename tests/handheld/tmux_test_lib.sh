# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the tests that drive vorlix-handheld in a detached tmux session:
# a work folder and a tmux server of the test's own, both gone at the end; a
# watchdog that bounds the test's time; reading the screen and sending keys.
# The caller sets $session (the tmux session's name) and may set $context
# (named in failures) and $err (a file of the front end's standard error,
# shown with a failure), then calls bound_time SECONDS.

: "${session:?the test names its tmux session}"
work=$(mktemp -d)
sock="vorlix-handheld-test-$$"

cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Bounded in time whatever happens: the session and the daemon go with it.
# (The watchdog's output goes nowhere, so that it holds no pipe of the caller
# open.)
bound_time() {
    (
        trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
        sleep "$1" &
        sleeper=$!
        wait "$sleeper"
        kill -TERM $$
    ) >/dev/null 2>&1 &
    watchdog=$!
    trap 'cleanup; kill "$watchdog" 2>/dev/null || true' EXIT
    trap 'echo "FAIL: the test ran out of time" >&2; exit 1' TERM
}

screen() { tmux -L "$sock" capture-pane -p -t "$session"; }

# The failure, then the screen with the lines scrolled off it (a report the
# front end printed as it ended).
fail() {
    echo "FAIL${context:+ ($context)}: $*" >&2
    echo "---- screen:" >&2
    tmux -L "$sock" capture-pane -p -S -200 -t "$session" >&2 || true
    if [ -n "${err:-}" ] && [ -s "$err" ]; then
        echo "---- standard error:" >&2
        cat "$err" >&2
    fi
    exit 1
}

# Waits until the screen shows the text (fixed string), at most $2 seconds.
wait_for() { wait_on screen "$@"; }

# The same for a text the front end may wrap onto the next, indented line (a
# long path). The wrap falls at any column, on a blank too, so blanks and line
# ends are taken out of both the screen and the text before they are compared.
wait_for_wrapped() { wait_on screen_unwrapped "${1//[[:blank:]]/}" "${@:2}"; }
screen_unwrapped() { screen | tr -d ' \t\n'; }

wait_on() {
    local read=$1 text=$2 limit=${3:-10} waited=0
    while ! "$read" | grep -qF -- "$text"; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt $((limit * 10)) ] || fail "no \"$text\" on the screen after ${limit}s"
    done
}

keys() { tmux -L "$sock" send-keys -t "$session" "$@"; }
