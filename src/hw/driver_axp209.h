// SPDX-License-Identifier: MIT
// X-Powers AXP209 power-management chip at 0x34 on /dev/i2c-0: the power key.
#pragma once

int axp209_init();
// An enable write failed and has not yet gone out again: the next bank-3 read
// sets the chip up again first (and fails when that fails).
bool axp209_setup_pending();
int axp209_read_interrupt_bank_3();
int axp209_deinit();
