// SPDX-License-Identifier: MIT
// A sysfs GPIO input line driven by a chip's interrupt output: its edge
// setting chooses which of the line's changes wake a program waiting on
// its value file.
#include <gtest/gtest.h>

#include <string_view>

extern "C" {
#include <i2c/smbus.h>
}

#include "board_files.h"
#include "fd.h"
#include "vorlix_sim/client.h"

using vorlix_sim_test::Fd;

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

} // namespace
