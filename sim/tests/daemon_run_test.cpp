// SPDX-License-Identifier: MIT
// How far the daemon's start-up has come, read from its board's trace, and
// how it is started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

TraceEntry slave(int addr, int result)
{
    TraceEntry e = i2c("slave", -1, -1, result);
    e.value = addr;
    return e;
}

const TraceEntry power_line = opened("/sys/class/gpio/gpio37/value");
const TraceEntry last_power_write = i2c("write_byte_data", vorlix_sim::axp209_address, 0x44);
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

const StartUpCase start_up_cases[] = {
    {"nothing yet", {}, false, false},
    {"power chip's line not opened yet", {last_power_write, buttons_read}, false, false},
    {"its last register written", {power_line, last_power_write}, true, false},
    {"its address refused", {power_line, slave(vorlix_sim::axp209_address, -16)}, true, false},
    {"another address refused",
     {power_line, slave(vorlix_sim::expander_address, -16)},
     false,
     false},
    {"the bus did not open", {power_line, opened("/dev/i2c-0", -1)}, true, false},
    {"buttons read after the set-up", {power_line, last_power_write, buttons_read}, true, true},
    {"only a failed read since", {power_line, last_power_write, buttons_read_failed}, true, false},
    {"another register read since", {power_line, last_power_write, status_read}, true, false},
};

TEST(DaemonRun, StartUpStepsFromTheTrace)
{
    for (const StartUpCase &c : start_up_cases) {
        EXPECT_EQ(vorlix_sim::daemon_set_up(c.trace), c.set_up) << c.what;
        EXPECT_EQ(vorlix_sim::daemon_watching(c.trace), c.watching) << c.what;
    }
}

TEST(DaemonRun, ButtonReadsCountOnlyThoseThatSucceeded)
{
    EXPECT_EQ(vorlix_sim::daemon_button_reads(
                  {buttons_read, buttons_read_failed, status_read, buttons_read, last_power_write}),
              2);
}

TEST(DaemonRun, FollowingHandsOutEachKeyEventAndByteOnce)
{
    using vorlix_sim::InputEvent;
    vorlix_sim::DaemonFollow follow;
    std::vector<InputEvent> events = {{1, 30, 1, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(vorlix_sim::take_key_events(follow, events),
              (std::vector<InputEvent>{{1, 30, 1, 0}}));
    EXPECT_TRUE(vorlix_sim::take_key_events(follow, events).empty());
    events.push_back({1, 30, 2, 0});
    events.push_back({0, 0, 1, 0});
    events.push_back({1, 30, 0, 0});
    EXPECT_EQ(vorlix_sim::take_key_events(follow, events),
              (std::vector<InputEvent>{{1, 30, 2, 0}, {1, 30, 0, 0}}));
    EXPECT_TRUE(vorlix_sim::is_key_change(events[0]));
    EXPECT_FALSE(vorlix_sim::is_key_change(events[2])); // a repeat
    EXPECT_FALSE(vorlix_sim::is_key_change(events[1])); // a report
}

// The mapping file is where the daemon looks first, in the HOME given or the
// sandbox's; the simulator's layer is all that is preloaded.
TEST(DaemonRun, StartWritesTheMappingAndPreloadsTheBoard)
{
    if (const char *emulator = std::getenv(vorlix_sim::env_emulator); emulator && *emulator)
        GTEST_SKIP() << "the preload goes to the emulator's guest, not to its environment";
    namespace fs = std::filesystem;
    const fs::path own_home = fs::temp_directory_path() / "vorlix-daemon-run-test-home";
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

} // namespace
