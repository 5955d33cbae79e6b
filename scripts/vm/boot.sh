# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # the variables of common.sh and of the caller
# The boots of a real-kernel check: the kernel and the image under QEMU, the
# checks' lines on the serial console ("VM-TEST ok <name>", "VM-TEST FAIL
# <name>: <why>", then "VM-TEST DONE ..."), each console kept in
# $vm_out/console-<GPIO lines>-<daemon build>.log, and the tally.
# Needs vm_fetch_kernel and vm_image_pack first; vm_kernels prepares and
# boots each release's kernel that way.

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

# vm_prepare_release <release> <folder> <prepare>: that release's packages,
# its output in the folder, the function prepare, and what it prepared in
# <folder>/kernel (the kernel's release, its image, the initramfs).
vm_prepare_release() {
    vm_use_release "$1"
    vm_out=$2
    "$3"
    printf '%s\n' "$vm_kver" "$vm_kernel" "$vm_image" >"$vm_out/kernel"
}

# vm_boot_release <folder> <vm_boots arguments...>: the boots of the kernel
# prepared in the folder; their tally in <folder>/tally.
vm_boot_release() {
    local kernel
    mapfile -t kernel <"$1/kernel"
    vm_kver=${kernel[0]} vm_kernel=${kernel[1]} vm_image=${kernel[2]} vm_out=$1
    shift
    vm_boots "$@"
    echo "$vm_passed $vm_failed" >"$vm_out/tally"
}

# vm_kernels <prepare> <boots> <console> <machine> <qemu command...>: for
# each release of vm_releases, in a folder of its own ($vm_out/<release>),
# runs the function prepare (it fetches that release's kernel and packs its
# image), then boots every kernel so prepared (vm_boots), the kernels side by
# side, and prints each one's boots and its summary line
# "<suite> (<kernel>): N passed, M failed". A release whose packages cannot
# be had is skipped (its reason printed) and the others still run.
vm_kernels() {
    local prepare=$1 top=$vm_out release status reason ready=() skipped=() pids=()
    shift
    for release in $vm_releases; do
        mkdir -p "$top/$release"
        # In the background so that a failing step still ends it (a
        # subshell in a condition would run on past it).
        vm_prepare_release "$release" "$top/$release" "$prepare" >"$top/$release/prepare.log" 2>&1 &
        status=0
        wait $! || status=$?
        cat "$top/$release/prepare.log"
        if [ "$status" = 0 ]; then
            ready+=("$release")
            continue
        fi
        [ "$status" = 77 ] || vm_fail "the kernel of $release could not be prepared"
        reason=$(sed -n 's/^SKIPPED: [^:]*: //p' "$top/$release/prepare.log" | tail -n 1)
        skipped+=("$release: $reason")
    done
    [ ${#ready[@]} -gt 0 ] || vm_skip "${skipped[*]}"
    for release in "${ready[@]}"; do
        rm -f "$top/$release/tally"
        vm_boot_release "$top/$release" "$@" >"$top/$release/boots.log" 2>&1 &
        pids+=($!)
    done
    vm_say "booting ${ready[*]} side by side"
    local i passed failed kver
    for i in "${!ready[@]}"; do
        release=${ready[$i]}
        wait "${pids[$i]}" || true
        cat "$top/$release/boots.log"
        read -r kver <"$top/$release/kernel"
        passed=0 failed=1
        [ -f "$top/$release/tally" ] && read -r passed failed <"$top/$release/tally"
        echo "$vm_suite ($kver): $passed passed, $failed failed"
        vm_passed=$((vm_passed + passed))
        vm_failed=$((vm_failed + failed))
    done
    vm_skipped=("${skipped[@]}")
}

# vm_summary: the check's one summary line over all its kernels; fails when
# anything failed or nothing passed, and skips (after the line) when a
# release's kernel could not be had.
vm_skipped=()
vm_summary() {
    echo "$vm_suite: $vm_passed passed, $vm_failed failed"
    [ "$vm_failed" = 0 ] && [ "$vm_passed" -gt 0 ] || return 1
    [ ${#vm_skipped[@]} = 0 ] || vm_skip "${vm_skipped[*]}"
}
