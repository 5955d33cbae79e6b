// The I/O expander driver on the simulated board: the set-up transfers in
// order, the two pin words, and every failure of the bus. The driver keeps its
// descriptor in module state and is set up once per run, so each case runs
// in a child process of its own.
#include "hw/driver_pcal6416a.h"

#include "call_faults.h"
#include "hw_test_support.h"

#include <linux/i2c-dev.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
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

constexpr int address = vorlix_sim::expander_address;

struct Transfer {
    std::string op;
    int reg;
    long long value;
    friend bool operator==(const Transfer &, const Transfer &) = default;
};

std::ostream &operator<<(std::ostream &os, const Transfer &t)
{
    return os << t.op << " reg " << t.reg << " value " << t.value;
}

// The bus transfers of the trace as (operation, register, value).
std::vector<Transfer> transfers(const std::vector<TraceEntry> &trace)
{
    std::vector<Transfer> out;
    for (const auto &e : entries_of(trace, "i2c", "/dev/i2c-0"))
        out.push_back({e.op, e.reg, e.op == "slave" || e.op.starts_with("write") ? e.value : -1});
    return out;
}

const std::vector<Transfer> setup_transfers = {
    {"slave", -1, address},
    {"write_word_data", 0x06, 0xFFFF},
    {"write_word_data", 0x44, 0x0000},
    {"write_word_data", 0x46, 0xFFFF},
    {"write_word_data", 0x48, 0xFFFF},
    {"write_word_data", 0x4A, 0x0320},
};

// Sets the expander up and starts the trace afresh.
void init_ok(Sim &sim)
{
    ASSERT_EQ(pcal6416a_init(), 1);
    sim.clear_trace();
}

// What a transfer on the stored -1 gives (EBADF on the device).
int no_descriptor_error()
{
    return vorlix_test::error_of_request_without_descriptor(I2C_SMBUS);
}

} // namespace

TEST(Pcal6416aInit, OpensTheBusBindsTheExpanderAndWritesFiveRegistersInOrder)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        OutputCapture out(1);
        EXPECT_EQ(pcal6416a_init(), 1);
        EXPECT_EQ(out.finish(), "");

        auto trace = sim.trace();
        auto opens = entries_of(trace, "open", "/dev/i2c-0");
        ASSERT_EQ(opens.size(), 1u) << trace_text(trace);
        EXPECT_EQ(opens.front().value & O_ACCMODE, O_RDWR);
        EXPECT_EQ(transfers(trace), setup_transfers) << trace_text(trace);
        // Low byte first on the bus: each register of the pair holds its half.
        EXPECT_EQ(sim.expander_register(0x06), 0xFF);
        EXPECT_EQ(sim.expander_register(0x07), 0xFF);
        EXPECT_EQ(sim.expander_register(0x44), 0x00);
        EXPECT_EQ(sim.expander_register(0x45), 0x00);
        EXPECT_EQ(sim.expander_register(0x46), 0xFF);
        EXPECT_EQ(sim.expander_register(0x47), 0xFF);
        EXPECT_EQ(sim.expander_register(0x48), 0xFF);
        EXPECT_EQ(sim.expander_register(0x49), 0xFF);
        EXPECT_EQ(sim.expander_register(0x4A), 0x20);
        EXPECT_EQ(sim.expander_register(0x4B), 0x03);
        EXPECT_EQ(pcal6416a_deinit(), 1);
    });
}

TEST(Pcal6416aInit, MissingBusPrintsWithoutLineEndAndWritesNothing)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.remove_path("/dev/i2c-0");
        OutputCapture out(1);
        OutputCapture err(2);
        EXPECT_EQ(pcal6416a_init(), 0);
        EXPECT_EQ(out.finish(), "Failed to open the I2C bus /dev/i2c-0");
        EXPECT_EQ(err.finish(), "");
        EXPECT_TRUE(entries_of(sim.trace(), "i2c").empty()) << trace_text(sim.trace());

        // The stored -1 makes every later read fail, and the close is silent.
        OutputCapture out_after(1);
        OutputCapture err_after(2);
        EXPECT_EQ(pcal6416a_read_mask_interrupts(), -no_descriptor_error());
        EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), -no_descriptor_error());
        EXPECT_EQ(pcal6416a_deinit(), 1);
        EXPECT_EQ(err_after.finish(), "");
        EXPECT_EQ(out_after.finish(), "");
    });
}

TEST(Pcal6416aInit, RefusedBindPrintsALineAndKeepsTheDescriptor)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.set_i2c_busy(address);
        OutputCapture out(1);
        EXPECT_EQ(pcal6416a_init(), 0);
        EXPECT_EQ(out.finish(), "Failed to acquire bus access and/or talk to slave.\n");
        auto got = transfers(sim.trace());
        ASSERT_EQ(got.size(), 1u) << trace_text(sim.trace());
        EXPECT_EQ(got.front().op, "slave");

        // Later reads still go out on the open descriptor, and fail.
        sim.clear_trace();
        EXPECT_LT(pcal6416a_read_mask_interrupts(), 0);
        EXPECT_EQ(entries_of(sim.trace(), "i2c", "/dev/i2c-0").size(), 1u)
            << trace_text(sim.trace());
        EXPECT_EQ(pcal6416a_deinit(), 1);
        EXPECT_EQ(entries_of(sim.trace(), "close", "/dev/i2c-0").size(), 1u);
    });
}

