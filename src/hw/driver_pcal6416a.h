// SPDX-License-Identifier: MIT
// NXP PCAL6416A 16-bit I/O expander at 0x20 on /dev/i2c-0: the buttons.
#pragma once

int pcal6416a_init();
int pcal6416a_read_mask_interrupts();
int pcal6416a_read_mask_active_GPIOs();
int pcal6416a_deinit();
