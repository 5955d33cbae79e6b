#!/usr/bin/env bash
# Runs the daemon on the simulated handheld (see README).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
exec scripts/run-plain.sh "$@"
