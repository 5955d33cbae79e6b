#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# Runs the simulated handheld's probe inside the virtual machine: its checks of
# kernel behaviour (i2c-dev and uinput; sysfs GPIO where GPIO lines exist)
# against the kernel's own drivers, where the simulator's models must behave
# alike. On a 32-bit system the probe's build with 64-bit time runs too (the
# C library's 64-bit-time entry points).
# Prints each probe check as a VM-TEST line; exits non-zero when one failed.
probe=/usr/bin/vorlix_sim_probe
[ -x "$probe" ] || { echo "VM-TEST FAIL probe: $probe missing from the image"; exit 1; }

sections=kernel
# The gpio checks use line 35 and a line that nobody exported, 36, which the
# checks of direction and edge export and give back: both are gpio-mockup
# lines when the machine booted with them.
if [ -e /sys/class/gpio/gpiochip35 ]; then
    sections="kernel gpio"
fi
echo "VM-INFO probe sections: $sections"

status=0
for program in "$probe" "${probe}_time64"; do
    [ -x "$program" ] || continue
    # Its checks are named "probe ..." or "probe_time64 ...".
    label=${program##*/vorlix_sim_}
    # shellcheck disable=SC2086 # the sections are separate words
    "$program" --bus /dev/i2c-0 --uinput /dev/uinput --gpio 35 --free-gpio 36 $sections >/tmp/probe.out 2>&1 ||
        status=1
    sed -e "s/^ok [0-9]* /VM-TEST ok $label /" \
        -e "s/^not ok [0-9]* /VM-TEST FAIL $label /" \
        -e "/^VM-TEST /!s/^/VM-INFO $label: /" /tmp/probe.out
done
exit $status
