// SPDX-License-Identifier: MIT
#include "pcal6416a_model.h"

#include <array>

namespace vorlix_sim
{

namespace
{

enum : int {
    reg_input0 = 0x00,
    reg_output0 = 0x02,
    reg_polarity0 = 0x04,
    reg_config0 = 0x06,
    reg_drive0 = 0x40,
    reg_latch0 = 0x44,
    reg_pull_enable0 = 0x46,
    reg_pull_select0 = 0x48,
    reg_mask0 = 0x4a,
    reg_status0 = 0x4c,
    reg_output_config = 0x4f,
};

std::array<std::uint8_t, 256> regs;
std::uint16_t pressed = 0;
std::uint16_t reference = 0;     // input levels at the last read of each port
std::uint16_t latched = 0;       // values held by the input latch
std::uint16_t latch_pending = 0; // pins whose latched change was not read yet
int pointer = 0;
// Since a loss of power, an input without a pull reads low (a floating
// input may read either way); otherwise it reads high.
bool floating_low = false;

bool defined(int reg)
{
    return (reg >= 0x00 && reg <= 0x07) || (reg >= 0x40 && reg <= 0x4d) || reg == reg_output_config;
}

std::uint16_t pair(int low_reg)
{
    return static_cast<std::uint16_t>(regs[low_reg] | (regs[low_reg + 1] << 8));
}

// Levels at the pins as the input port would read them now.
std::uint16_t live_inputs()
{
    std::uint16_t inputs = pair(reg_config0); // 1: input
    std::uint16_t pull_on = pair(reg_pull_enable0);
    std::uint16_t pull_up = pair(reg_pull_select0);
    std::uint16_t outputs = pair(reg_output0);
    std::uint16_t level = 0;
    for (int pin = 0; pin < 16; ++pin) {
        std::uint16_t bit = static_cast<std::uint16_t>(1u << pin);
        int l;
        if (pressed & bit) {
            l = 0; // the button shorts the pin to ground
        } else if (!(inputs & bit)) {
            l = (outputs & bit) ? 1 : 0;
        } else if (pull_on & bit) {
            l = (pull_up & bit) ? 1 : 0;
        } else {
            l = floating_low ? 0 : 1; // a floating input without a pull
        }
        if (l)
            level |= bit;
    }
    return static_cast<std::uint16_t>(level ^ (pair(reg_polarity0) & inputs));
}

void track_latch()
{
    std::uint16_t cur = live_inputs();
    std::uint16_t inputs = pair(reg_config0);
    std::uint16_t fresh =
        static_cast<std::uint16_t>((cur ^ reference) & pair(reg_latch0) & inputs & ~latch_pending);
    latch_pending |= fresh;
    latched = static_cast<std::uint16_t>((latched & ~fresh) | (cur & fresh));
}

// Pins that hold the interrupt: a non-latched input that differs from its
// last read value, a latched one whose change was not read; unmasked only.
std::uint16_t status()
{
    std::uint16_t cur = live_inputs();
    std::uint16_t inputs = pair(reg_config0);
    std::uint16_t latch = pair(reg_latch0);
    std::uint16_t unmasked = static_cast<std::uint16_t>(~pair(reg_mask0) & inputs);
    std::uint16_t plain = static_cast<std::uint16_t>((cur ^ reference) & ~latch);
    return static_cast<std::uint16_t>((plain | latch_pending) & unmasked);
}

std::uint8_t port_byte(std::uint16_t word, int port)
{
    return static_cast<std::uint8_t>(word >> (8 * port));
}

int input_port_value(int port)
{
    std::uint16_t cur = live_inputs();
    std::uint16_t value =
        static_cast<std::uint16_t>((cur & ~latch_pending) | (latched & latch_pending));
    return port_byte(value, port);
}

int bus_read(int reg)
{
    reg &= 0xff;
    if (!defined(reg))
        return 0x00;
    if (reg == reg_input0 || reg == reg_input0 + 1) {
        int port = reg - reg_input0;
        int value = input_port_value(port);
        // Reading a port ends its interrupt: its pins' levels become the new reference.
        std::uint16_t port_mask = static_cast<std::uint16_t>(0xffu << (8 * port));
        std::uint16_t cur = live_inputs();
        reference = static_cast<std::uint16_t>((reference & ~port_mask) | (cur & port_mask));
        latch_pending &= static_cast<std::uint16_t>(~port_mask);
        return value;
    }
    if (reg == reg_status0 || reg == reg_status0 + 1)
        return port_byte(status(), reg - reg_status0);
    return regs[reg];
}

bool read_only(int reg)
{
    return reg == reg_input0 || reg == reg_input0 + 1 || reg == reg_status0 ||
           reg == reg_status0 + 1;
}

void bus_write(int reg, int value)
{
    reg &= 0xff;
    if (!defined(reg) || read_only(reg))
        return;
    regs[reg] = static_cast<std::uint8_t>(value);
    track_latch();
}

// Registers come in pairs: after one byte the pointer moves to the other of the pair.
int next_reg(int reg)
{
    return (reg ^ 1) & 0xff;
}

const ChipOps ops{bus_read, bus_write, next_reg, &pointer};

// Every register at its power-on value, the latch and the register pointer
// cleared; the buttons are left as they are.
void power_on_registers()
{
    regs.fill(0);
    regs[reg_output0] = regs[reg_output0 + 1] = 0xff;
    regs[reg_config0] = regs[reg_config0 + 1] = 0xff;
    for (int r = reg_drive0; r < reg_drive0 + 4; ++r)
        regs[r] = 0xff;
    regs[reg_pull_select0] = regs[reg_pull_select0 + 1] = 0xff;
    regs[reg_mask0] = regs[reg_mask0 + 1] = 0xff;
    latch_pending = 0;
    latched = 0;
    pointer = 0;
    reference = live_inputs();
}

} // namespace

void pcal6416a_reset()
{
    pressed = 0;
    floating_low = false;
    power_on_registers();
}

void pcal6416a_lose_power()
{
    floating_low = true;
    power_on_registers();
}

const ChipOps &pcal6416a_ops()
{
    return ops;
}

bool pcal6416a_has_register(int reg)
{
    return defined(reg);
}

bool pcal6416a_read_only(int reg)
{
    return read_only(reg);
}

int pcal6416a_peek(int reg)
{
    reg &= 0xff;
    if (!defined(reg))
        return 0;
    if (reg == reg_input0 || reg == reg_input0 + 1)
        return input_port_value(reg - reg_input0);
    if (reg == reg_status0 || reg == reg_status0 + 1)
        return port_byte(status(), reg - reg_status0);
    return regs[reg];
}

void pcal6416a_poke(int reg, int value)
{
    reg &= 0xff;
    if (!defined(reg))
        return;
    regs[reg] = static_cast<std::uint8_t>(value);
    track_latch();
}

void pcal6416a_set_buttons(std::uint16_t mask)
{
    pressed = mask;
    track_latch();
}

std::uint16_t pcal6416a_buttons()
{
    return pressed;
}

bool pcal6416a_irq_asserted()
{
    return status() != 0;
}

} // namespace vorlix_sim
