# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# The programs of a real-kernel check's image, each built with CMake in a
# folder of its own under build/ (the daemon as it ships needs a build
# without the tests; the check program and the simulator's probe need one
# with them).

# vm_build <folder> <targets> [cmake options...]: configure and build the
# targets (a space-separated list; empty: everything).
vm_build() {
    local folder=$1 targets=$2
    shift 2
    vm_say "building ${targets:-everything} in $folder"
    cmake -S "$vm_root" -B "$vm_root/$folder" "$@" >/dev/null
    # shellcheck disable=SC2086 # the targets are separate words
    cmake --build "$vm_root/$folder" -j "$vm_jobs" ${targets:+--target $targets}
}
