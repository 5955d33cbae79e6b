// SPDX-License-Identifier: MIT
// The I/O expander driver on the simulated board: what only it does (its
// register pairs, the two pin words); what it shares with the power chip's
// driver is in chip_drivers_test.cpp. The driver keeps its descriptor in
// module state and is set up once per run, so each case runs in a child
// process of its own.
#include "hw/driver_pcal6416a.h"

#include "hw_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

using vorlix_sim::Sim;
using vorlix_test::OutputCapture;
using vorlix_test::run_in_child;
using vorlix_test::trace_text;
using vorlix_test::transfers;

namespace
{

// Sets the expander up and starts the trace afresh.
void init_ok(Sim &sim)
{
    ASSERT_EQ(pcal6416a_init(), 1);
    sim.clear_trace();
}

} // namespace

// Low byte first on the bus: each register of a pair holds its half.
TEST(Pcal6416aInit, EachRegisterOfAPairHoldsItsHalfOfTheWord)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        ASSERT_EQ(pcal6416a_init(), 1);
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

// The check of the set-up: one read of the pull-up enable pair. A chip that
// kept its set-up passes quietly; one back at its power-on registers is said
// to have lost it, once, and its next read sets it up again, whole, first; a
// failed read tells nothing of the set-up and says nothing.
TEST(Pcal6416aCheckSetUp, TellsAKeptFromALostSetUpInOneReadAndALostOneIsWrittenAgain)
{
    struct Case {
        const char *what;
        const char *board; // what befalls the chip after its set-up
        int result;
        const char *said;
        bool set_up_again;
    };
    const Case cases[] = {
        {"kept", "", 1, "", false},
        {"lost", "lose-power 0x20", 0,
         "PCAL6416A lost its set-up (pull-up enable 0x0000); setting it up again\n", true},
        {"read fails", "fail i2c 0x20 1 EIO read", -EIO, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_in_child([c] {
            Sim sim = Sim::in_process();
            init_ok(sim);
            if (*c.board != '\0')
                sim.command(c.board);
            OutputCapture out(1);
            EXPECT_EQ(pcal6416a_check_setup(), c.result);
            auto got = transfers(sim.trace());
            ASSERT_EQ(got.size(), 1u) << trace_text(sim.trace());
            EXPECT_EQ(got.front().op, "read_word_data");
            EXPECT_EQ(got.front().reg, 0x46);
            EXPECT_EQ(pcal6416a_setup_pending(), c.set_up_again);

            // Set up again, the pins that floated come back high: they may
            // raise the interrupt once.
            sim.clear_trace();
            EXPECT_GE(pcal6416a_read_mask_interrupts(), 0);
            EXPECT_EQ(out.finish(), c.said);
            EXPECT_EQ(transfers(sim.trace()).size(), c.set_up_again ? 6u : 1u)
                << "the five set-up writes, then the read";
            EXPECT_FALSE(pcal6416a_setup_pending());
            EXPECT_EQ(sim.expander_register(0x46), 0xFF);
            EXPECT_EQ(sim.expander_register(0x4B), 0x03);
        });
    }
}
