// SPDX-License-Identifier: MIT
// X-Powers AXP209 power-management chip: its interrupt banks and power key.
#pragma once

#include "chip.h"

namespace vorlix_sim
{

// All below expect the board lock to be held.
void axp209_reset();
// The chip loses power and comes back with its power-on registers (its
// statuses cleared).
void axp209_lose_power();
const ChipOps &axp209_ops();
int axp209_peek(int reg);
void axp209_poke(int reg, int value);
void axp209_power_key(bool long_press);
// IRQ output asserted (driven low).
bool axp209_irq_asserted();

} // namespace vorlix_sim
