#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the daemon on the simulated handheld, in the terminal (see README and
# docs/handheld.md).
#   scripts/run.sh [MAPPING_FILE]          interactive: buttons on the PC keyboard
#   scripts/run.sh --plain [MAPPING_FILE]  without a terminal screen (also
#                                          when stdin or stdout is no terminal)
#   --record FILE                          also write the try-out to FILE as a
#                                          scenario that the tests replay
#   --help                                 this text
# MAPPING_FILE defaults to the sample file examples/vorlix_gpio_mapping.conf.
# Run as root on Debian 12 it first installs the Debian packages it lacks
# (scripts/packages/tryout.txt); as another user it names them.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The script's head comment, from its second line to the first line that is
# no comment.
usage() {
    sed -n '3,/^[^#]/{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"
}
# A wrong command line: what is wrong, the usage, status 2.
refuse() {
    echo "run.sh: $*" >&2
    usage >&2
    exit 2
}

# The command line: [--plain] [--record FILE] [MAPPING_FILE]; the files as
# the caller's absolute paths, before anything moves to the repository.
args=()
mapping=$repo/examples/vorlix_gpio_mapping.conf
given=()
while [ $# -gt 0 ]; do
    case $1 in
    --plain) args+=(--plain) ;;
    --record)
        [ $# -ge 2 ] || refuse "--record needs a FILE"
        args+=(--record "$(realpath -m -- "$2")")
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    -*) refuse "unknown option \"$1\"" ;;
    *) given+=("$1") ;;
    esac
    shift
done
[ ${#given[@]} -le 1 ] || refuse "one MAPPING_FILE at most, not ${#given[@]}: ${given[*]}"
if [ ${#given[@]} -eq 1 ]; then
    mapping=$(realpath -m -- "${given[0]}")
fi
# Why the mapping file cannot be read, in the C library's words, as the
# checker and the front end give them; nothing when it can. Told before
# anything is built.
unreadable() {
    if [ -d "$1" ]; then
        echo "Is a directory"
    elif [ ! -e "$1" ]; then
        echo "No such file or directory"
    elif [ ! -f "$1" ]; then
        echo "not a regular file"
    elif [ ! -r "$1" ]; then
        echo "Permission denied"
    fi
}
why=$(unreadable "$mapping")
if [ -n "$why" ]; then
    echo "run.sh: $mapping: $why" >&2
    exit 2
fi

# Build output shows only when the build fails.
quiet() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "run.sh: failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}

cd "$repo"
scripts/install-deps.sh tryout
# The front end names vorlix-conf-check for the lines a mapping file loses
# (built with it), and replays a recorded try-out itself (--replay). A
# folder that scripts/test.sh made keeps its tests; a new one is made
# without them, so the try-out needs none of their packages.
echo "run.sh: building the daemon, the simulated handheld and the checker in build/normal ..."
if [ -f build/normal/CMakeCache.txt ]; then
    quiet cmake -S . -B build/normal -DVORLIX_HANDHELD=ON
else
    quiet cmake -S . -B build/normal -DBUILD_TESTING=OFF -DVORLIX_HANDHELD=ON
fi
quiet cmake --build build/normal -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target vorlix-handheld
exec build/normal/tools/handheld/vorlix-handheld "${args[@]}" "$mapping"
