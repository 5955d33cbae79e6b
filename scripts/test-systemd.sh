#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package on a booted Debian with systemd as init, of the release
# the package was built for, which is the one this machine runs (Debian 12 or
# 13): a minimal root of that release made with mmdebstrap (kept as a tarball
# in build/debian-roots/), the amd64 package installed into it with dpkg -i,
# Debian's x86_64 kernel (fetched as the real-kernel check fetches it) with
# its own modules, booted under QEMU from an ext4 disk. tests/systemd/checks.sh runs in the guest
# once the boot has reached multi-user.target and prints its verdicts on the
# serial console; see docs/real-kernel.md.
#   scripts/test-systemd.sh
# The package is the package suite's (build/package/) when it was built from
# this very tree on this release, else one built here the same way without
# its tests.
# Environment: VORLIX_VM_ACCEL (QEMU accelerator; default kvm where /dev/kvm
# works, else tcg), VORLIX_VM_TIMEOUT (seconds for the boot and its checks,
# default 300). Where its packages, Debian's mirror or the kernel cannot be
# had it says SKIPPED and exits with status 77.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
vm_suite=systemd
# shellcheck source=vm/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/vm/common.sh"
vm_out=$vm_root/build/systemd
repo=$vm_root
cd "$vm_root"
# shellcheck source=scripts/lib-debian-root.sh
. scripts/lib-debian-root.sh
# shellcheck source=scripts/lib-source-tree.sh
. scripts/lib-source-tree.sh

[ "$(id -u)" -eq 0 ] || vm_skip "it needs root (mmdebstrap --mode=root, chroot, dpkg in the image)"
scripts/install-deps.sh base package vm systemd ||
    vm_skip "the Debian packages of scripts/packages/package.txt, vm.txt and systemd.txt cannot be installed"
for tool in qemu-system-x86_64 mmdebstrap mke2fs depmod dpkg-buildpackage ip unshare; do
    command -v "$tool" >/dev/null || vm_skip "$tool is not available"
done
rm -rf "$vm_out"
mkdir -p "$vm_out"

vm_fetch_kernel amd64 amd64
vm_fetch_busybox amd64
release=$(debian_host_release)
[ -n "$release" ] || vm_skip "/etc/os-release names no Debian release"
debian_release=$release

# --- the package
version=$(dpkg-parsechangelog -S Version)
source_name=$(dpkg-parsechangelog -S Source)
deb=build/package/${source_name}_${version}_amd64.deb
if [ -f "$deb" ] && [ "$(cat build/package/source-tree.sha256 2>/dev/null)" = "$(source_tree_digest)" ] &&
    [ "$(cat build/package/release 2>/dev/null)" = "$release" ]; then
    vm_say "the package suite's $deb"
else
    vm_say "building the package without its tests (log: build/systemd/build-package.log)"
    source_tree_copy "$vm_out/package/$source_name-$version"
    (cd "$vm_out/package/$source_name-$version" &&
        DEB_BUILD_OPTIONS="nocheck parallel=$vm_jobs" dpkg-buildpackage -b -us -uc -Pnocheck) \
        >"$vm_out/build-package.log" 2>&1 || vm_fail "dpkg-buildpackage (log: build/systemd/build-package.log)"
    deb=$vm_out/package/${source_name}_${version}_amd64.deb
fi

# --- the guest's root
# Debian's minimal system with systemd as init and udev, the package's
# libraries, and the tools of the checks (i2cset, evtest, pgrep). A machine
# id, so that the boot is no first boot (systemd-firstboot would ask on the
# console); no getty: the serial console is the checks'.
vm_say "the guest's root: $release (mmdebstrap, log: build/debian-roots/systemd-guest-$release.log)"
# shellcheck disable=SC2016 # $1 is the root, in mmdebstrap's hooks
tarball=$(debian_root_tarball systemd-guest "" --variant=minbase \
    --include=systemd-sysv,udev,kmod,procps,i2c-tools,evtest,libi2c0 \
    --customize-hook='echo handheld >"$1/etc/hostname"' \
    --customize-hook='chroot "$1" systemd-machine-id-setup' \
    --customize-hook='chroot "$1" systemctl mask systemd-firstboot.service serial-getty@ttyS0.service getty@tty1.service') ||
    vm_skip "mmdebstrap could not make the $release guest's root from Debian's mirror (log: build/debian-roots/systemd-guest-$release.log)"
