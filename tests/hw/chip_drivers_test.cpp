// SPDX-License-Identifier: MIT
// What the two chip drivers (the expander's and the power chip's) do alike,
// one suite over both: the set-up's transfers in order, a missing bus, a
// refused bind, failing set-up writes, failing reads, and no descriptor
// before the set-up or after the shut-down. Each driver keeps its
// descriptor in module state and is set up once per run, so each case runs
// in a child process of its own. What only one of them does is in
// driver_pcal6416a_test.cpp and driver_axp209_test.cpp.
#include "hw/driver_axp209.h"
#include "hw/driver_pcal6416a.h"

#include "hw_test_support.h"

#include <linux/i2c-dev.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

using vorlix_sim::I2cDirection;
using vorlix_sim::Sim;
using vorlix_test::entries_of;
using vorlix_test::OutputCapture;
using vorlix_test::run_in_child;
using vorlix_test::trace_text;
using vorlix_test::Transfer;
using vorlix_test::transfers;

namespace
{

struct Register {
    int reg, value;
};

struct ChipDriver {
    const char *name;
    int address;
    int (*init)();
    int (*deinit)();
    std::vector<int (*)()> reads; // every read of the chip the driver offers
    std::vector<Transfer> setup;  // the set-up's transfers, the bind first
    std::string missing_bus;      // printed without a line end
    std::string refused_bind;
    // What the set-up prints when its writes first to last (1-based) fail.
    std::string (*failed_writes_report)(int first, int last);
    Register set_up; // a register the set-up moves from its power-on value, as set
    // The register of the set-up's third write, at its power-on value.
    Register third_write_untouched;
    // Registers of the later writes, from the set-up's write late_write on
    // (1-based), as set.
    int late_write;
    std::vector<Register> late_write_effects;
    // A state in which each read has something to report, and what they give.
    void (*prepare_readings)(Sim &sim);
    std::vector<int> readings;
    bool (*setup_pending)();
    std::string set_up_again; // printed once a set-up that failed has gone out whole
};

int chip_register(Sim &sim, const ChipDriver &d, int reg)
{
    return d.address == vorlix_sim::expander_address ? sim.expander_register(reg)
                                                     : sim.axp209_register(reg);
}

const ChipDriver expander{
    "pcal6416a",
    vorlix_sim::expander_address,
    pcal6416a_init,
    pcal6416a_deinit,
    {pcal6416a_read_mask_interrupts, pcal6416a_read_mask_active_GPIOs},
    {
        {"slave", -1, vorlix_sim::expander_address},
        {"write_word_data", 0x06, 0xFFFF},
        {"write_word_data", 0x44, 0x0000},
        {"write_word_data", 0x46, 0xFFFF},
        {"write_word_data", 0x48, 0xFFFF},
        {"write_word_data", 0x4A, 0x0320},
    },
    "Failed to open the I2C bus /dev/i2c-0",
    "Failed to acquire bus access and/or talk to slave.\n",
    // One line, when it starts failing: the first write that failed, its error.
    [](int first, int) {
        constexpr const char *registers[] = {"0x06", "0x44", "0x46", "0x48", "0x4A"};
        return std::string("PCAL6416A set-up failed: write of register ") + registers[first - 1] +
               ": Input/output error; its buttons are not read until it goes out\n";
    },
    {0x4A, 0x20},
    {0x46, 0x00},
    4,
    {{0x48, 0xFF}, {0x4A, 0x20}, {0x4B, 0x03}},
    [](Sim &sim) { sim.set_buttons(0x0001); }, // pin 0, interrupt unmasked
    {0x0001, 0x0001},
    pcal6416a_setup_pending,
    "PCAL6416A set up; its buttons are read again\n",
};

const ChipDriver power_chip{
    "axp209",
    vorlix_sim::axp209_address,
    axp209_init,
    axp209_deinit,
    {axp209_read_interrupt_bank_3},
    {
        {"slave", -1, vorlix_sim::axp209_address},
        {"write_byte_data", 0x40, 0x00},
        {"write_byte_data", 0x41, 0x00},
        {"write_byte_data", 0x42, 0x03},
        {"write_byte_data", 0x43, 0x00},
        {"write_byte_data", 0x44, 0x00},
    },
    "In axp209_init - Failed to open the I2C bus /dev/i2c-0",
    "In axp209_init - Failed to acquire bus access and/or talk to slave.\n",
    // A line per failed write.
    [](int first, int last) {
        std::string text;
        for (int n = first; n <= last; ++n)
            text += "ERROR initializing interrupts " + std::to_string(n) + " for AXP209\n";
        return text;
    },
    {0x42, 0x03},
    {0x42, 0x3B},
    4,
    {{0x43, 0x00}, {0x44, 0x00}},
    [](Sim &sim) { sim.set_axp209_register(0x4A, 0x02); }, // a short press in status 3
    {0x02},
    axp209_setup_pending,
    "AXP209 interrupts initialized\n",
};

// What a transfer on the stored -1 gives (EBADF on the device).
int no_descriptor_error()
{
    return vorlix_test::error_of_request_without_descriptor(I2C_SMBUS);
}

class ChipDrivers : public ::testing::TestWithParam<const ChipDriver *>
{
  protected:
    const ChipDriver &d = *GetParam();

