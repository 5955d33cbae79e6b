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

# shellcheck source=scripts/lib-run.sh
. "$repo/scripts/lib-run.sh"
mapping_from_args "$@"

cd "$repo"
build_for_run vorlix-plain-run vorlix_gpio_management
exec build/normal/tools/plain-run/vorlix-plain-run build/normal/src/vorlix_gpio_management "$mapping"
