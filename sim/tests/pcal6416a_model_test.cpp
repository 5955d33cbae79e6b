// SPDX-License-Identifier: MIT
// The PCAL6416A expander as a program sees it on the bus: its registers, the
// buttons on its pins and its INT output on GPIO 35.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

extern "C" {
#include <i2c/smbus.h>
}

#include "board_files.h"
#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

using namespace std::chrono_literals;
using vorlix_test::Fd;

namespace
{

class Pcal6416a : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();

    // The expander as the daemon prepares it: inputs, pull-ups, pins 5, 8
    // and 9 masked, no latch.
    int prepared_expander()
    {
        int fd = vorlix_sim_test::open_bus(vorlix_sim::expander_address);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(i2c_smbus_write_word_data(fd, 0x06, 0xffff), 0) << "configuration";
        EXPECT_EQ(i2c_smbus_write_word_data(fd, 0x44, 0x0000), 0) << "latch";
        EXPECT_EQ(i2c_smbus_write_word_data(fd, 0x46, 0xffff), 0) << "pull enable";
        EXPECT_EQ(i2c_smbus_write_word_data(fd, 0x48, 0xffff), 0) << "pull select";
        EXPECT_EQ(i2c_smbus_write_word_data(fd, 0x4a, 0x0320), 0) << "mask";
        return fd;
    }
};

TEST_F(Pcal6416a, PowerOnRegisters)
{
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::expander_address));
    struct Reg {
        int reg, word;
    };
    const Reg regs[] = {{0x00, 0xffff}, {0x02, 0xffff}, {0x04, 0x0000}, {0x06, 0xffff},
                        {0x40, 0xffff}, {0x42, 0xffff}, {0x44, 0x0000}, {0x46, 0x0000},
                        {0x48, 0xffff}, {0x4a, 0xffff}, {0x4c, 0x0000}};
    for (const Reg &r : regs)
        EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, r.reg), r.word) << "register " << r.reg;
    EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, 0x4f), 0) << "output port configuration";
}

TEST_F(Pcal6416a, AWordMovesARegisterPairLowByteFirst)
{
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::expander_address));
    EXPECT_EQ(i2c_smbus_write_byte_data(bus.fd, 0x00, 0x00), 0);
    EXPECT_EQ(sim.expander_register(0x00), 0xff) << "the input port is read-only";
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x4a, 0x0320), 0);
    EXPECT_EQ(sim.expander_register(0x4a), 0x20);
    EXPECT_EQ(sim.expander_register(0x4b), 0x03);
    // From the odd register of a pair, the word wraps to its even one.
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x05, 0xa55a), 0);
    EXPECT_EQ(sim.expander_register(0x05), 0x5a);
    EXPECT_EQ(sim.expander_register(0x04), 0xa5);
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x05), 0xa55a);
}

TEST_F(Pcal6416a, APressedButtonReadsLowAndRaisesIntOnGpio35UntilThePortIsRead)
{
    Fd bus(prepared_expander());
    Fd value(
        vorlix_sim_test::watch_line(vorlix_sim::expander_irq_gpio, std::string_view("both", 5)));
    ASSERT_GE(value.fd, 0);
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xffff) << "released buttons read high";

    // The press wakes a program already waiting on the line.
    std::thread presser([&] {
        std::this_thread::sleep_for(20ms);
        sim.press({0, 15});
    });
    EXPECT_TRUE(vorlix_sim_test::exceptional(value.fd, 2000));
    presser.join();
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n") << "INT low";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4c), 0x8001) << "status: pins 0 and 15";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0x7ffe) << "pins 0 and 15 low";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "1\n")
        << "reading the input port releases INT";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4c), 0) << "status cleared";

    sim.release({0, 15});
    EXPECT_TRUE(vorlix_sim_test::exceptional(value.fd, 1000)) << "the release interrupts too";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n");
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xffff);
}

TEST_F(Pcal6416a, MaskedPinsShowInTheInputPortWithoutAnInterrupt)
{
    Fd bus(prepared_expander());
    sim.press({5, 8, 9});
    EXPECT_FALSE(sim.expander_irq_asserted());
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4c), 0) << "no status";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xfcdf) << "pins 5, 8 and 9 low";
}

// A press undone before the program reads the port: without the input latch
// the change and its interrupt are gone; with it both stay until the read.
TEST_F(Pcal6416a, TheInputLatchHoldsAChangeUndoneBeforeTheRead)
{
    struct Case {
        int latch;
        bool irq_after_release;
        int status, input;
    };
    const Case cases[] = {{0x0000, false, 0x0000, 0xffff}, {0x0004, true, 0x0004, 0xfffb}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "latch " << c.latch);
        sim.reset();
        Fd bus(prepared_expander());
        ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x44, c.latch), 0);
        sim.press(2);
        EXPECT_TRUE(sim.expander_irq_asserted()) << "INT while pressed";
        sim.release(2);
        EXPECT_EQ(sim.expander_irq_asserted(), c.irq_after_release);
        EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4c), c.status);
        EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), c.input);
        EXPECT_FALSE(sim.expander_irq_asserted()) << "the read releases INT";
        EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xffff) << "and the latch";
    }
}

TEST_F(Pcal6416a, PolarityInversionAndPullDowns)
{
    Fd bus(prepared_expander());
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x4a, 0xffff), 0) << "mask all";
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x04, 0x0001), 0) << "invert pin 0";
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x48, 0xfffd), 0) << "pull-down on pin 1";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xfffc) << "pin 0 inverted, pin 1 low";
}

// A loss of power: the registers at their power-on values, the buttons as
// they are held; released pins without a pull read low, and the set-up
// written again brings them back high.
TEST_F(Pcal6416a, ALossOfPowerKeepsTheButtonsAndLeavesReleasedPinsFloatingLow)
{
    Fd bus(prepared_expander());
    sim.press(2);
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xfffb);

    sim.command("lose-power 0x20");
    EXPECT_EQ(sim.buttons(), 0x0004) << "the buttons stay held";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x46), 0x0000) << "pull enable at power-on";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4a), 0xffff) << "mask at power-on";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0x0000) << "every pin low";
    EXPECT_FALSE(sim.expander_irq_asserted()) << "every pin masked";

    EXPECT_EQ(i2c_smbus_write_word_data(bus.fd, 0x46, 0xffff), 0);
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xfffb) << "pulled up again, 2 held";
}

} // namespace
