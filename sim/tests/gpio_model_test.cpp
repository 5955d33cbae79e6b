// SPDX-License-Identifier: MIT
// A sysfs GPIO input line driven by a chip's interrupt output: its edge
// setting chooses which of the line's changes wake a program waiting on
// its value file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

extern "C" {
#include <i2c/smbus.h>
}

#include "board_files.h"
#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

using vorlix_test::Fd;

namespace
{

TEST(GpioLine, TheEdgeSettingChoosesWhichChangesSignal)
{
    struct Case {
        std::string_view edge;
        bool falls, rises; // which changes signal
    };
    const Case cases[] = {{"none", false, false},
                          {"rising", false, true},
                          {"falling", true, false},
                          {std::string_view("both", 5), true, true}};
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edge);
        sim.reset();
        // GPIO 37 follows the power chip's IRQ output: a press pulls it low,
        // clearing the status lets it rise.
        Fd value(vorlix_sim_test::watch_line(vorlix_sim::axp209_irq_gpio, c.edge));
        ASSERT_GE(value.fd, 0);
        Fd bus(vorlix_sim_test::open_bus(vorlix_sim::axp209_address));
        EXPECT_FALSE(vorlix_sim_test::exceptional(value.fd, 0)) << "quiet after the first read";

        sim.power_key_short();
        EXPECT_EQ(vorlix_sim_test::exceptional(value.fd, c.falls ? 1000 : 0), c.falls) << "fall";
        EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n");

        ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, 0x4a, 0xff), 0);
        EXPECT_EQ(vorlix_sim_test::exceptional(value.fd, c.rises ? 1000 : 0), c.rises) << "rise";
        EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "1\n");
    }
}

// What a program waiting on a value file sees when its reads fail, as the
// kernel shows it: a failed read takes the pending notification like any
// read, but the file of a line unexported meanwhile fails with ENODEV and
// stays ready for good, until the line is exported and opened anew.
TEST(GpioLine, FailedReadsAndAnUnexportedLine)
{
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
    const int line = vorlix_sim::axp209_irq_gpio;
    const std::string value_path = vorlix_sim_test::gpio_file(line, "value");
    Fd value(vorlix_sim_test::watch_line(line, "falling"));
    ASSERT_GE(value.fd, 0);
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::axp209_address));

    sim.fail_reads(value_path, 1, EIO);
    sim.power_key_short();
    ASSERT_TRUE(vorlix_sim_test::exceptional(value.fd, 1000));
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "errno 5");
    EXPECT_FALSE(vorlix_sim_test::exceptional(value.fd, 0)) << "the failed read took the edge";
    ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, 0x4a, 0xff), 0);

    sim.unexport_gpio(line);
    EXPECT_FALSE(sim.gpio_exported(line));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(vorlix_sim_test::exceptional(value.fd, 0)) << "ready for good, read " << i;
        EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "errno 19");
    }
    EXPECT_EQ(vorlix_sim_test::write_file(value_path, "1"), -ENOENT) << "its files are gone";
    EXPECT_THROW(sim.unexport_gpio(line), vorlix_sim::Error) << "not exported: EINVAL";

    Fd again(vorlix_sim_test::watch_line(line, "falling"));
    ASSERT_GE(again.fd, 0);
    EXPECT_EQ(vorlix_sim_test::read_value(again.fd), "1\n");
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "errno 19") << "the old descriptor stays dead";
    sim.power_key_short();
    EXPECT_TRUE(vorlix_sim_test::exceptional(again.fd, 1000));
}

// A line with an edge may be driven: while it is an output its chip's
// changes neither show in its value nor signal; an input again, it follows
// the chip and its kept edge signals as before.
TEST(GpioLine, ALineWithAnEdgeDrivenAndGivenBack)
{
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
    const int line = vorlix_sim::axp209_irq_gpio;
    const std::string direction = vorlix_sim_test::gpio_file(line, "direction");
    Fd value(vorlix_sim_test::watch_line(line, "falling"));
    ASSERT_GE(value.fd, 0);
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::axp209_address));

    ASSERT_EQ(vorlix_sim_test::write_file(direction, "high"), 4);
    EXPECT_EQ(sim.gpio_direction(line), "out");
    EXPECT_EQ(sim.gpio_edge(line), "falling");
    sim.power_key_short(); // the chip pulls its IRQ output low
    EXPECT_FALSE(vorlix_sim_test::exceptional(value.fd, 100)) << "no edge on an output";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "1\n") << "the driven level";

    ASSERT_EQ(vorlix_sim_test::write_file(direction, "in"), 2);
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n") << "the chip's level";
    ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, 0x4a, 0xff), 0);
    EXPECT_FALSE(vorlix_sim_test::exceptional(value.fd, 100)) << "a rise, not watched";
    sim.power_key_short();
    EXPECT_TRUE(vorlix_sim_test::exceptional(value.fd, 1000)) << "the kept edge signals";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n");
}

// A missed edge: the line's value changes, nothing waiting on it wakes; the
// edges after the missed ones signal as ever.
TEST(GpioLine, AMissedEdgeChangesTheValueWithoutWakingAnyone)
{
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
    const int line = vorlix_sim::axp209_irq_gpio;
    Fd value(vorlix_sim_test::watch_line(line, "both"));
    ASSERT_GE(value.fd, 0);
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::axp209_address));

    sim.command("miss edges 37 2");
    sim.power_key_short();
    EXPECT_FALSE(vorlix_sim_test::exceptional(value.fd, 100)) << "the fall missed";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "0\n");
    ASSERT_EQ(i2c_smbus_write_byte_data(bus.fd, 0x4a, 0xff), 0);
    EXPECT_FALSE(vorlix_sim_test::exceptional(value.fd, 100)) << "the rise missed";
    EXPECT_EQ(vorlix_sim_test::read_value(value.fd), "1\n");

    sim.power_key_short();
    EXPECT_TRUE(vorlix_sim_test::exceptional(value.fd, 1000)) << "the third edge signals";
}

} // namespace
