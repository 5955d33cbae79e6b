#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/run.sh --plain: the daemon on the simulated handheld without a
# terminal screen, driven by lines on stdin ("help" lists them).
#   scripts/run-plain.sh [--record FILE] [MAPPING_FILE]
exec "$(dirname "${BASH_SOURCE[0]}")/run.sh" --plain "$@"
