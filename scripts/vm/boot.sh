# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# The boots of a real-kernel check: the kernel and the image under QEMU, the
# checks' lines on the serial console ("VM-TEST ok <name>", "VM-TEST FAIL
# <name>: <why>", then "VM-TEST DONE ..."), each console kept in
# $vm_out/console-<GPIO lines>-<daemon build>.log, and the tally.
# Needs vm_fetch_kernel and vm_image_pack first.

vm_passed=0
vm_failed=0

# vm_boots <boots> <console> <machine> <qemu command...>: one boot per
# "<GPIO lines>:<daemon build>" word of boots. GPIO lines: none (as Debian's
# kernel is) or mockup (gpio-mockup's lines 35 to 37); daemon build: native
# (the image's daemon) or i686 (the 32-bit x86 build). console is the
# kernel's name of the serial port, machine a description for the messages.
vm_boots() {
    local boots=$1 console=$2 machine=$3 boot gpio build log status start passed failed
    shift 3
    for boot in $boots; do
        gpio=${boot%%:*} build=${boot##*:}
        log=$vm_out/console-$gpio-$build.log
        echo "=== test-$vm_suite: boot with GPIO lines $gpio, $build daemon ($machine); console in ${log#"$vm_root"/}"
        start=$SECONDS
        status=0
        timeout "${VORLIX_VM_TIMEOUT:-300}" "$@" -nographic -no-reboot -m 512 -net none \
            -kernel "$vm_kernel" -initrd "$vm_image" \
            -append "console=$console quiet loglevel=3 panic=-1 rdinit=/init vorlix.gpio=$gpio vorlix.daemon=$build" \
            </dev/null 2>&1 | tr -d '\r' | tee "$log" || status=$?
        [ "$status" = 124 ] && vm_say "the virtual machine did not finish in time" >&2
        passed=$(grep -c '^VM-TEST ok ' "$log" || true)
        failed=$(grep -c '^VM-TEST FAIL ' "$log" || true)
        if ! grep -q '^VM-TEST DONE ' "$log"; then
            vm_say "no verdict on the console ($passed passed, $failed failed before it stopped)" >&2
            failed=$((failed + 1))
        fi
        vm_say "boot $gpio:$build took $((SECONDS - start)) s"
        vm_passed=$((vm_passed + passed))
        vm_failed=$((vm_failed + failed))
    done
}

# vm_summary: the check's one summary line; fails when anything failed or
# nothing passed.
vm_summary() {
    echo "$vm_suite: $vm_passed passed, $vm_failed failed"
    [ "$vm_failed" = 0 ] && [ "$vm_passed" -gt 0 ]
}
