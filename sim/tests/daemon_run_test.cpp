// SPDX-License-Identifier: MIT
// How far the daemon's start-up has come, read from its board's trace, and
// how it is started.
#include <gtest/gtest.h>
#include <vorlix_test/support.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vorlix_sim/daemon_run.h"

using vorlix_sim::TraceEntry;

namespace
{

TraceEntry opened(const std::string &path, int result = 3)
{
    TraceEntry e;
    e.kind = "open";
    e.path = path;
    e.result = result;
    return e;
}

TraceEntry i2c(const std::string &op, int addr, int reg, int result = 0)
{
    TraceEntry e;
    e.kind = "i2c";
    e.op = op;
    e.addr = addr;
    e.reg = reg;
    e.result = result;
    return e;
}

// A select of the watch loop, as the trace records it when it returns.
TraceEntry waited(int result)
{
    TraceEntry e;
    e.kind = "wait";
    e.op = "select";
    e.value = 1000000;
    e.result = result;
    return e;
}

const TraceEntry expander_line = opened("/sys/class/gpio/gpio35/value");
const TraceEntry last_expander_write = i2c("write_word_data", vorlix_sim::expander_address, 0x4a);
const TraceEntry power_line = opened("/sys/class/gpio/gpio37/value");
const TraceEntry last_power_write = i2c("write_byte_data", vorlix_sim::axp209_address, 0x44);
const TraceEntry bus_missing = opened("/dev/i2c-0", -1);
const TraceEntry woken = waited(1);
const TraceEntry timed_out = waited(0);
const TraceEntry buttons_read = i2c("read_word_data", vorlix_sim::expander_address, 0x00, 0x1234);
const TraceEntry buttons_read_failed =
    i2c("read_word_data", vorlix_sim::expander_address, 0x00, -5);
const TraceEntry status_read = i2c("read_word_data", vorlix_sim::expander_address, 0x4c, 0);

struct StartUpCase {
    const char *what;
    std::vector<TraceEntry> trace;
    bool set_up;
    bool watching;
};

// Set up means waited once, whatever came before; watching, a read of the
// buttons since that first wait.
const StartUpCase start_up_cases[] = {
    {"nothing yet", {}, false, false},
    {"both chips set up, no wait yet",
     {expander_line, last_expander_write, power_line, last_power_write},
     false,
     false},
    {"buttons read during the set-up, no wait yet",
     {expander_line, last_expander_write, buttons_read, power_line, last_power_write},
     false,
     false},
    {"the daemon's order, then a wait",
     {expander_line, last_expander_write, power_line, last_power_write, woken},
     true,
     false},
    {"the power chip first, then the expander, then a wait",
     {power_line, last_power_write, expander_line, last_expander_write, woken},
     true,
     false},
    {"no power chip at all, then a wait", {expander_line, last_expander_write, woken}, true, false},
    {"every set-up step failed, then a wait", {bus_missing, bus_missing, timed_out}, true, false},
    {"buttons read after the first wait",
     {expander_line, last_expander_write, timed_out, status_read, buttons_read},
     true,
     true},
    {"buttons read before the first wait only",
     {expander_line, buttons_read, timed_out, status_read},
     true,
     false},
    {"only a failed read since", {timed_out, buttons_read_failed, woken}, true, false},
    {"another register read since", {woken, status_read}, true, false},
};

TEST(DaemonRun, StartUpStepsFromTheTrace)
{
    for (const StartUpCase &c : start_up_cases) {
        EXPECT_EQ(vorlix_sim::daemon_set_up(c.trace), c.set_up) << c.what;
        EXPECT_EQ(vorlix_sim::daemon_watching(c.trace), c.watching) << c.what;
    }
}

// The wait failed, and its message holds each of the parts.
void expect_failed(const char *what, const vorlix_sim::DaemonWait &wait,
                   const std::vector<std::string> &parts)
{
    SCOPED_TRACE(what);
    EXPECT_FALSE(wait);
    for (const std::string &part : parts)
        EXPECT_NE(wait.message.find(part), std::string::npos) << "no \"" << part << "\" in:\n"
                                                              << wait.message;
}

// A program whose start-up differs from the daemon's (one line and the
// expander, no power chip) is set up at its first wait, and watching once it
// has read the buttons after an edge; till then a wait for it fails and
// says why.
TEST(DaemonRun, AProgramIsSetUpAtItsFirstWait)
{
    vorlix_sim::DaemonOptions options;
    options.daemon = VORLIX_SIM_WATCH_GPIO;
    options.args = {"1"};
    vorlix_sim::Process program = vorlix_sim::start_daemon(options);
    vorlix_sim::Sim &sim = program.sim();

    const vorlix_sim::DaemonWait set_up = vorlix_sim::wait_daemon_set_up(sim);
    ASSERT_TRUE(set_up) << set_up.message;
    EXPECT_EQ(set_up.message, "");
    expect_failed("no edge yet",
                  vorlix_sim::wait_daemon_watching(sim, std::chrono::milliseconds(200)),
                  {"the daemon was not watching within 200 ms: it has waited, but no read of the "
                   "buttons has succeeded since its first wait; its last calls (",
                   "\n  wait select"});

    sim.press(3);
    const vorlix_sim::DaemonWait watching = vorlix_sim::wait_daemon_watching(sim);
    EXPECT_TRUE(watching) << watching.message;
}

// A program that never waits is never set up: the wait fails at its timeout
// while the program runs, and as soon as the program has ended; either way
// with the last calls of the trace.
// Not in a cross build: the shell is the build machine's, which the emulator
// cannot run.
#if !defined(VORLIX_CROSS_BUILD)
TEST(DaemonRun, AProgramThatNeverWaitsIsNotSetUp)
{
    vorlix_sim::DaemonOptions options;
    options.daemon = "/bin/sh";
    // It opens a file of the board, then waits for the file "end" in HOME,
    // not on the board.
    options.args = {"-c", "echo 35 > /sys/class/gpio/export; "
                          "while [ ! -e \"$HOME/end\" ]; do sleep 0.01; done"};
    vorlix_sim::Process program = vorlix_sim::start_daemon(options);
    vorlix_sim::Sim &sim = program.sim();

    expect_failed("running", vorlix_sim::wait_daemon_set_up(sim, std::chrono::milliseconds(300)),
                  {"the daemon was not set up within 300 ms: it has not waited on the board yet; "
                   "its last calls (",
                   "\n  open /sys/class/gpio/export "});

    // The program ends while the wait for it runs (a wait that starts after
    // the end has no trace of its own to show).
    std::thread end([&program] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(program.root() + "/home/end").put('\n');
    });
    const vorlix_sim::DaemonWait ended = vorlix_sim::wait_daemon_watching(sim);
    end.join();
    expect_failed("ended", ended,
                  {"the daemon was not watching when its board stopped answering (board "
                   "connection lost): it has not waited on the board yet; its last calls (",
                   "\n  close /sys/class/gpio/export "});
    const auto status = program.wait(vorlix_sim::daemon_start_timeout);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
}
#endif

