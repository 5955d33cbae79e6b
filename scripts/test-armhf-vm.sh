#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon as it ships for the handheld's 32-bit ARM, on Debian's own ARM
# kernels (Debian 12's and Debian 13's, side by side): linux-image-armmp boots under qemu-system-arm (the "virt" machine,
# a Cortex-A15, software emulation) with the initramfs of the x86_64 check
# (scripts/test-vm.sh), all of it built for armhf: busybox, the kernel's
# uinput, evdev, i2c-dev and at24 modules, i2c-stub and gpio-mockup built out
# of tree, the stripped daemon of the image build with its libraries, the
# check program of tests/vm/ and the simulator's probe. The checks print
# their verdict on the serial console. The steps are in scripts/vm/; see
# docs/real-kernel.md.
#   scripts/test-armhf-vm.sh
# Environment: VORLIX_VM_RELEASES (the Debian releases whose kernels boot,
# default "bookworm trixie"), VORLIX_VM_TIMEOUT (seconds for each boot and its checks,
# default 300), VORLIX_ARMHF_VM_BOOTS (the boots to run, as
# GPIO-lines:daemon-build words; default "none:native mockup:native").
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
vm_suite=armhf-vm
# shellcheck source=vm/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/vm/common.sh"
vm_out=$vm_root/build/armhf-vm
cd "$vm_root"

# armhf: the cross compiler, qemu-user and the :armhf libraries of the
# programs; base: the test build's packages.
scripts/install-deps.sh base armhf vm vm-armhf ||
    vm_skip "the Debian packages of scripts/packages/armhf.txt, vm.txt and vm-armhf.txt cannot be installed"
for tool in qemu-system-arm qemu-arm arm-linux-gnueabihf-gcc; do
    command -v "$tool" >/dev/null || vm_skip "$tool is not available"
done
# Modules are built with the cross compiler; the programs' loader lists
# their libraries under qemu-user.
vm_kmake=(CROSS_COMPILE=arm-linux-gnueabihf-)
vm_guest_runner=(qemu-arm)

# The daemon as it ships: the image build of the README, installed stripped.
toolchain=$vm_root/cmake/toolchain-armhf.cmake
vm_build build/armhf-vm-image "" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF
rm -rf "$vm_out/dest"
DESTDIR=$vm_out/dest cmake --install build/armhf-vm-image --prefix /usr --strip >/dev/null
daemon=$vm_out/dest/usr/sbin/vorlix_gpio_management
vm_build build/armhf-vm-tests "vorlix_real_kernel_test vorlix_sim_probe vorlix_sim_probe_time64" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# One release's kernel and the image for it.
prepare_kernel() {
    vm_fetch_kernel armmp armhf
    vm_fetch_busybox armhf
    vm_kbuild_prepare armhf
    vm_source_prepare
    # Debian's ARM kernels have at24 but neither i2c-stub nor a GPIO chip
    # the checks could drive (the machine's own PL061 takes dynamic numbers
    # at the top of the range, so gpio-mockup's fixed 35 to 37 stay free).
    vm_build_module i2c-stub
    vm_build_module gpio-mockup-sim
    vm_image_start "$vm_busybox"
    vm_image_checks "$daemon" \
        build/armhf-vm-tests/tests/vm/vorlix_real_kernel_test build/armhf-vm-tests/sim/probe/vorlix_sim_probe
    # The probe's build with 64-bit time (time_t, file offsets) beside it.
    vm_image_program build/armhf-vm-tests/sim/probe/vorlix_sim_probe_time64 /usr/bin/vorlix_sim_probe_time64
    vm_image_drivers
    vm_image_pack
}

# Two boots of each kernel: without GPIO lines 35 and 37 (the daemon polls)
# and with gpio-mockup's lines 35 to 37. The "virt" machine's PCIe host
# fails to start without LPAE, which these kernels lack; nothing here needs
# it.
vm_kernels prepare_kernel "${VORLIX_ARMHF_VM_BOOTS:-none:native mockup:native}" ttyAMA0 "virt, Cortex-A15, tcg" \
    qemu-system-arm -M virt -cpu cortex-a15
vm_summary
