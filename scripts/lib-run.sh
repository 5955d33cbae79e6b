# shellcheck shell=bash
# Shared by run.sh and run-plain.sh (sourced): the packages and the build of
# the daemon and the simulated handheld in build/normal.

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
