// SPDX-License-Identifier: MIT
// The daemon binary with a chip that keeps failing, or no bus at all: it
// retries after waits that grow to the poll period instead of spinning, the
// other chip and the buttons keep working, and a chip that answers again is
// read within one poll period. The board's trace shows every wait with its
// timeout, so these are counts and sequences, not timings.
#include "daemon_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using e2e::Daemon;
using std::chrono::milliseconds;
using vorlix_sim::TraceEntry;

constexpr int AXP = vorlix_sim::axp209_address;
constexpr int EXP = vorlix_sim::expander_address;
constexpr long long poll_period_us = 1000000;

// The back-off reaches the poll period some 1.3 s after the first failure;
// generous, as everything here, for an emulator.
constexpr milliseconds settle_timeout = e2e::event_timeout + milliseconds(4000);

const char *two_buttons_conf = "0,1\n"
                               "0,KEYBOARD,KEY_A,a,A\n"
                               "1,KEYBOARD,KEY_B,b,B\n";

bool is_wait(const TraceEntry &e)
{
    return e.kind == "wait";
}

// The power chip's status read (on an unbound descriptor it goes to address
// 0) and the expander's first read of a service.
bool is_power_read(const TraceEntry &e)
{
    return e.kind == "i2c" && e.op == "read_byte_data" && e.reg == 0x4A &&
           (e.addr == AXP || e.addr == 0);
}
bool is_expander_read(const TraceEntry &e)
{
    return e.kind == "i2c" && e.op == "read_word_data" && e.addr == EXP && e.reg == 0x4C;
}

// Until the trace holds n waits.
bool wait_for_waits(Daemon &d, long n)
{
    return d.sim().wait_until(
        [n](vorlix_sim::Sim &s) {
            const auto trace = s.trace();
            return std::count_if(trace.begin(), trace.end(), is_wait) >= n;
        },
        settle_timeout);
}

// Until the trace shows a failed read of the chip followed by a wait of the
// whole poll period that timed out: the back-off has settled.
bool wait_settled(Daemon &d, bool (*is_read)(const TraceEntry &))
{
    return d.sim().wait_until(
        [is_read](vorlix_sim::Sim &s) {
            bool failed = false;
            for (const auto &e : s.trace()) {
                failed = failed || (is_read(e) && e.result < 0);
                if (failed && is_wait(e) && e.value == poll_period_us && e.result == 0) {
                    return true;
                }
            }
            return false;
        },
        settle_timeout);
}

// The waits before the chip's first successful read in the trace, since its
// last failed read; false when there is no successful read.
bool waits_before_success(const std::vector<TraceEntry> &trace, bool (*is_read)(const TraceEntry &),
                          std::vector<TraceEntry> &waits)
{
    for (const auto &e : trace) {
        if (is_read(e) && e.result >= 0) {
            return true;
        }
        // Counted from the last failed read: the fault may still have been
        // there for a pass or two after the test cleared the trace.
        if (is_read(e)) {
            waits.clear();
        }
        if (is_wait(e)) {
            waits.push_back(e);
        }
    }
    return false;
}

// Once a chip answers again it is read after at most one wait, which lasts
// no longer than the poll period.
void expect_read_within_one_poll_period(const std::vector<TraceEntry> &trace,
                                        bool (*is_read)(const TraceEntry &))
{
    std::vector<TraceEntry> waits;
    ASSERT_TRUE(waits_before_success(trace, is_read, waits)) << "the chip was never read again";
    EXPECT_LE(waits.size(), 1u);
    for (const auto &w : waits) {
        EXPECT_LE(w.value, poll_period_us) << w.text;
    }
}

