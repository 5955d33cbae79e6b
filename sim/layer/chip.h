// SPDX-License-Identifier: MIT
// A register chip on the simulated I2C bus, as the bus sees it.
#pragma once

namespace vorlix_sim
{

struct ChipOps {
    int (*read)(int reg);              // a bus read of one register (with its side effects)
    void (*write)(int reg, int value); // a bus write of one register
    int (*next)(int reg);              // where the register pointer goes after one byte
    int *pointer;                      // the chip's register pointer
};

} // namespace vorlix_sim
