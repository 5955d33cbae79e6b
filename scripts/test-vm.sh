#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon against a real Linux kernel: Debian's own x86_64 kernels
# (Debian 12's and Debian 13's, side by side) boot under QEMU with a small initramfs (busybox, the kernel's uinput, evdev,
# i2c-dev and i2c-stub modules, the daemon and its libraries, a mapping file,
# the check program of tests/vm/ and the simulator's probe), and the checks
# print their verdict on the serial console. The steps are in scripts/vm/;
# see docs/real-kernel.md.
#   scripts/test-vm.sh
# Environment: VORLIX_VM_RELEASES (the Debian releases whose kernels boot,
# default "bookworm trixie"), VORLIX_VM_ACCEL (QEMU accelerator, default tcg),
# VORLIX_VM_TIMEOUT (seconds for each boot and its checks, default 300),
# VORLIX_VM_BOOTS (the boots to run, as GPIO-lines:daemon-build words;
# default "none:native mockup:native mockup:i686").
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
vm_suite=vm
# shellcheck source=vm/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/vm/common.sh"
vm_out=$vm_root/build/vm
cd "$vm_root"

# base: the probe's build needs the test build's packages.
scripts/install-deps.sh base vm vm-amd64 ||
    vm_skip "the virtual machine's Debian packages (scripts/packages/vm.txt, vm-amd64.txt) cannot be installed"
command -v qemu-system-x86_64 >/dev/null || vm_skip "qemu-system-x86_64 is not available"

vm_build build/vm vorlix_gpio_management -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
# The 32-bit build, static: the handheld's userland is 32-bit, and the
# kernel's compat layer takes the same record layouts.
vm_build build/vm-i686 vorlix_gpio_management -DCMAKE_TOOLCHAIN_FILE="$vm_root/tests/vm/toolchain-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DI2C_LIBRARY=/usr/lib/i386-linux-gnu/libi2c.a
vm_build build/vm-tests "vorlix_real_kernel_test vorlix_sim_probe" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# One release's kernel and the image for it.
prepare_kernel() {
    vm_fetch_kernel amd64 amd64
    vm_fetch_busybox amd64
    vm_kbuild_prepare amd64
    vm_source_prepare
    # Debian's kernels have i2c-stub and at24 but no GPIO chip a virtual
    # machine could use.
    vm_build_module gpio-mockup-sim
    vm_image_start "$vm_busybox"
    vm_image_checks build/vm/src/vorlix_gpio_management build/vm-tests/tests/vm/vorlix_real_kernel_test \
        build/vm-tests/sim/probe/vorlix_sim_probe
    vm_image_program build/vm-i686/src/vorlix_gpio_management /usr/sbin/vorlix_gpio_management-i686
    vm_image_drivers
    vm_image_pack
}

# Software emulation by default: it needs nothing of the host, and Debian's
# kernel boots under it in a few seconds.
accel=${VORLIX_VM_ACCEL:-tcg}
# Three boots of each kernel: without GPIO lines 35 and 37 (as Debian's
# kernel is: the daemon reports them missing and polls the expander), with
# gpio-mockup's lines 35 to 37 (edges wake the daemon; the power key works),
# and that again with the 32-bit daemon.
vm_kernels prepare_kernel "${VORLIX_VM_BOOTS:-none:native mockup:native mockup:i686}" ttyS0 "$accel" \
    qemu-system-x86_64 -machine accel="$accel"
vm_summary
