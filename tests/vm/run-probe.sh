#!/bin/busybox sh
# shellcheck shell=dash
# Runs the simulated handheld's probe inside the virtual machine: its checks of
# kernel behaviour (i2c-dev and uinput; sysfs GPIO where GPIO lines exist)
# against the kernel's own drivers, where the simulator's models must behave
# alike. The chip model checks need the simulator and are not run here.
# Prints each probe check as a VM-TEST line; exits with the probe's status.
probe=/usr/bin/vorlix_sim_probe
[ -x "$probe" ] || { echo "VM-TEST FAIL probe: $probe missing from the image"; exit 1; }

sections=kernel
# The gpio checks use line 35 and a line that nobody exported, 36: both are
# gpio-mockup lines when the machine booted with them.
if [ -e /sys/class/gpio/gpiochip35 ]; then
    sections="kernel gpio"
fi
echo "VM-INFO probe sections: $sections"

# shellcheck disable=SC2086 # the sections are separate words
"$probe" --bus /dev/i2c-0 --uinput /dev/uinput --gpio 35 --free-gpio 36 $sections >/tmp/probe.out 2>&1
rc=$?
sed -e 's/^ok [0-9]* /VM-TEST ok probe /' \
    -e 's/^not ok [0-9]* /VM-TEST FAIL probe /' \
    -e '/^VM-TEST /!s/^/VM-INFO probe: /' /tmp/probe.out
exit $rc
