// SPDX-License-Identifier: MIT
// The AXP209 power chip as a program sees it on the bus: the power key's
// presses in IRQ status 3, cleared by writing ones, and its IRQ output on
// GPIO 37.
#include <gtest/gtest.h>

extern "C" {
#include <i2c/smbus.h>
}

#include "board_files.h"
#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

using vorlix_test::Fd;

namespace
{

constexpr int irq_enable3 = 0x42;
constexpr int irq_status3 = 0x4a;

class Axp209 : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
};

TEST_F(Axp209, PowerKeyPressesSetStatus3AndPullTheIrqLowUntilCleared)
{
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::axp209_address));
    // Only the power key's interrupts, as the daemon sets them up.
    for (int r = 0x40; r <= 0x44; ++r)
        ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, r, r == irq_enable3 ? 0x03 : 0x00), 0);
    Fd value(vorlix_sim_test::watch_line(vorlix_sim::axp209_irq_gpio, "falling"));
    ASSERT_GE(value.fd, 0);

    sim.power_key_short();
    EXPECT_TRUE(vorlix_sim_test::exceptional(value.fd, 1000));
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n") << "IRQ low on GPIO 37";
    EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, irq_status3), 0x02) << "short press: bit 1";
    sim.power_key_long();
    EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, irq_status3), 0x03) << "long press: bit 0";
    ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, irq_status3, 0x01), 0);
    EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, irq_status3), 0x02) << "a 1 clears only its bit";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n") << "still low while a bit is set";
    ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, irq_status3, 0xff), 0);
    EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, irq_status3), 0) << "0xff clears all";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "1\n") << "IRQ released";
}

// Each press sets its bit only when IRQ enable 3 enables it.
TEST_F(Axp209, ADisabledPressSetsNoStatusAndNoInterrupt)
{
    struct Case {
        int enable;
        int after_short, after_long; // IRQ status 3 after each press
    };
    const Case cases[] = {
        {0x00, 0x00, 0x00}, {0x01, 0x00, 0x01}, {0x02, 0x02, 0x00}, {0x03, 0x02, 0x01}};
    for (const Case &c : cases) {
        for (const bool long_press : {false, true}) {
            SCOPED_TRACE(testing::Message() << "enable " << c.enable << " long " << long_press);
            sim.reset();
            Fd bus(vorlix_sim_test::open_bus(vorlix_sim::axp209_address));
            ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, irq_enable3, c.enable), 0);
            if (long_press) {
                sim.power_key_long();
            } else {
                sim.power_key_short();
            }
            const int want = long_press ? c.after_long : c.after_short;
            EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, irq_status3), want);
            EXPECT_EQ(sim.axp209_irq_asserted(), want != 0);
        }
    }
}

} // namespace
