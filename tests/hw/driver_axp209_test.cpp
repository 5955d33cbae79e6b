// The power-chip driver on the simulated board: the five enable writes in
// order, the read-then-clear of status 3, and every failure of the bus. The
// driver keeps its descriptor in module state and is set up once per run, so
// each case runs in a child process of its own.
#include "hw/driver_axp209.h"

#include "call_faults.h"
#include "hw_test_support.h"

#include <linux/i2c-dev.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <vector>

using vorlix_sim::I2cDirection;
using vorlix_sim::Sim;
using vorlix_sim::TraceEntry;
using vorlix_test::entries_of;
using vorlix_test::OutputCapture;
using vorlix_test::run_in_child;
using vorlix_test::trace_text;

namespace
{

constexpr int address = vorlix_sim::axp209_address;
constexpr int irq_status_3 = 0x4A;

struct Transfer {
    std::string op;
    int reg;
    long long value; // written value; -1 for reads
    friend bool operator==(const Transfer &, const Transfer &) = default;
};

std::ostream &operator<<(std::ostream &os, const Transfer &t)
{
    return os << "{" << t.op << " reg " << t.reg << " value " << t.value << "}";
}

std::vector<Transfer> transfers(const std::vector<TraceEntry> &trace)
{
    std::vector<Transfer> out;
    for (const auto &e : entries_of(trace, "i2c", "/dev/i2c-0"))
        out.push_back({e.op, e.reg, e.op == "slave" || e.op.starts_with("write") ? e.value : -1});
    return out;
}

const std::vector<Transfer> setup_transfers = {
    {"slave", -1, address},          {"write_byte_data", 0x40, 0x00},
    {"write_byte_data", 0x41, 0x00}, {"write_byte_data", 0x42, 0x03},
    {"write_byte_data", 0x43, 0x00}, {"write_byte_data", 0x44, 0x00},
};

const std::vector<Transfer> read_and_clear = {
    {"read_byte_data", irq_status_3, -1},
    {"write_byte_data", irq_status_3, 0xFF},
};

void init_ok(Sim &sim)
{
    ASSERT_EQ(axp209_init(), 1);
    sim.clear_trace();
}

// What a transfer on the stored -1 gives (EBADF on the device).
int no_descriptor_error()
{
    return vorlix_test::error_of_request_without_descriptor(I2C_SMBUS);
}

} // namespace

TEST(Axp209Init, EnablesOnlyThePowerKeyInterrupts)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        OutputCapture out(1);
        EXPECT_EQ(axp209_init(), 1);
        EXPECT_EQ(out.finish(), "");
        auto trace = sim.trace();
        auto opens = entries_of(trace, "open", "/dev/i2c-0");
        ASSERT_EQ(opens.size(), 1u) << trace_text(trace);
        EXPECT_EQ(opens.front().value & O_ACCMODE, O_RDWR);
        EXPECT_EQ(transfers(trace), setup_transfers) << trace_text(trace);
        EXPECT_EQ(sim.axp209_register(0x42), 0x03);
        for (int reg : {0x40, 0x41, 0x43, 0x44})
            EXPECT_EQ(sim.axp209_register(reg), 0x00) << reg;
        EXPECT_EQ(axp209_deinit(), 1);
    });
}

TEST(Axp209Init, MissingBusPrintsWithoutLineEndAndWritesNothing)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.remove_path("/dev/i2c-0");
        OutputCapture out(1);
        OutputCapture err(2);
        EXPECT_EQ(axp209_init(), 0);
        EXPECT_EQ(out.finish(), "In axp209_init - Failed to open the I2C bus /dev/i2c-0");
        EXPECT_EQ(err.finish(), "");
        EXPECT_TRUE(entries_of(sim.trace(), "i2c").empty()) << trace_text(sim.trace());

        OutputCapture out_after(1);
        OutputCapture err_after(2);
        EXPECT_EQ(axp209_read_interrupt_bank_3(), -no_descriptor_error());
        EXPECT_EQ(axp209_deinit(), 1);
        EXPECT_EQ(out_after.finish(), "");
        EXPECT_EQ(err_after.finish(), "");
    });
}

