#!/usr/bin/env bash
# Runs the daemon on the simulated handheld, in the terminal (see README and
# docs/handheld.md).
#   scripts/run.sh [MAPPING_FILE]          interactive: buttons on the PC keyboard
#   scripts/run.sh --plain [MAPPING_FILE]  without a terminal screen (also
#                                          when stdin or stdout is no terminal)
# MAPPING_FILE defaults to the sample file examples/vorlix_gpio_mapping.conf.
# Run as root on Debian 12 it first installs the Debian packages it lacks.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ "${1:-}" = --plain ]; then
    shift
    exec "$repo/scripts/run-plain.sh" "$@"
fi
if [ $# -gt 1 ] || [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
    sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi

mapping=$repo/examples/vorlix_gpio_mapping.conf
if [ $# -eq 1 ]; then
    # The caller's path, before the build moves to the repository.
    mapping=$(realpath -- "$1")
fi
if [ ! -f "$mapping" ]; then
    echo "run.sh: no mapping file $mapping" >&2
    exit 2
fi
if [ ! -t 0 ] || [ ! -t 1 ]; then
    echo "run.sh: no terminal for the interactive handheld: running it plain" >&2
    exec "$repo/scripts/run-plain.sh" "$mapping"
fi

# shellcheck source=scripts/lib-run.sh
. "$repo/scripts/lib-run.sh"
cd "$repo"
build_for_run vorlix-handheld
exec build/normal/tools/handheld/vorlix-handheld "$mapping"
