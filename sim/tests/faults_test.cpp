// SPDX-License-Identifier: MIT
// The board's faults: which calls each hits (the first ones, or only after
// some that it spares), what the hit call does, and that clear_faults ends
// them all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <i2c/smbus.h>
}

#include <vorlix_test/support.h>
#include "input_record.h"
#include "vorlix_sim/client.h"

using vorlix_sim::I2cDirection;
using vorlix_sim::Sim;
using vorlix_sim_test::record;
using vorlix_test::Fd;

namespace
{

class Faults : public ::testing::Test
{
  protected:
    Sim sim = Sim::in_process();

    int bus(int addr)
    {
        int fd = open("/dev/i2c-0", O_RDWR);
        EXPECT_EQ(ioctl(fd, I2C_SLAVE, addr), 0);
        return fd;
    }

    // A created device that takes key records.
    int keyboard()
    {
        int fd = open("/dev/uinput", O_WRONLY);
        EXPECT_EQ(ioctl(fd, UI_SET_EVBIT, EV_KEY), 0);
        EXPECT_EQ(ioctl(fd, UI_SET_KEYBIT, KEY_Q), 0);
        uinput_setup s{};
        std::strcpy(s.name, "faults");
        EXPECT_EQ(ioctl(fd, UI_DEV_SETUP, &s), 0);
        EXPECT_EQ(ioctl(fd, UI_DEV_CREATE), 0);
        return fd;
    }
};

// The outcome of each of a run of calls: 0 when it went through, else its errno.
template <typename Call> std::vector<int> outcomes(int n, Call call)
{
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        out.push_back(call() < 0 ? errno : 0);
    return out;
}

TEST_F(Faults, AnI2cFaultHitsTheTransfersOfItsAddressAndDirectionAfterThoseItSpares)
{
    struct Case {
        int count, after;
        I2cDirection dir;
        std::vector<int> reads; // the outcome of five reads
    };
    const std::vector<Case> cases = {
        {2, 0, I2cDirection::read, {EIO, EIO, 0, 0, 0}},
        {2, 1, I2cDirection::read, {0, EIO, EIO, 0, 0}},
        {1, 3, I2cDirection::any, {0, 0, 0, EIO, 0}},
        {-1, 2, I2cDirection::read, {0, 0, EIO, EIO, EIO}},
        {3, 0, I2cDirection::write, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " after " << c.after);
        sim.clear_faults();
        Fd expander(bus(vorlix_sim::expander_address)), power(bus(vorlix_sim::axp209_address));
        sim.fail_i2c(vorlix_sim::expander_address, c.count, EIO, c.dir, c.after);
        EXPECT_EQ(i2c_smbus_read_byte_data(power.fd, 0x40), 0xd8) << "another address";
        EXPECT_EQ(outcomes(5, [&] { return i2c_smbus_read_byte_data(expander.fd, 0x02); }),
                  c.reads);
    }
    // Writes are spared by a read fault, and counted only by faults that hit them.
    sim.clear_faults();
    Fd expander(bus(vorlix_sim::expander_address));
    sim.fail_i2c(vorlix_sim::expander_address, 1, ENXIO, I2cDirection::write, 1);
    EXPECT_EQ(i2c_smbus_read_byte_data(expander.fd, 0x02), 0xff);
    EXPECT_EQ(outcomes(3, [&] { return i2c_smbus_write_byte_data(expander.fd, 0x02, 0); }),
              (std::vector<int>{0, ENXIO, 0}));
}

TEST_F(Faults, ABusyAddressRefusesOnlyItsPlainBind)
{
    Fd fd(open("/dev/i2c-0", O_RDWR));
    sim.set_i2c_busy(vorlix_sim::axp209_address);
    EXPECT_EQ(ioctl(fd.fd, I2C_SLAVE, vorlix_sim::axp209_address), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(ioctl(fd.fd, I2C_SLAVE_FORCE, vorlix_sim::axp209_address), 0);
    EXPECT_EQ(ioctl(fd.fd, I2C_SLAVE, vorlix_sim::expander_address), 0);
    sim.set_i2c_busy(vorlix_sim::axp209_address, false);
    EXPECT_EQ(ioctl(fd.fd, I2C_SLAVE, vorlix_sim::axp209_address), 0);
}

TEST_F(Faults, RemovedFilesAndLinesAreMissing)
{
    sim.remove_path("/dev/uinput");
    EXPECT_EQ(open("/dev/uinput", O_WRONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    Fd other(open("/dev/input/uinput", O_WRONLY));
    EXPECT_GE(other.fd, 0) << "only the path removed";
    sim.remove_gpio_line(40);
    Fd exp(open("/sys/class/gpio/export", O_WRONLY));
    EXPECT_EQ(write(exp.fd, "40", 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(write(exp.fd, "41", 2), 2);
    sim.clear_faults();
    Fd back(open("/dev/uinput", O_WRONLY));
    EXPECT_GE(back.fd, 0) << "clear_faults brings the file back";
}

TEST_F(Faults, UinputRequestsFailByPlaceOrByNumber)
{
    Fd u(open("/dev/uinput", O_WRONLY));
    sim.fail_uinput_request(2, EPERM);
    EXPECT_EQ(outcomes(3, [&] { return ioctl(u.fd, UI_SET_EVBIT, EV_KEY); }),
              (std::vector<int>{0, EPERM, 0}));
    sim.fail_uinput_request_code(UI_SET_KEYBIT, ENOMEM, 2);
    EXPECT_EQ(ioctl(u.fd, UI_SET_EVBIT, EV_REL), 0) << "another request";
    EXPECT_EQ(outcomes(3, [&] { return ioctl(u.fd, UI_SET_KEYBIT, KEY_Q); }),
              (std::vector<int>{ENOMEM, ENOMEM, 0}));
    // A refused create leaves the device in the making: the next one creates it.
    uinput_setup s{};
    std::strcpy(s.name, "faults");
    ASSERT_EQ(ioctl(u.fd, UI_DEV_SETUP, &s), 0);
    sim.fail_uinput_request_code(UI_DEV_CREATE, ENOMEM, 1);
    EXPECT_EQ(outcomes(2, [&] { return ioctl(u.fd, UI_DEV_CREATE); }),
              (std::vector<int>{ENOMEM, 0}));
    EXPECT_TRUE(sim.uinput_device().created);
}

TEST_F(Faults, UinputWritesFailOrAreShortAfterThoseTheySpare)
{
    Fd u(keyboard());
    const input_event key = record(EV_KEY, KEY_Q, 1);
    const long size = sizeof key;
    auto writes = [&](int n) {
        std::vector<long> out;
        for (int i = 0; i < n; ++i) {
            long r = write(u.fd, &key, sizeof key);
            out.push_back(r < 0 ? -errno : r);
        }
        return out;
    };
    sim.fail_uinput_writes(2, EIO, 1);
    EXPECT_EQ(writes(4), (std::vector<long>{size, -EIO, -EIO, size}));
    sim.short_uinput_writes(1, 1);
    EXPECT_EQ(writes(3), (std::vector<long>{size, size / 2, size})) << "half by default";
    sim.short_uinput_writes(2, 0, 1);
    EXPECT_EQ(writes(3), (std::vector<long>{1, 1, size}));
    sim.short_uinput_writes(1, 0, 0);
    EXPECT_EQ(writes(1), std::vector<long>{0});
    // A short write delivers nothing of its record.
    sim.clear_events();
    sim.short_uinput_writes(1);
    const input_event release[] = {record(EV_KEY, KEY_Q, 0), record(EV_SYN, SYN_REPORT, 0)};
    EXPECT_EQ(write(u.fd, release, sizeof release), static_cast<long>(sizeof release / 2));
    EXPECT_TRUE(sim.events().empty());
    sim.fail_uinput_writes(-1, ENOSPC);
    EXPECT_EQ(writes(3), (std::vector<long>{-ENOSPC, -ENOSPC, -ENOSPC})) << "until cleared";
    sim.clear_faults();
    EXPECT_EQ(writes(1), std::vector<long>{size});
}

TEST_F(Faults, ReadsOfAFileFailOrDeliverOtherBytes)
{
    Fd exp(open("/sys/class/gpio/export", O_WRONLY));
    ASSERT_EQ(write(exp.fd, "40", 2), 2);
    const std::string value = "/sys/class/gpio/gpio40/value";
    Fd v(open(value.c_str(), O_RDONLY));
    char buf[8];
    auto reads = [&](int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            lseek(v.fd, 0, SEEK_SET);
            long r = read(v.fd, buf, sizeof buf);
            out.push_back(r < 0 ? std::string("errno ") + std::to_string(errno)
                                : std::string(buf, static_cast<std::size_t>(r)));
        }
        return out;
    };
    sim.fail_reads(value, 2, ENODEV, 1);
    EXPECT_EQ(reads(4), (std::vector<std::string>{"0\n", "errno 19", "errno 19", "0\n"}));
    sim.replace_next_read(value, std::string("x\0y", 3));
    EXPECT_EQ(reads(2), (std::vector<std::string>{std::string("x\0y", 3), "0\n"}));
    sim.replace_next_read(value, "more than eight bytes");
    EXPECT_EQ(reads(1), std::vector<std::string>{"more tha"}) << "as many as fit";
    sim.replace_next_read(value, "");
    EXPECT_EQ(reads(1), std::vector<std::string>{""});
    auto trace = sim.trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 1].data, "") << "the trace shows what the read delivered";
    EXPECT_EQ(trace[trace.size() - 3].data, "more tha");
    sim.fail_reads(value, -1, EIO);
    sim.clear_faults();
    EXPECT_EQ(reads(1), std::vector<std::string>{"0\n"});
}

} // namespace
