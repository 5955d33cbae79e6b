#!/usr/bin/env bash
# Runs the daemon on the simulated handheld without a terminal screen: shows
# the key events it sends, the commands' and its own output, until Ctrl-C
# (passed on to the daemon as SIGINT), then the orderly stop and the exit
# status. Buttons are driven by commands typed on stdin ("help" lists them).
#   scripts/run-plain.sh [MAPPING_FILE]
# MAPPING_FILE defaults to the sample file examples/vorlix_gpio_mapping.conf.
# Run as root on Debian 12 it first installs the Debian packages it lacks.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ $# -gt 1 ] || [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
    sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
mapping=$repo/examples/vorlix_gpio_mapping.conf
if [ $# -eq 1 ]; then
    mapping=$(realpath -- "$1")
fi
if [ ! -f "$mapping" ]; then
    echo "run-plain.sh: no mapping file $mapping" >&2
    exit 2
fi

# Build output shows only when the build fails.
quiet() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "run-plain.sh: failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}

cd "$repo"
scripts/install-deps.sh base
echo "run-plain.sh: building the daemon and the simulated handheld in build/normal ..."
quiet cmake -S . -B build/normal -DVORLIX_BUILD_TESTS=ON
quiet cmake --build build/normal -j "$(nproc)" --target vorlix-plain-run vorlix_gpio_management
exec build/normal/tools/plain-run/vorlix-plain-run build/normal/src/vorlix_gpio_management "$mapping"