root=$vm_out/root
debian_root_unpack "$tarball" "$root"
guest_name=$(sed -n 's/^PRETTY_NAME=//p' "$root/etc/os-release" | tr -d '"')
# The kernel's modules of input, storage, virtio, the filesystems and their
# libraries (not the network's, sound's or graphics'), and of I2C only
# i2c-dev, i2c-stub and their helpers: the controller drivers stay out, so
# that the machine has no I2C bus of its own (QEMU's PIIX4 SMBus would be
# i2c-0) and i2c-stub's is i2c-0. Indexed for modprobe.
modules=$vm_kroot/lib/modules/$vm_kver
guest_modules=$root/lib/modules/$vm_kver
mkdir -p "$guest_modules/kernel/drivers/i2c"
cp "$modules"/modules.builtin* "$modules/modules.order" "$guest_modules/"
for dir in arch block crypto fs lib mm virt drivers/block drivers/char drivers/input drivers/virtio; do
    [ -d "$modules/kernel/$dir" ] && cp -r "$modules/kernel/$dir" "$guest_modules/kernel/$(dirname "$dir")/"
done
cp "$modules"/kernel/drivers/i2c/i2c-*.ko* "$guest_modules/kernel/drivers/i2c/"
depmod -b "$root" "$vm_kver"
# The package, installed as a user installs it; its .deb stays for the
# checks' upgrade.
cp "$deb" "$root/root/vorlix-gpio-management.deb"
debian_root_run "$root" dpkg -i /root/vorlix-gpio-management.deb >"$vm_out/dpkg-install.log" 2>&1 ||
    { cat "$vm_out/dpkg-install.log" >&2; vm_fail "dpkg -i of the package into the guest's root"; }
install -m 755 tests/systemd/checks.sh "$root/usr/local/sbin/vorlix-systemd-checks"
install -m 644 tests/systemd/vorlix-systemd-checks.service "$root/etc/systemd/system/"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s ../vorlix-systemd-checks.service "$root/etc/systemd/system/multi-user.target.wants/"
image=$vm_out/root.img
rm -f "$image"
mke2fs -q -t ext4 -L root -d "$root" "$image" "$(($(du -sm "$root" | cut -f1) + 256))M" ||
    vm_fail "mke2fs of the guest's disk"
rm -rf "$root"

# --- the initramfs: busybox, the drivers of the disk, its /init
vm_image_start "$vm_busybox"
install -m 755 tests/systemd/initramfs-init.sh "$vm_stage/init"
vm_image_module virtio_pci
vm_image_module virtio_blk
vm_image_module crc32c_generic
vm_image_module ext4
vm_image_pack

# --- the boot
# KVM where it works; software emulation boots it too, more slowly. A
# /dev/kvm can be there and still run no guest (a virtual machine without
# nested virtualisation): a first boot of the initramfs alone tells.
kvm_works() {
    [ -w /dev/kvm ] && timeout 20 qemu-system-x86_64 -machine pc,accel=kvm -cpu host -nographic -no-reboot \
        -m 256 -net none -kernel "$vm_kernel" -initrd "$vm_image" \
        -append "console=ttyS0 quiet panic=-1 rdinit=/init vorlix.probe" </dev/null 2>&1 | grep -q 'VM-PROBE up'
}
accel_cpu=()
if [ -n "${VORLIX_VM_ACCEL:-}" ]; then
    accel=$VORLIX_VM_ACCEL
elif kvm_works; then
    accel=kvm
    accel_cpu=(-cpu host)
else
    vm_say "KVM runs no guest here: software emulation"
    accel=tcg
fi
vm_boots none:native ttyS0 "$guest_name with systemd, $accel" \
    qemu-system-x86_64 -machine "pc,accel=$accel" "${accel_cpu[@]}" -drive "file=$image,format=raw,if=virtio"
du -sh "$vm_out" build/debian-roots/systemd-guest-"$release"-*.tar.zst | sed "s|$vm_root/||; s/^/test-systemd: disk: /"
rm -f "$image"
vm_summary
