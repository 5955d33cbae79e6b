// SPDX-License-Identifier: MIT
#include "axp209_model.h"

#include <array>
#include <cstdint>

namespace vorlix_sim
{

namespace
{

constexpr int reg_irq_enable1 = 0x40;
constexpr int reg_irq_status1 = 0x48;
constexpr int banks = 5;
constexpr int reg_irq_enable3 = 0x42;
constexpr int reg_irq_status3 = 0x4a;
constexpr std::uint8_t pek_long = 0x01;
constexpr std::uint8_t pek_short = 0x02;

std::array<std::uint8_t, 256> regs;
int pointer = 0;

bool is_status(int reg)
{
    return reg >= reg_irq_status1 && reg < reg_irq_status1 + banks;
}

int bus_read(int reg)
{
    return regs[reg & 0xff];
}

void bus_write(int reg, int value)
{
    reg &= 0xff;
    if (is_status(reg)) {
        regs[reg] = static_cast<std::uint8_t>(regs[reg] & ~value); // write 1 to clear
    } else {
        regs[reg] = static_cast<std::uint8_t>(value);
    }
}

int next_reg(int reg)
{
    return (reg + 1) & 0xff;
}

const ChipOps ops{bus_read, bus_write, next_reg, &pointer};

} // namespace

void axp209_reset()
{
    regs.fill(0);
    // Power-on values of IRQ enable 1 to 5 (the power key's short and long
    // press enabled among others).
    constexpr std::array<std::uint8_t, banks> enable_defaults{0xd8, 0xff, 0x3b, 0xc1, 0x00};
    for (int i = 0; i < banks; ++i)
        regs[reg_irq_enable1 + i] = enable_defaults[i];
    pointer = 0;
}

void axp209_lose_power()
{
    axp209_reset();
}

const ChipOps &axp209_ops()
{
    return ops;
}
int axp209_peek(int reg)
{
    return regs[reg & 0xff];
}
void axp209_poke(int reg, int value)
{
    regs[reg & 0xff] = static_cast<std::uint8_t>(value);
}

void axp209_power_key(bool long_press)
{
    std::uint8_t bit = long_press ? pek_long : pek_short;
    if (regs[reg_irq_enable3] & bit)
        regs[reg_irq_status3] |= bit;
}

bool axp209_irq_asserted()
{
    for (int i = 0; i < banks; ++i)
        if (regs[reg_irq_status1 + i] & regs[reg_irq_enable1 + i])
            return true;
    return false;
}

} // namespace vorlix_sim