    // Sets the chip up and starts the trace afresh.
    void init_ok(Sim &sim) const
    {
        ASSERT_EQ(d.init(), 1);
        sim.clear_trace();
    }

    void expect_late_writes_took_effect(Sim &sim) const
    {
        for (const Register &r : d.late_write_effects)
            EXPECT_EQ(chip_register(sim, d, r.reg), r.value) << "register " << r.reg;
    }

    std::string reports_of_failing_writes(int failing) const
    {
        const int writes = static_cast<int>(d.setup.size()) - 1;
        return d.failed_writes_report(1, failing < 0 ? writes : std::min(failing, writes));
    }
};

TEST_P(ChipDrivers, SetUpOpensTheBusBindsTheChipAndWritesItsRegistersInOrder)
{
    run_in_child([this] {
        Sim sim = Sim::in_process();
        OutputCapture out(1);
        EXPECT_EQ(d.init(), 1);
        EXPECT_EQ(out.finish(), "");
        auto trace = sim.trace();
        auto opens = entries_of(trace, "open", "/dev/i2c-0");
        ASSERT_EQ(opens.size(), 1u) << trace_text(trace);
        EXPECT_EQ(opens.front().value & O_ACCMODE, O_RDWR);
        EXPECT_NE(opens.front().value & O_CLOEXEC, 0) << "a command would inherit the bus";
        EXPECT_EQ(transfers(trace), d.setup) << trace_text(trace);
        EXPECT_EQ(chip_register(sim, d, d.set_up.reg), d.set_up.value);
        EXPECT_EQ(d.deinit(), 1);
    });
}

TEST_P(ChipDrivers, MissingBusPrintsWithoutLineEndAndWritesNothing)
{
    run_in_child([this] {
        Sim sim = Sim::in_process();
        sim.remove_path("/dev/i2c-0");
        OutputCapture out(1);
        OutputCapture err(2);
        EXPECT_EQ(d.init(), 0);
        // At once, though without a line end: a service manager's log gets it
        // when it happens.
        EXPECT_EQ(out.reached(), d.missing_bus);
        EXPECT_EQ(out.finish(), d.missing_bus);
        EXPECT_EQ(err.finish(), "");
        EXPECT_TRUE(entries_of(sim.trace(), "i2c").empty()) << trace_text(sim.trace());

        // The stored -1 makes every later read fail, and the close is silent.
        OutputCapture out_after(1);
        OutputCapture err_after(2);
        for (auto read : d.reads)
            EXPECT_EQ(read(), -no_descriptor_error());
        EXPECT_EQ(d.deinit(), 1);
        EXPECT_EQ(out_after.finish(), "");
        EXPECT_EQ(err_after.finish(), "");
    });
}

TEST_P(ChipDrivers, RefusedBindPrintsALineAndKeepsTheDescriptor)
{
    run_in_child([this] {
        Sim sim = Sim::in_process();
        sim.set_i2c_busy(d.address);
        OutputCapture out(1);
        EXPECT_EQ(d.init(), 0);
        EXPECT_EQ(out.finish(), d.refused_bind);
        auto got = transfers(sim.trace());
        ASSERT_EQ(got.size(), 1u) << trace_text(sim.trace());
        EXPECT_EQ(got.front().op, "slave");

        // Later reads still go out on the open descriptor, and fail.
        sim.clear_trace();
        EXPECT_LT(d.reads.front()(), 0);
        EXPECT_EQ(entries_of(sim.trace(), "i2c", "/dev/i2c-0").size(), 1u)
            << trace_text(sim.trace());
        EXPECT_EQ(d.deinit(), 1);
        EXPECT_EQ(entries_of(sim.trace(), "close", "/dev/i2c-0").size(), 1u);
    });
}

TEST_P(ChipDrivers, FailingSetUpWritesAreReportedAsTheDriverDoesAndTheRestStillGoOut)
{
    for (int failing : {1, 3, -1}) { // the first this many writes fail (-1: all)
        SCOPED_TRACE(failing);
        run_in_child([this, failing] {
            Sim sim = Sim::in_process();
            sim.fail_i2c(d.address, failing, EIO, I2cDirection::write);
            OutputCapture out(1);
            OutputCapture err(2);
            EXPECT_EQ(d.init(), 1);
            EXPECT_EQ(out.finish(), reports_of_failing_writes(failing));
            EXPECT_EQ(err.finish(), "");
            // Every write was attempted, in order.
            auto trace = sim.trace();
            EXPECT_EQ(transfers(trace), d.setup) << trace_text(trace);
            // The writes after the failing ones took effect.
            if (failing >= 0 && failing < d.late_write)
                expect_late_writes_took_effect(sim);
        });
    }
}

TEST_P(ChipDrivers, OnlyTheFailingMiddleWriteIsLostAndTheOnesAfterItGoOut)
{
    run_in_child([this] {
        Sim sim = Sim::in_process();
        sim.fail_i2c(d.address, 1, EIO, I2cDirection::write, 2); // the third write
        OutputCapture out(1);
        EXPECT_EQ(d.init(), 1);
        EXPECT_EQ(out.finish(), d.failed_writes_report(3, 3));
        auto trace = sim.trace();
        EXPECT_EQ(transfers(trace), d.setup) << trace_text(trace);
        auto writes = entries_of(trace, "i2c", "/dev/i2c-0");
        ASSERT_EQ(writes.size(), d.setup.size());
        EXPECT_EQ(writes[3].error, EIO) << trace_text(trace);
        // The failed write never reached the chip; the ones after it did.
        EXPECT_EQ(chip_register(sim, d, d.third_write_untouched.reg),
                  d.third_write_untouched.value);
        expect_late_writes_took_effect(sim);
    });
}

// A set-up write that failed is not forgotten: the chip's next read sets it
// up again, whole, first, and fails while that fails, until it has gone out;
// then the reads are as they always are.
TEST_P(ChipDrivers, AFailedSetUpIsDoneAgainByTheNextReadsUntilItGoesOut)
{
    run_in_child([this] {
        Sim sim = Sim::in_process();
        sim.fail_i2c(d.address, 1, EIO, I2cDirection::write, 2); // the third write
        {
            OutputCapture out(1);
            EXPECT_EQ(d.init(), 1);
            out.finish();
        }
        EXPECT_TRUE(d.setup_pending());
        const Register third = d.third_write_untouched;
        EXPECT_EQ(chip_register(sim, d, third.reg), third.value);
        d.prepare_readings(sim);
        auto read = d.reads.front();
        const std::vector<Transfer> writes(d.setup.begin() + 1, d.setup.end());

        OutputCapture out(1);
        sim.clear_trace();
        sim.fail_i2c(d.address, 1, EIO, I2cDirection::write); // the set-up again fails too
        EXPECT_EQ(read(), -EIO);
        EXPECT_TRUE(d.setup_pending());
        EXPECT_EQ(transfers(sim.trace()), writes) << "all of the set-up again, and no read";

        sim.clear_trace();
        EXPECT_EQ(read(), d.readings.front());
        EXPECT_FALSE(d.setup_pending());
        const auto again = transfers(sim.trace());
        EXPECT_EQ(chip_register(sim, d, third.reg), d.setup[3].value & 0xFF) << "set up at last";

        sim.clear_trace();
        d.prepare_readings(sim);
        EXPECT_EQ(read(), d.readings.front());
        auto expected = writes;
        for (const Transfer &t : transfers(sim.trace()))
            expected.push_back(t);
        EXPECT_EQ(again, expected) << "the set-up again, then the read as it always is";
        EXPECT_EQ(expected.size(),
                  writes.size() + (d.address == vorlix_sim::axp209_address ? 2 : 1))
            << "set up, a read is the read alone (and the power chip's clearing write)";
        EXPECT_EQ(out.finish(), d.set_up_again);
    });
}

TEST_P(ChipDrivers, AFailedReadPassesItsErrorNumberThroughAndIsNotRetried)
{
    for (int err : {EIO, ENXIO, ETIMEDOUT}) {
        SCOPED_TRACE(err);
        run_in_child([this, err] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            d.prepare_readings(sim);
            OutputCapture out(1);
            OutputCapture errout(2);
            for (auto read : d.reads) {
                sim.fail_i2c(d.address, 1, err, I2cDirection::read);
                EXPECT_EQ(read(), -err);
            }
            EXPECT_EQ(out.finish(), "");
            EXPECT_EQ(errout.finish(), "");
            // One transfer each: nothing is retried, nothing follows.
            EXPECT_EQ(transfers(sim.trace()).size(), d.reads.size()) << trace_text(sim.trace());
            // The fault was for one transfer only.
            std::vector<int> got;
            for (auto read : d.reads)
                got.push_back(read());
            EXPECT_EQ(got, d.readings);
        });
    }
}

TEST_P(ChipDrivers, BeforeSetUpAndAfterShutDownNoDescriptorIsUsed)
{
    run_in_child([this] {
        Sim sim = Sim::in_process();
        // Before set-up no valid descriptor is held (not 0, standard input).
        for (auto read : d.reads)
            EXPECT_EQ(read(), -no_descriptor_error());
        EXPECT_TRUE(entries_of(sim.trace(), "i2c").empty());

        init_ok(sim);
        EXPECT_EQ(d.deinit(), 1);
        EXPECT_EQ(entries_of(sim.trace(), "close", "/dev/i2c-0").size(), 1u)
            << trace_text(sim.trace());
        // The registers stay as the set-up wrote them.
        EXPECT_EQ(chip_register(sim, d, d.set_up.reg), d.set_up.value);
        for (auto read : d.reads)
            EXPECT_EQ(read(), -no_descriptor_error());
    });
}

INSTANTIATE_TEST_SUITE_P(Both, ChipDrivers, ::testing::Values(&expander, &power_chip),
                         [](const auto &info) { return std::string(info.param->name); });

} // namespace
