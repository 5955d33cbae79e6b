# shellcheck shell=bash
# Shared by run.sh and run-plain.sh (sourced, with $repo set): the mapping
# file argument, the packages and the build of the daemon and the simulated
# handheld in build/normal.

# mapping_from_args "$@": sets mapping to the one argument (as the caller's
# absolute path, before anything moves to the repository) or to the sample
# file; prints the script's usage (its lines 2-8) on a bad call.
mapping_from_args() {
    if [ $# -gt 1 ] || [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
        sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
    fi
    mapping=${repo:?}/examples/vorlix_gpio_mapping.conf
    if [ $# -eq 1 ]; then
        mapping=$(realpath -- "$1")
    fi
    if [ ! -f "$mapping" ]; then
        echo "$(basename "$0"): no mapping file $mapping" >&2
        exit 2
    fi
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

# build_for_run <target>...: from the repository's top folder.
build_for_run() {
    scripts/install-deps.sh base
    echo "$(basename "$0"): building the daemon and the simulated handheld in build/normal ..."
    quiet cmake -S . -B build/normal -DVORLIX_BUILD_TESTS=ON
    quiet cmake --build build/normal -j "$(nproc)" --target "$@"
}