// The power chip's reads fail for good, and a short press is latched in it
// meanwhile (its interrupt line stays low, so no further edge comes): once
// the chip answers, the press arrives within one poll period.
TEST(PowerChipFailing, PowerKeyWorksAgainWithinOnePollPeriodOnceTheChipAnswers)
{
    Daemon d({.conf = two_buttons_conf, .settings = "fail i2c 0x34 -1 EIO read"});
    ASSERT_TRUE(d.wait_ready());
    ASSERT_TRUE(wait_settled(d, is_power_read)) << "the power chip's retries never settled";

    d.sim().clear_trace();
    d.sim().power_key_short();
    ASSERT_TRUE(d.sim().wait_until(
        [](vorlix_sim::Sim &s) {
            const auto trace = s.trace();
            return std::any_of(trace.begin(), trace.end(), [](const TraceEntry &e) {
                return is_power_read(e) && e.result < 0;
            });
        },
        settle_timeout));
    EXPECT_TRUE(e2e::key_events(d.sim()).empty());

    d.sim().clear_trace();
    d.sim().clear_faults();
    ASSERT_TRUE(d.wait_key_events(2, settle_timeout));
    EXPECT_EQ(e2e::key_events(d.sim()), (std::vector<std::string>{"KEY_Q down", "KEY_Q up"}));
    expect_read_within_one_poll_period(d.sim().trace(), is_power_read);

    d.sim().power_key_long();
    ASSERT_TRUE(d.wait_key_events(4));
    EXPECT_EQ(
        e2e::key_events(d.sim()),
        (std::vector<std::string>{"KEY_Q down", "KEY_Q up", "KEY_ENTER down", "KEY_ENTER up"}));
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

// The expander's reads fail for good while a button is held: the power key
// still works; once the expander answers, the held button is seen within one
// poll period, and its release follows.
TEST(ExpanderFailing, HeldButtonSeenWithinOnePollPeriodOnceTheExpanderAnswers)
{
    Daemon d({.conf = two_buttons_conf});
    ASSERT_TRUE(d.wait_ready());
    ASSERT_TRUE(d.wait_expander_reads(1));
    d.sim().fail_i2c(EXP, -1, 5, vorlix_sim::I2cDirection::read);
    d.sim().press(0);
    ASSERT_TRUE(wait_settled(d, is_expander_read)) << "the expander's retries never settled";

    d.sim().power_key_short();
    ASSERT_TRUE(d.wait_key_events(2));
    EXPECT_EQ(e2e::key_events(d.sim()), (std::vector<std::string>{"KEY_Q down", "KEY_Q up"}));

    d.sim().clear_trace();
    d.sim().clear_faults();
    ASSERT_TRUE(d.wait_key_events(3, settle_timeout));
    expect_read_within_one_poll_period(d.sim().trace(), is_expander_read);
    d.sim().release(0);
    ASSERT_TRUE(d.wait_key_events(4));
    EXPECT_EQ(e2e::key_events(d.sim()),
              (std::vector<std::string>{"KEY_Q down", "KEY_Q up", "KEY_A down", "KEY_A up"}));
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

// A chip failing for good, once its retries have settled: one wait of the
// whole poll period, timed out, then one failed read of that chip, and so
// on: no pass runs between, so the daemon stays idle.
struct SettledCase {
    const char *name;
    const char *settings;
    bool (*is_read)(const TraceEntry &);
};

void PrintTo(const SettledCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailingForGood : public ::testing::TestWithParam<SettledCase>
{
};

TEST_P(FailingForGood, OneRetryPerPollPeriod)
{
    const SettledCase &c = GetParam();
    Daemon d({.conf = two_buttons_conf, .settings = c.settings});
    ASSERT_TRUE(d.wait_ready());
    ASSERT_TRUE(wait_settled(d, c.is_read));
    d.sim().clear_trace();
    ASSERT_TRUE(wait_for_waits(d, 3));
    const auto trace = d.sim().trace();

    std::vector<std::string> seen;
    for (const auto &e : trace) {
        if (is_wait(e)) {
            seen.push_back(e.value == poll_period_us && e.result == 0 ? "poll period" : e.text);
        } else if (e.kind == "i2c" && e.result < 0) {
            seen.push_back(c.is_read(e) ? "failed read" : e.text);
        }
    }
    // The trace may start or end within a pass.
    if (!seen.empty() && seen.front() == "failed read") {
        seen.erase(seen.begin());
    }
    if (!seen.empty() && seen.back() == "poll period") {
        seen.pop_back();
    }
    std::vector<std::string> alternating;
    for (size_t i = 0; i < std::max<size_t>(seen.size(), 4); i++) {
        alternating.push_back(i % 2 == 0 ? "poll period" : "failed read");
    }
    EXPECT_EQ(seen, alternating) << "trace:\n"
                                 << [&] {
                                        std::string text;
                                        for (const auto &e : trace) {
                                            text += e.text + "\n";
                                        }
                                        return text;
                                    }();
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FailingForGood,
    ::testing::Values(SettledCase{"power_chip_reads", "fail i2c 0x34 -1 EIO read", is_power_read},
                      SettledCase{"power_chip_address_refused", "busy i2c 0x34", is_power_read},
                      SettledCase{"expander_reads", "fail i2c 0x20 -1 EIO read", is_expander_read}),
    [](const ::testing::TestParamInfo<SettledCase> &info) { return std::string(info.param.name); });

// No /dev/i2c-0 (i2c-dev not loaded yet at boot): both set-up messages
// reach standard output while the daemon runs; it waits 10 ms, 20 ms, ...
// up to the poll period between its attempts instead of spinning; no button
// and no power key does anything.
TEST(NoBus, DaemonWaitsWithGrowingDelaysAndNothingIsSent)
{
    Daemon d({.conf = two_buttons_conf, .settings = "remove /dev/i2c-0"});
    ASSERT_TRUE(d.wait_ready());
    const std::string messages = "Failed to open the I2C bus /dev/i2c-0"
                                 "In axp209_init - Failed to open the I2C bus /dev/i2c-0";
    EXPECT_TRUE(d.sim().wait_until([&](vorlix_sim::Sim &) { return d.stdout_text() == messages; },
                                   e2e::event_timeout))
        << "standard output so far: " << d.stdout_text();

    ASSERT_TRUE(wait_for_waits(d, 10));
    std::vector<std::string> waits;
    for (const auto &e : d.sim().trace()) {
        if (is_wait(e) && waits.size() < 10) {
            waits.push_back(std::to_string(e.value / 1000) + " ms -> " + std::to_string(e.result));
        }
    }
    // The first wait ends at once: both lines signal once opened. Then both
    // chips fail together, three times at once, then after growing waits.
    EXPECT_EQ(waits,
              (std::vector<std::string>{"1000 ms -> 2", "10 ms -> 0", "20 ms -> 0", "40 ms -> 0",
                                        "80 ms -> 0", "160 ms -> 0", "320 ms -> 0", "640 ms -> 0",
                                        "1000 ms -> 0", "1000 ms -> 0"}));

    d.sim().press(0);
    d.sim().power_key_short();
    d.sim().clear_trace();
    ASSERT_TRUE(wait_for_waits(d, 2));
    EXPECT_TRUE(e2e::key_events(d.sim()).empty());
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(d.stdout_text(), messages + "Ctrl-C pressed, cleaning up and exiting..\n");
}

} // namespace