TEST(Axp209Init, RefusedBindPrintsALineAndKeepsTheDescriptor)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.set_i2c_busy(address);
        OutputCapture out(1);
        EXPECT_EQ(axp209_init(), 0);
        EXPECT_EQ(out.finish(),
                  "In axp209_init - Failed to acquire bus access and/or talk to slave.\n");
        auto got = transfers(sim.trace());
        ASSERT_EQ(got.size(), 1u) << trace_text(sim.trace());
        EXPECT_EQ(got.front().op, "slave");
        sim.clear_trace();
        EXPECT_LT(axp209_read_interrupt_bank_3(), 0);
        EXPECT_EQ(entries_of(sim.trace(), "i2c", "/dev/i2c-0").size(), 1u)
            << trace_text(sim.trace());
        EXPECT_EQ(axp209_deinit(), 1);
        EXPECT_EQ(entries_of(sim.trace(), "close", "/dev/i2c-0").size(), 1u);
    });
}

TEST(Axp209Init, EachFailingEnableWritePrintsItsLineAndTheRestGoOut)
{
    struct Case {
        int failing; // the first this many writes fail
        std::string lines;
    };
    const std::vector<Case> cases = {
        {1, "ERROR initializing interrupts 1 for AXP209\n"},
        {3, "ERROR initializing interrupts 1 for AXP209\n"
            "ERROR initializing interrupts 2 for AXP209\n"
            "ERROR initializing interrupts 3 for AXP209\n"},
        {-1, "ERROR initializing interrupts 1 for AXP209\n"
             "ERROR initializing interrupts 2 for AXP209\n"
             "ERROR initializing interrupts 3 for AXP209\n"
             "ERROR initializing interrupts 4 for AXP209\n"
             "ERROR initializing interrupts 5 for AXP209\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        run_in_child([&c] {
            Sim sim = Sim::in_process();
            sim.fail_i2c(address, c.failing, EIO, I2cDirection::write);
            OutputCapture out(1);
            EXPECT_EQ(axp209_init(), 1);
            EXPECT_EQ(out.finish(), c.lines);
            EXPECT_EQ(transfers(sim.trace()), setup_transfers) << trace_text(sim.trace());
        });
    }
}

TEST(Axp209Init, OnlyTheFailingEnableWriteIsReported)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        vorlix_test::fail_ioctl_after(-1, I2C_SMBUS, 2, EIO); // the third write
        OutputCapture out(1);
        EXPECT_EQ(axp209_init(), 1);
        EXPECT_EQ(out.finish(), "ERROR initializing interrupts 3 for AXP209\n");
        // The failed write never reached the chip; the two after it did.
        std::vector<Transfer> expected = setup_transfers;
        expected.erase(expected.begin() + 3);
        EXPECT_EQ(transfers(sim.trace()), expected) << trace_text(sim.trace());
        EXPECT_EQ(sim.axp209_register(0x43), 0x00);
        EXPECT_EQ(sim.axp209_register(0x44), 0x00);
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

TEST(Axp209State, BeforeSetUpAndAfterShutDownNoDescriptorIsUsed)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        EXPECT_EQ(axp209_read_interrupt_bank_3(), -no_descriptor_error());
        EXPECT_TRUE(entries_of(sim.trace(), "i2c").empty());

        init_ok(sim);
        EXPECT_EQ(axp209_deinit(), 1);
        EXPECT_EQ(entries_of(sim.trace(), "close", "/dev/i2c-0").size(), 1u)
            << trace_text(sim.trace());
        EXPECT_EQ(sim.axp209_register(0x42), 0x03);
        EXPECT_EQ(axp209_read_interrupt_bank_3(), -no_descriptor_error());
    });
}
