#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# /init of the real-kernel check's initramfs (built by scripts/test-vm.sh).
# Loads the kernel's own drivers, runs the checks and prints the verdict on
# the serial console, then powers the machine off.
# A line of its own: the firmware's screen codes end without one.
echo
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug
mount -t tmpfs tmpfs /tmp
# The daemon's lock lives under /run, as on any system.
mkdir -p /run
mount -t tmpfs tmpfs /run
mkdir -p /dev/input
# The boot time: the kernel's uptime when it handed over to /init.
uptime_s() { cut -d' ' -f1 /proc/uptime; }
echo "VM-INFO /init started at $(uptime_s) s"

results=/tmp/results
: >"$results"
note() { echo "$1" | tee -a "$results"; }

# modules.order: one "file [parameters]" per line, dependencies first.
while read -r module params; do
    [ -n "$module" ] || continue
    # shellcheck disable=SC2086 # the parameters are separate words
    if ! insmod "/lib/vm-modules/$module" $params; then
        note "VM-TEST FAIL load $module: insmod failed"
    fi
done </lib/vm-modules/modules.order

# Booted with vorlix.gpio=mockup: GPIO lines 35, 36 and 37 from gpio-mockup,
# driven through its debugfs files.
case " $(cat /proc/cmdline) " in
    *" vorlix.gpio=mockup "*)
        insmod /lib/vm-modules/gpio-mockup-sim.ko gpio_mockup_ranges=35,38 ||
            note "VM-TEST FAIL load gpio-mockup-sim.ko: insmod failed"
        echo "VM-INFO GPIO lines from gpio-mockup" ;;
    *)
        echo "VM-INFO no GPIO lines" ;;
esac

uname -r | sed 's/^/VM-INFO kernel /'
for chip in /sys/class/gpio/gpiochip*; do
    [ -e "$chip/base" ] || continue
    echo "VM-INFO GPIO chip $(cat "$chip/label"): lines $(cat "$chip/base") to $(($(cat "$chip/base") + $(cat "$chip/ngpio") - 1))"
done

# A check program that dies counts as a failure even when it printed none.
# A program that hangs is stopped, so that the verdict still comes.
run_checks() { # <name> <seconds> <program> [arguments...]
    name=$1 seconds=$2
    shift 2
    before=$(grep -c '^VM-TEST FAIL ' "$results")
    { timeout "$seconds" "$@"; echo "VM-EXIT $?"; } 2>&1 | tee -a "$results"
    rc=$(sed -n 's/^VM-EXIT //p' "$results" | tail -n 1)
    after=$(grep -c '^VM-TEST FAIL ' "$results")
    if [ "$rc" != 0 ] && [ "$after" = "$before" ]; then
        note "VM-TEST FAIL $name: exit status $rc"
    fi
}

# Booted with vorlix.daemon=i686: the 32-bit build of the daemon, whose
# records the kernel's compat layer takes; the probe runs in the other boots.
case " $(cat /proc/cmdline) " in
    *" vorlix.daemon=i686 "*) daemon=/usr/sbin/vorlix_gpio_management-i686 ;;
    *) daemon=/usr/sbin/vorlix_gpio_management ;;
esac
run_checks daemon 240 /usr/bin/real_kernel_test "$daemon"
# The simulated handheld's probe, where the image has one: its kernel
# behaviour checks against the real drivers.
if [ "$daemon" = /usr/sbin/vorlix_gpio_management ] && [ -x /usr/bin/run-probe.sh ]; then
    run_checks probe 100 /usr/bin/run-probe.sh
fi
# Last, the machine without chips: without i2c-stub there is no I2C adapter.
if rmmod i2c_stub; then
    run_checks "without chips" 60 /usr/bin/real_kernel_test --without-chips "$daemon"
else
    note "VM-TEST FAIL unload i2c-stub: rmmod failed"
fi

echo "VM-INFO checks ended at $(uptime_s) s"
passed=$(grep -c '^VM-TEST ok ' "$results")
failed=$(grep -c '^VM-TEST FAIL ' "$results")
echo "VM-TEST DONE $passed passed, $failed failed"
sync
poweroff -f
