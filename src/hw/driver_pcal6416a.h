// SPDX-License-Identifier: MIT
// NXP PCAL6416A 16-bit I/O expander at 0x20 on /dev/i2c-0: the buttons.
#pragma once

#include <cstdint>

// The pins whose changes raise no interrupt (bit n: pin n): 5, 8 and 9. Set-up
// writes this interrupt mask; the watch loop sees them at its next read.
inline constexpr uint16_t pcal6416a_masked_pins = 0x0320;

int pcal6416a_init();
// A set-up write failed and has not yet gone out again: the next interrupt
// word read sets the chip up again first (and fails when that fails).
bool pcal6416a_setup_pending();
int pcal6416a_read_mask_interrupts();
int pcal6416a_read_mask_active_GPIOs();
int pcal6416a_deinit();
