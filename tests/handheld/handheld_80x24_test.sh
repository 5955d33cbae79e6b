#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vorlix-handheld in a terminal of 80x24, the least the README promises, with
# the repository's misspelt mapping file, started from the repository's top
# folder: the dropped lines fold to one line that names the checker, the key
# events keep five rows and their counts never wrap, the title shows the
# mapping file by its short path, the daemon's output wraps between words,
# and the commands panel says whose commands run here.
#   handheld_80x24_test.sh VORLIX_HANDHELD SOURCE_DIR [EMULATOR...]
set -euo pipefail
handheld=$1
source_dir=$2
shift 2
run=$(printf "'%s' " "$@" "$handheld")

session=narrow
# shellcheck source=tests/handheld/tmux_test_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/tmux_test_lib.sh"
bound_time 60
err=$work/stderr

tmux -L "$sock" -f /dev/null new-session -d -s "$session" -x 80 -y 24 -c "$source_dir" \
    "$run tools/testdata/misspelt.conf 2>'$err'; sleep 30"
wait_for "daemon: running" 15

# The rows of the left (1-40) or right (41-80) half of the screen between the
# row that holds the first text and the row that holds the second.
panel_rows() {
    screen | awk -v from="$1" -v to="$2" -v first="$3" -v width=40 '
        index($0, to) { inside = 0 }
        inside { print substr($0, first, width) }
        index($0, from) { inside = 1 }'
}

echo "the title, the folded dropped lines and whose commands run"
screen | head -1 | grep -qF "tools/testdata/misspelt.conf" || fail "no short path in the title"
wait_for "5 lines dropped: see vorlix-conf-check tools/testdata/misspelt.conf"
wait_for "Commands run on this PC, as $(id -un)"

echo "key events: a held key's repeats, a chord, a command mapping"
keys 0
sleep 1.5
keys 0 + e f Enter
sleep 1.5
keys Space
sleep 0.5
keys 8 9
wait_for "line in the system log" 10
wait_for "auto-repeat x"

rows=$(panel_rows '"uinput-sample"' "Commands run" 1)
[ "$(printf '%s\n' "$rows" | grep -c .)" -ge 5 ] || fail "fewer than five rows of key events"
# Each row is one event: its time, the key, what happened; a wrapped count
# would start a row of its own without a time.
if printf '%s\n' "$rows" | grep . | grep -qvE '^ +[0-9]+\.[0-9]{2} KEY_[A-Z0-9_]+ +(press|release|(auto-)?repeat x[0-9]+) *$'; then
    fail "a key event row that is no whole event"
fi

output=$(panel_rows "Daemon stdout / stderr" "Mappings (chord" 41)
for word in WARNING find_and_call_mapping_function Activating already activated mapping; do
    printf '%s\n' "$output" | grep -qw -- "$word" || fail "\"$word\" is broken across rows of the output"
done

keys q
wait_for "daemon ended, exit status 0" 20
echo "PASS"
