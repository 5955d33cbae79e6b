// SPDX-License-Identifier: MIT
// How the models are wired on the board: the chips' interrupt outputs drive
// GPIO 35 and 37, and a reset returns every part to power-on state.
#pragma once

namespace vorlix_sim
{

// Both expect the board lock to be held.
// Power-on state of every model, with an empty trace and no faults.
void board_reset();
// Drives GPIO 35 and 37 from the chips' interrupt outputs; call it after
// anything that may have moved them.
void board_update_irq_lines();

} // namespace vorlix_sim
