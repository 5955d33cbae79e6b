// SPDX-License-Identifier: MIT
// The power-chip driver on the simulated board: what only it does (the
// power key's enable bits, the read-then-clear of status 3); what it shares
// with the expander's driver is in chip_drivers_test.cpp. The driver keeps
// its descriptor in module state and is set up once per run, so each case
// runs in a child process of its own.
#include "hw/driver_axp209.h"

#include "hw_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using vorlix_sim::I2cDirection;
using vorlix_sim::Sim;
using vorlix_test::OutputCapture;
using vorlix_test::run_in_child;
using vorlix_test::trace_text;
using vorlix_test::Transfer;
using vorlix_test::transfers;

namespace
{

constexpr int address = vorlix_sim::axp209_address;
constexpr int irq_status_3 = 0x4A;

const std::vector<Transfer> read_and_clear = {
    {"read_byte_data", irq_status_3, -1},
    {"write_byte_data", irq_status_3, 0xFF},
};

void init_ok(Sim &sim)
{
    ASSERT_EQ(axp209_init(), 1);
    sim.clear_trace();
}

} // namespace

TEST(Axp209Init, EnablesOnlyThePowerKeyInterrupts)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        ASSERT_EQ(axp209_init(), 1);
        EXPECT_EQ(sim.axp209_register(0x42), 0x03);
        for (int reg : {0x40, 0x41, 0x43, 0x44})
            EXPECT_EQ(sim.axp209_register(reg), 0x00) << reg;
        EXPECT_EQ(axp209_deinit(), 1);
    });
}

TEST(Axp209Read, HandsTheWholeStatusByteOverAndClearsIt)
{
    for (int status : {0x02, 0x01, 0x03, 0x42, 0x00, 0xFF}) {
        SCOPED_TRACE(status);
        run_in_child([status] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            sim.set_axp209_register(irq_status_3, status);
            OutputCapture out(1);
            EXPECT_EQ(axp209_read_interrupt_bank_3(), status);
            EXPECT_EQ(out.finish(), "");
            // 0xFF is written right after the read, also for a status of 0.
            EXPECT_EQ(transfers(sim.trace()), read_and_clear) << trace_text(sim.trace());
            EXPECT_EQ(sim.axp209_register(irq_status_3), 0);
        });
    }
}

TEST(Axp209Read, PowerKeyPressesReachTheDriverAndReleaseTheLine)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        init_ok(sim);
        sim.power_key_short();
        EXPECT_TRUE(sim.axp209_irq_asserted());
        EXPECT_EQ(axp209_read_interrupt_bank_3(), 2);
        EXPECT_FALSE(sim.axp209_irq_asserted());

        sim.power_key_long();
        EXPECT_EQ(axp209_read_interrupt_bank_3(), 1);
        EXPECT_EQ(axp209_read_interrupt_bank_3(), 0); // cleared by the read before
    });
}

TEST(Axp209Read, FailedStatusReadClearsNothing)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        init_ok(sim);
        sim.set_axp209_register(irq_status_3, 0x02);
        sim.fail_i2c(address, 1, EIO, I2cDirection::read);
        OutputCapture out(1);
        EXPECT_EQ(axp209_read_interrupt_bank_3(), -EIO);
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(transfers(sim.trace()), std::vector<Transfer>{read_and_clear.front()})
            << trace_text(sim.trace());
        EXPECT_EQ(sim.axp209_register(irq_status_3), 0x02);
        // The next pass finds the press still pending.
        EXPECT_EQ(axp209_read_interrupt_bank_3(), 0x02);
    });
}

TEST(Axp209Read, FailedClearingWriteWithholdsTheStatus)
{
    for (int err : {EIO, ENXIO}) {
        SCOPED_TRACE(err);
        run_in_child([err] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            sim.set_axp209_register(irq_status_3, 0x01);
            sim.fail_i2c(address, 1, err, I2cDirection::write);
            OutputCapture out(1);
            EXPECT_EQ(axp209_read_interrupt_bank_3(), -err);
            EXPECT_EQ(out.finish(), "");
            EXPECT_EQ(transfers(sim.trace()), read_and_clear) << trace_text(sim.trace());
            EXPECT_EQ(sim.axp209_register(irq_status_3), 0x01);
        });
    }
}
