#!/bin/sh
# SPDX-License-Identifier: MIT
# The emulator prefix of the memcheck suite (VORLIX_SIM_EMULATOR): the
# simulator's launcher hands an emulator the program's preload as
# "-E LD_PRELOAD=..." (qemu's form); this puts it into the environment,
# where valgrind passes it on to the program, and runs the program under
# memcheck. One log per process in $VORLIX_MEMCHECK_LOGS. A memory error, or
# any block left at exit that valgrind.supp does not explain, makes the
# program exit with status 99.
if [ "$1" = -E ]; then
    export "${2:?}"
    shift 2
fi
exec valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --suppressions="$(dirname "$0")/valgrind.supp" --num-callers=40 \
    --child-silent-after-fork=yes --log-file="${VORLIX_MEMCHECK_LOGS:-.}/memcheck.%p.log" "$@"
