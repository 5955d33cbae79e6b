# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034,SC2154 # the variables the steps and the caller use
# Shared by the steps of the real-kernel checks (scripts/test-vm.sh on
# Debian's x86_64 kernel, scripts/test-armhf-vm.sh on its 32-bit ARM kernel),
# sourced first, after the caller has set vm_suite (its name in messages and
# in its summary line); the caller then sets vm_out (its output folder under
# build/). Every step of scripts/vm/ reports through these; the steps are
# loaded here.

vm_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The Debian packages fetched for both checks, and what is unpacked of them,
# one folder per release (vm_use_release of fetch.sh sets vm_cache to it).
vm_cache_top=$vm_root/build/vm-cache
vm_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The Debian releases whose kernels the checks boot: Debian 12's 6.1 and
# Debian 13's 6.12.
vm_releases=${VORLIX_VM_RELEASES:-bookworm trixie}

vm_say() { echo "test-$vm_suite: $*"; }
# No virtual machine can be had: the check cannot run, which is not a failure
# of what it checks.
vm_skip() { echo "SKIPPED: $vm_suite: $*"; exit 77; }
vm_fail() { echo "test-$vm_suite: $*" >&2; exit 1; }

# Set by a check for a kernel of another architecture: the make arguments
# that name the target's compiler (out-of-tree modules), and the command that
# runs the target's programs on the build machine (their loader, to list the
# libraries it loads).
vm_kmake=()
vm_guest_runner=()

# shellcheck source=scripts/vm/fetch.sh
. "$vm_root/scripts/vm/fetch.sh"
# shellcheck source=scripts/vm/programs.sh
. "$vm_root/scripts/vm/programs.sh"
# shellcheck source=scripts/vm/modules.sh
. "$vm_root/scripts/vm/modules.sh"
# shellcheck source=scripts/vm/image.sh
. "$vm_root/scripts/vm/image.sh"
# shellcheck source=scripts/vm/boot.sh
. "$vm_root/scripts/vm/boot.sh"

# Debian 12's packages unless the caller chooses another release.
vm_use_release bookworm
