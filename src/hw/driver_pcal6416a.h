// SPDX-License-Identifier: MIT
// NXP PCAL6416A 16-bit I/O expander at 0x20 on /dev/i2c-0: the buttons.
#pragma once

#include <cstdint>

// The pins whose changes raise no interrupt (bit n: pin n): 5, 8 and 9. Set-up
// writes this interrupt mask; the watch loop sees them at its next read.
inline constexpr uint16_t pcal6416a_masked_pins = 0x0320;

int pcal6416a_init();
// A set-up write failed and has not yet gone out again, or the chip lost its
// set-up: the next interrupt word read sets the chip up again first (and
// fails when that fails). A set-up that fails is said once when it starts
// failing and once when it goes out.
bool pcal6416a_setup_pending();
int pcal6416a_read_mask_interrupts();
// Whether the chip still holds its set-up, from one read of its pull-up
// enable pair (power-on value 0x0000, set-up value 0xFFFF): 1 it does; 0 it
// lost it (a reset, a brown-out, power cut in a sleep), which is said in one
// line, and the next interrupt word read sets the chip up again first; the
// negative error of a failed read, which tells nothing of the set-up.
int pcal6416a_check_setup();
int pcal6416a_read_mask_active_GPIOs();
int pcal6416a_deinit();
