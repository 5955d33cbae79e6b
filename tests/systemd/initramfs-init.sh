#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# /init of the systemd suite's initramfs (scripts/test-systemd.sh): loads
# the drivers of the root disk, mounts it and hands over to its systemd.
echo
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Booted to learn whether the accelerator runs a kernel at all.
case " $(cat /proc/cmdline) " in
    *" vorlix.probe "*)
        echo "VM-PROBE up"
        poweroff -f ;;
esac

while read -r module params; do
    [ -n "$module" ] || continue
    # shellcheck disable=SC2086 # the parameters are separate words
    insmod "/lib/vm-modules/$module" $params || echo "VM-TEST FAIL load $module: insmod failed"
done </lib/vm-modules/modules.order

tries=50
while [ ! -b /dev/vda ] && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
done
mkdir -p /newroot
if ! mount -t ext4 -o rw /dev/vda /newroot; then
    echo "VM-TEST FAIL root disk: /dev/vda cannot be mounted"
    poweroff -f
fi
umount /sys /proc
mount --move /dev /newroot/dev
exec switch_root /newroot /sbin/init
