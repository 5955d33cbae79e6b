#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the daemon on the simulated handheld, in the terminal (see README and
# docs/handheld.md).
#   scripts/run.sh [MAPPING_FILE]          interactive: buttons on the PC keyboard
#   scripts/run.sh --plain [MAPPING_FILE]  without a terminal screen (also
#                                          when stdin or stdout is no terminal)
#   --record FILE                          also write the try-out to FILE as a
#                                          scenario that the tests replay
# MAPPING_FILE defaults to the sample file examples/vorlix_gpio_mapping.conf.
# Run as root on Debian 12 it first installs the Debian packages it lacks.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=scripts/lib-run.sh
. "$repo/scripts/lib-run.sh"
parse_run_args "$@"
if [ "$plain" = 0 ] && { [ ! -t 0 ] || [ ! -t 1 ]; }; then
    echo "run.sh: no terminal for the interactive handheld: running it plain" >&2
    plain=1
fi
if [ "$plain" = 1 ]; then
    exec "$repo/scripts/run-plain.sh" "${record_args[@]}" "$mapping"
fi

cd "$repo"
build_for_run vorlix-handheld
exec build/normal/tools/handheld/vorlix-handheld "${record_args[@]}" "$mapping"
