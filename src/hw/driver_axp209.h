// SPDX-License-Identifier: MIT
// X-Powers AXP209 power-management chip at 0x34 on /dev/i2c-0: the power key.
#pragma once

int axp209_init();
int axp209_read_interrupt_bank_3();
int axp209_deinit();
