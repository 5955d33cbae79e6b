// SPDX-License-Identifier: MIT
// NXP PCAL6416A 16-bit I/O expander with push buttons to ground on its pins.
#pragma once

#include <cstdint>

#include "chip.h"

namespace vorlix_sim
{

// All below expect the board lock to be held.
void pcal6416a_reset();
// The chip loses power and comes back: every register at its power-on value
// (no pulls, every pin masked), the buttons held as they are; from then on a
// released pin without a pull reads low, as a floating input may.
void pcal6416a_lose_power();
const ChipOps &pcal6416a_ops();
// Storage of a register without bus side effects (input port: what a read
// would return now).
int pcal6416a_peek(int reg);
// The chip has the register; it is one of those only the chip sets (the
// input port and the interrupt status).
bool pcal6416a_has_register(int reg);
bool pcal6416a_read_only(int reg);
void pcal6416a_poke(int reg, int value);
void pcal6416a_set_buttons(std::uint16_t pressed);
std::uint16_t pcal6416a_buttons();
// INT output asserted (driven low).
bool pcal6416a_irq_asserted();

} // namespace vorlix_sim
