// SPDX-License-Identifier: MIT
// Bus 0 as i2c-dev shows it: an address without a chip takes the bind but
// no transfer.
#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <i2c/smbus.h>
}

#include "board_files.h"
#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

using vorlix_test::Fd;

namespace
{

TEST(I2cBus, TransfersToAnAddressWithoutAChipFailWithEnxio)
{
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
    for (const int addr : {0x21, 0x35, 0x77}) {
        SCOPED_TRACE(addr);
        Fd bus(vorlix_sim_test::open_bus(addr));
        ASSERT_GE(bus.fd, 0) << "the bind succeeds";
        // libi2c hands the error number back negated.
        EXPECT_EQ(i2c_smbus_read_byte_data(bus.fd, 0x00), -ENXIO);
        EXPECT_EQ(i2c_smbus_write_byte_data(bus.fd, 0x00, 0), -ENXIO);
        EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), -ENXIO);
    }
}

} // namespace
