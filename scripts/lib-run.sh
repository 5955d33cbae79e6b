# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by run.sh and run-plain.sh (sourced, with $repo set): the command
# line, the packages and the build of the daemon, the simulated handheld and
# the checker in build/normal.

# parse_run_args "$@": [--plain] [--record FILE] [MAPPING_FILE]. Sets plain
# (1 with --plain), record_args (the front end's --record FILE, as an
# absolute path) and mapping: the one argument (as the caller's absolute
# path, before anything moves to the repository) or the sample file. Prints
# the script's usage (its head comment) on a bad call.
# shellcheck disable=SC2034 # plain and record_args are the caller's
parse_run_args() {
    plain=0
    record_args=()
    mapping=${repo:?}/examples/vorlix_gpio_mapping.conf
    local given=()
    while [ $# -gt 0 ]; do
        case $1 in
        --plain) plain=1 ;;
        --record)
            [ $# -ge 2 ] || usage
            record_args=(--record "$(realpath -m -- "$2")")
            shift
            ;;
        -*) usage ;;
        *) given+=("$1") ;;
        esac
        shift
    done
    [ ${#given[@]} -le 1 ] || usage
    if [ ${#given[@]} -eq 1 ]; then
        mapping=$(realpath -- "${given[0]}")
    fi
    if [ ! -f "$mapping" ]; then
        echo "$(basename "$0"): no mapping file $mapping" >&2
        exit 2
    fi
}

# The script's head comment, from its second line to the first line that is
# no comment.
usage() {
    sed -n '3,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" >&2
    exit 2
}

# Build output shows only when the build fails.
quiet() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "$(basename "$0"): failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}

# build_for_run <target>...: from the repository's top folder. The front ends
# name vorlix-conf-check for the lines a mapping file loses, so it is built
# with them.
build_for_run() {
    scripts/install-deps.sh base
    echo "$(basename "$0"): building the daemon, the simulated handheld and the checker in build/normal ..."
    quiet cmake -S . -B build/normal -DBUILD_TESTING=ON
    quiet cmake --build build/normal -j "$(nproc)" --target "$@" vorlix-conf-check
}
