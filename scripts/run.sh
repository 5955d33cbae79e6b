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
# shellcheck source=scripts/lib-run.sh
. "$repo/scripts/lib-run.sh"
mapping_from_args "$@"
if [ ! -t 0 ] || [ ! -t 1 ]; then
    echo "run.sh: no terminal for the interactive handheld: running it plain" >&2
    exec "$repo/scripts/run-plain.sh" "$mapping"
fi

cd "$repo"
build_for_run vorlix-handheld
exec build/normal/tools/handheld/vorlix-handheld "$mapping"