TEST(DaemonRun, ButtonReadsCountOnlyThoseThatSucceeded)
{
    EXPECT_EQ(vorlix_sim::daemon_button_reads(
                  {buttons_read, buttons_read_failed, status_read, buttons_read, last_power_write}),
              2);
}

// Events are taken by their numbers on the board: a stream the board has
// forgotten ("clear events") and started again still hands out every new
// event once.
TEST(DaemonRun, FollowingHandsOutEachKeyEventAndByteOnce)
{
    using vorlix_sim::InputEvent;
    vorlix_sim::DaemonFollow follow;
    std::vector<InputEvent> events = {{1, 30, 1, 0, 0}, {0, 0, 0, 0, 1}};
    EXPECT_EQ(vorlix_sim::take_key_events(follow, events),
              (std::vector<InputEvent>{{1, 30, 1, 0}}));
    EXPECT_TRUE(vorlix_sim::take_key_events(follow, events).empty());
    events.push_back({1, 30, 2, 0, 2});
    events.push_back({0, 0, 1, 0, 3});
    EXPECT_EQ(vorlix_sim::take_key_events(follow, events),
              (std::vector<InputEvent>{{1, 30, 2, 0}}));
    // Forgotten, then one more event: fewer events than taken, all of them new.
    events = {{1, 30, 0, 0, 4}};
    EXPECT_EQ(vorlix_sim::take_key_events(follow, events),
              (std::vector<InputEvent>{{1, 30, 0, 0}}));
    EXPECT_TRUE(vorlix_sim::take_key_events(follow, events).empty());
    EXPECT_TRUE(vorlix_sim::is_key_change(events[0]));
    EXPECT_FALSE(vorlix_sim::is_key_change({1, 30, 2, 0})); // a repeat
    EXPECT_FALSE(vorlix_sim::is_key_change({0, 0, 0, 0}));  // a report
}

// The mapping file is where the daemon looks first, in the HOME given or the
// sandbox's; the simulator's layer is all that is preloaded.
// Not in a cross build: the preload goes to the emulator's guest, not to its
// environment.
#if !defined(VORLIX_CROSS_BUILD)
TEST(DaemonRun, StartWritesTheMappingAndPreloadsTheBoard)
{
    namespace fs = std::filesystem;
    const vorlix_test::TempDir folder("vorlix-daemon-run-test");
    const fs::path own_home = folder.path() / "home";
    for (const std::string &home : {std::string(), own_home.string()}) {
        vorlix_sim::DaemonOptions options;
        options.daemon = "/bin/sh";
        options.args = {"-c", "cat \"$HOME/.vorlix_gpio_mapping.conf\"; echo \"$LD_PRELOAD\""};
        options.mapping = "0\n0,KEYBOARD,KEY_A\n";
        options.home = home;
        {
            vorlix_sim::Process shell = vorlix_sim::start_daemon(options);
            const auto status = shell.wait(vorlix_sim::daemon_start_timeout);
            ASSERT_TRUE(status && status->exited) << shell.stderr_text();
            EXPECT_EQ(shell.stdout_text(),
                      "0\n0,KEYBOARD,KEY_A\n" + vorlix_sim::library_path() + "\n")
                << "HOME " << (home.empty() ? "<root>/home" : home);
        }
        fs::remove_all(own_home);
    }
}
#endif

} // namespace
