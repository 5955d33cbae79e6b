#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the daemon on the simulated handheld without a terminal screen: shows
# the key events it sends, the commands' and its own output. Buttons are
# driven by commands on stdin ("help" lists them); Ctrl-C, SIGTERM, the
# terminal closing, "quit" or the end of the input stop the daemon in order.
#   scripts/run-plain.sh [--record FILE] [MAPPING_FILE]
# MAPPING_FILE defaults to the sample file examples/vorlix_gpio_mapping.conf;
# --record FILE also writes the try-out to FILE as a scenario the tests replay.
# Run as root on Debian 12 it first installs the Debian packages it lacks.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=scripts/lib-run.sh
. "$repo/scripts/lib-run.sh"
parse_run_args "$@"

cd "$repo"
build_for_run vorlix-plain-run
exec build/normal/tools/plain-run/vorlix-plain-run "${record_args[@]}" "$mapping"