TEST(Pcal6416aInit, FailingWritesAreSilentAndTheRestStillGoOut)
{
    struct Case {
        int failing; // the first this many writes fail
    };
    for (const Case &c : std::vector<Case>{{1}, {3}, {-1}}) {
        SCOPED_TRACE(c.failing);
        run_in_child([c] {
            Sim sim = Sim::in_process();
            sim.fail_i2c(address, c.failing, EIO, I2cDirection::write);
            OutputCapture out(1);
            OutputCapture err(2);
            EXPECT_EQ(pcal6416a_init(), 1);
            EXPECT_EQ(out.finish(), "");
            EXPECT_EQ(err.finish(), "");
            auto trace = sim.trace();
            // Every write was attempted, in order.
            EXPECT_EQ(transfers(trace), setup_transfers) << trace_text(trace);
            // The writes after the failing ones took effect.
            if (c.failing >= 0 && c.failing < 5) {
                EXPECT_EQ(sim.expander_register(0x4A), 0x20);
                EXPECT_EQ(sim.expander_register(0x4B), 0x03);
            }
        });
    }
}

TEST(Pcal6416aInit, AFailingMiddleWriteDoesNotStopTheOnesAfterIt)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        vorlix_test::fail_ioctl_after(-1, I2C_SMBUS, 2, EIO); // pull-up enable
        OutputCapture out(1);
        EXPECT_EQ(pcal6416a_init(), 1);
        EXPECT_EQ(out.finish(), "");
        std::vector<Transfer> expected = setup_transfers;
        expected.erase(expected.begin() + 3);
        EXPECT_EQ(transfers(sim.trace()), expected) << trace_text(sim.trace());
        EXPECT_EQ(sim.expander_register(0x48), 0xFF);
        EXPECT_EQ(sim.expander_register(0x4A), 0x20);
    });
}

TEST(Pcal6416aRead, ActivePinsWordIsTheInvertedInputPair)
{
    struct Case {
        std::uint16_t held;
    };
    for (const Case &c : std::vector<Case>{{0x0000}, {0x0001}, {0x8100}, {0x8000}, {0xFFFF}}) {
        SCOPED_TRACE(c.held);
        run_in_child([c] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            sim.set_buttons(c.held);
            EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), c.held);
            auto trace = sim.trace();
            auto got = transfers(trace);
            ASSERT_EQ(got.size(), 1u) << trace_text(trace);
            EXPECT_EQ(got.front().op, "read_word_data");
            EXPECT_EQ(got.front().reg, 0x00);
        });
    }
}

TEST(Pcal6416aRead, InterruptWordNamesThePinsThatRaisedIt)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        init_ok(sim);
        EXPECT_EQ(pcal6416a_read_mask_interrupts(), 0);

        sim.press(2);
        EXPECT_TRUE(sim.expander_irq_asserted());
        sim.clear_trace();
        EXPECT_EQ(pcal6416a_read_mask_interrupts(), 0x0004);
        auto got = transfers(sim.trace());
        ASSERT_EQ(got.size(), 1u) << trace_text(sim.trace());
        EXPECT_EQ(got.front().op, "read_word_data");
        EXPECT_EQ(got.front().reg, 0x4C);
        EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), 0x0004);
    });
}

TEST(Pcal6416aRead, MaskedPinsRaiseNoInterruptButShowAsActive)
{
    for (int pin : {5, 8, 9}) {
        SCOPED_TRACE(pin);
        run_in_child([pin] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            sim.press(pin);
            EXPECT_FALSE(sim.expander_irq_asserted());
            EXPECT_EQ(pcal6416a_read_mask_interrupts(), 0);
            EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), 1 << pin);
        });
    }
}

TEST(Pcal6416aRead, WordsWithBit15SetStayPositive)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        init_ok(sim);
        sim.press(15);
        EXPECT_EQ(pcal6416a_read_mask_interrupts(), 0x8000);
        sim.set_buttons(0x7FFF); // pin 15 high, every other pin low
        EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), 0x7FFF);
        sim.set_buttons(0);
        EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), 0);
    });
}

TEST(Pcal6416aRead, FailedReadPassesItsErrorNumberThrough)
{
    for (int err : {EIO, ENXIO, ETIMEDOUT}) {
        SCOPED_TRACE(err);
        run_in_child([err] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            sim.set_buttons(0x0001);
            OutputCapture out(1);
            OutputCapture errout(2);
            sim.fail_i2c(address, 1, err, I2cDirection::read);
            EXPECT_EQ(pcal6416a_read_mask_interrupts(), -err);
            sim.fail_i2c(address, 1, err, I2cDirection::read);
            EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), -err);
            EXPECT_EQ(out.finish(), "");
            EXPECT_EQ(errout.finish(), "");
            // One attempt each: nothing is retried.
            EXPECT_EQ(transfers(sim.trace()).size(), 2u) << trace_text(sim.trace());
            // The fault was for one transfer only.
            EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), 0x0001);
        });
    }
}

TEST(Pcal6416aState, BeforeSetUpAndAfterShutDownNoDescriptorIsUsed)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        // Before set-up no valid descriptor is held (not 0, standard input).
        EXPECT_EQ(pcal6416a_read_mask_interrupts(), -no_descriptor_error());
        EXPECT_EQ(pcal6416a_read_mask_active_GPIOs(), -no_descriptor_error());
        EXPECT_TRUE(entries_of(sim.trace(), "i2c").empty());

        init_ok(sim);
        EXPECT_EQ(pcal6416a_deinit(), 1);
        auto closes = entries_of(sim.trace(), "close", "/dev/i2c-0");
        EXPECT_EQ(closes.size(), 1u) << trace_text(sim.trace());
        // The registers stay as the set-up wrote them.
        EXPECT_EQ(sim.expander_register(0x4A), 0x20);
        EXPECT_EQ(pcal6416a_read_mask_interrupts(), -no_descriptor_error());
    });
}
