// SPDX-License-Identifier: MIT
// The daemon binary on the simulated handheld: start-up and shut-down order,
// stop requests at every stage, missing interrupt lines. The scenarios of
// scenario_test cover the button and power-key behaviour.
#include "daemon_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace
{

using e2e::Daemon;
using e2e::DaemonOptions;
using vorlix_sim::TraceEntry;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string stop_line = "Ctrl-C pressed, cleaning up and exiting..\n";
const std::string select_interrupted = "select: Interrupted system call\n";

const char *two_buttons_conf = "0,1\n"
                               "0,KEYBOARD,KEY_A,a,A\n"
                               "1,KEYBOARD,KEY_B,b,B\n";

using Match = std::function<bool(const TraceEntry &)>;

struct Step {
    std::string what;
    Match match;
};

Match uinput_op(const std::string &op)
{
    return [op](const TraceEntry &e) { return e.kind == "uinput" && e.op == op; };
}
Match write_of(const std::string &path, const std::string &data)
{
    return
        [=](const TraceEntry &e) { return e.kind == "write" && e.path == path && e.data == data; };
}
Match open_of(const std::string &path)
{
    return [=](const TraceEntry &e) { return e.kind == "open" && e.path == path; };
}
Match close_of(const std::string &path)
{
    return [=](const TraceEntry &e) { return e.kind == "close" && e.path == path; };
}
Match i2c(const std::string &op, int addr, int reg = -1, long long value = -1)
{
    return [=](const TraceEntry &e) {
        return e.kind == "i2c" && e.op == op && e.addr == addr && (reg < 0 || e.reg == reg) &&
               (value < 0 || e.value == value);
    };
}
Match slave(int addr)
{
    return
        [=](const TraceEntry &e) { return e.kind == "i2c" && e.op == "slave" && e.value == addr; };
}

// The steps appear in the trace in this order (other entries may come
// between them); reports the first one missing.
void expect_in_order(const std::vector<TraceEntry> &trace, const std::vector<Step> &steps)
{
    size_t at = 0;
    for (const auto &step : steps) {
        while (at < trace.size() && !step.match(trace[at])) {
            at++;
        }
        if (at == trace.size()) {
            std::string dump;
            for (const auto &e : trace) {
                dump += e.text + "\n";
            }
            ADD_FAILURE() << "missing, or out of order: " << step.what << "\ntrace:\n" << dump;
            return;
        }
        at++;
    }
}

// Microseconds from the first entry that matches `from` to the first after
// it that matches `to`; -1 when either is missing.
long long time_between(const std::vector<TraceEntry> &trace, const Match &from, const Match &to)
{
    const auto a = std::find_if(trace.begin(), trace.end(), from);
    const auto b = a == trace.end() ? a : std::find_if(a + 1, trace.end(), to);
    return b == trace.end() ? -1 : b->time_us - a->time_us;
}

// How many of the trace's entries match.
size_t tally(const std::vector<TraceEntry> &trace, const Match &match)
{
    return static_cast<size_t>(std::count_if(trace.begin(), trace.end(), match));
}

constexpr int EXP = vorlix_sim::expander_address;
constexpr int AXP = vorlix_sim::axp209_address;

const std::vector<Step> startup_steps = {
    {"uinput: EV_KEY", uinput_op("UI_SET_EVBIT")},
    {"uinput: set-up record", uinput_op("UI_DEV_SETUP")},
    {"uinput: device created", uinput_op("UI_DEV_CREATE")},
    {"export 35", write_of("/sys/class/gpio/export", "35")},
    {"edge both", write_of("/sys/class/gpio/gpio35/edge", std::string("both\0", 5))},
    {"value file of 35", open_of("/sys/class/gpio/gpio35/value")},
    {"expander bus", open_of("/dev/i2c-0")},
    {"expander address", slave(EXP)},
    {"expander configuration", i2c("write_word_data", EXP, 0x06, 0xFFFF)},
    {"expander input latch", i2c("write_word_data", EXP, 0x44, 0x0000)},
    {"expander pull enable", i2c("write_word_data", EXP, 0x46, 0xFFFF)},
    {"expander pull selection", i2c("write_word_data", EXP, 0x48, 0xFFFF)},
    {"expander interrupt mask", i2c("write_word_data", EXP, 0x4A, 0x0320)},
    {"export 37", write_of("/sys/class/gpio/export", "37")},
    {"edge falling", write_of("/sys/class/gpio/gpio37/edge", std::string("falling\0", 8))},
    {"value file of 37", open_of("/sys/class/gpio/gpio37/value")},
    {"power chip bus", open_of("/dev/i2c-0")},
    {"power chip address", slave(AXP)},
    {"IRQ enable 1", i2c("write_byte_data", AXP, 0x40, 0x00)},
    {"IRQ enable 2", i2c("write_byte_data", AXP, 0x41, 0x00)},
    {"IRQ enable 3", i2c("write_byte_data", AXP, 0x42, 0x03)},
    {"IRQ enable 4", i2c("write_byte_data", AXP, 0x43, 0x00)},
    {"IRQ enable 5", i2c("write_byte_data", AXP, 0x44, 0x00)},
};

// Start-up in order (keyboard, lines and chips), a mapped key working, then
// the shut-down in order; the keyboard's pauses are real here.
TEST(Lifecycle, StartupRunShutdownInOrderWithRealPauses)
{
    const auto launched = Clock::now();
    Daemon d({.conf = two_buttons_conf, .time_warp = false});
    ASSERT_TRUE(d.wait_ready());
    const auto ready = Clock::now();
    // The keyboard waits a second after its creation, before the rest.
    EXPECT_GE(ready - launched, milliseconds(1000));

    auto trace = d.sim().trace();
    expect_in_order(trace, startup_steps);
    const auto created = std::find_if(trace.begin(), trace.end(),
                                      [](const TraceEntry &e) { return e.op == "UI_DEV_CREATE"; });
    ASSERT_NE(created, trace.end());
    const vorlix_sim::UinputDevice dev = d.sim().uinput_device();
    EXPECT_EQ(dev.name, "uinput-sample");
    EXPECT_TRUE(d.sim().gpio_exported(35));
    EXPECT_EQ(d.sim().gpio_edge(35), "both");
    EXPECT_EQ(d.sim().gpio_edge(37), "falling");

    d.sim().press(1);
    ASSERT_TRUE(d.wait_key_events(1));
    d.sim().release(1);
    ASSERT_TRUE(d.wait_key_events(2));
    EXPECT_EQ(e2e::key_events(d.sim()), (std::vector<std::string>{"KEY_B down", "KEY_B up"}));

    // Shut-down: the lines and both buses closed, then the keyboard waits two
    // seconds before it is destroyed. The lines stay exported. The SIGINT is
    // to find the daemon in its wait, past the passes of the release, which
    // take long under an emulator or valgrind.
    std::this_thread::sleep_for(milliseconds(200));
    d.sim().clear_trace();
    const auto interrupted = Clock::now();
    ASSERT_TRUE(d.process().kill(SIGINT));
    ASSERT_TRUE(d.sim().wait_until(
        [](vorlix_sim::Sim &s) { return tally(s.trace(), close_of("/dev/i2c-0")) == 2; },
        e2e::event_timeout));
    trace = d.sim().trace();
    expect_in_order(trace, {
                               {"close value file of 35", close_of("/sys/class/gpio/gpio35/value")},
                               {"close expander bus", close_of("/dev/i2c-0")},
                               {"close value file of 37", close_of("/sys/class/gpio/gpio37/value")},
                               {"close power chip bus", close_of("/dev/i2c-0")},
                           });
    EXPECT_EQ(tally(trace, uinput_op("UI_DEV_DESTROY")), 0u) << "destroyed without the pause";
    EXPECT_EQ(
        tally(trace, [](const TraceEntry &e) { return e.path == "/sys/class/gpio/unexport"; }), 0u);
    EXPECT_TRUE(d.sim().gpio_exported(35));
    EXPECT_TRUE(d.sim().gpio_exported(37));

    const auto status = d.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_GE(Clock::now() - interrupted, milliseconds(2000));
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(d.stdout_text(), stop_line);
    EXPECT_EQ(d.stderr_text(), select_interrupted);

    // The keyboard goes last, once.
    trace = d.process().final_board().trace();
    expect_in_order(trace, {{"close power chip bus", close_of("/dev/i2c-0")},
                            {"close power chip bus", close_of("/dev/i2c-0")},
                            {"keyboard destroyed", uinput_op("UI_DEV_DESTROY")},
                            {"keyboard closed", close_of("/dev/uinput")}});
    EXPECT_EQ(tally(trace, uinput_op("UI_DEV_DESTROY")), 1u);
}

// The mapping file is read after the keyboard exists and before the first
// line is set up: with the file a pipe that nobody writes yet, the daemon
// holds between the two, and goes on once the configuration arrives.
TEST(Lifecycle, ConfigurationReadBetweenKeyboardAndLines)
{
    Daemon d({.has_conf = false, .files = {{"etc/vorlix_gpio_mapping.conf", two_buttons_conf}}});
    ASSERT_TRUE(d.wait_ready());
    const auto trace = d.sim().trace();
    const auto at = [&trace](const auto &match) {
        return std::find_if(trace.begin(), trace.end(), match) - trace.begin();
    };
    const auto created = at(uinput_op("UI_DEV_CREATE"));
    const auto read = at([](const vorlix_sim::TraceEntry &e) {
        return e.kind == "open" && e.path == "/etc/vorlix_gpio_mapping.conf" && e.result >= 0;
    });
    const auto exported = at(write_of("/sys/class/gpio/export", "35"));
    ASSERT_LT(exported, static_cast<std::ptrdiff_t>(trace.size()));
    EXPECT_LT(created, read) << "the configuration was read before the keyboard was made";
    EXPECT_LT(read, exported) << "a line was set up before the configuration was read";

    d.sim().press(1);
    ASSERT_TRUE(d.wait_key_events(1));
    d.sim().release(1);
    ASSERT_TRUE(d.wait_key_events(2));
    EXPECT_EQ(e2e::key_events(d.sim()), (std::vector<std::string>{"KEY_B down", "KEY_B up"}));
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

// A stop request during start-up (in the keyboard's pause after its
// creation): the pause runs its full second, start-up still completes, no
// pass runs (the expander is never read), the shut-down follows, status 0.
TEST(Lifecycle, SigintDuringStartup)
{
    Daemon d({.conf = two_buttons_conf, .time_warp = false});
    ASSERT_TRUE(d.sim().wait_until(
        [](vorlix_sim::Sim &s) { return tally(s.trace(), uinput_op("UI_DEV_CREATE")) == 1; },
        e2e::event_timeout));
    ASSERT_TRUE(d.process().kill(SIGINT));

    // Inside the keyboard's two-second pause before its destruction.
    ASSERT_TRUE(d.sim().wait_until(
        [](vorlix_sim::Sim &s) { return tally(s.trace(), close_of("/dev/i2c-0")) == 2; },
        e2e::event_timeout));
    const auto trace = d.sim().trace();
    expect_in_order(trace, startup_steps);
    expect_in_order(trace, {{"close value file of 37", close_of("/sys/class/gpio/gpio37/value")},
                            {"close power chip bus", close_of("/dev/i2c-0")}});
    EXPECT_EQ(tally(trace, i2c("read_word_data", EXP)), 0u) << "a pass ran after the stop request";
    EXPECT_EQ(tally(trace, [](const TraceEntry &e) { return e.kind == "read"; }), 0u)
        << "a value file was read after the stop request";

    const auto status = d.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(d.stdout_text(), stop_line);
    EXPECT_EQ(d.stderr_text(), "");
    const auto left = d.process().final_board().trace();
    EXPECT_EQ(tally(left, i2c("read_word_data", EXP)), 0u) << "a pass ran after the stop request";
    EXPECT_EQ(tally(left, uinput_op("UI_DEV_DESTROY")), 1u);
    EXPECT_GE(
        time_between(left, uinput_op("UI_DEV_CREATE"), write_of("/sys/class/gpio/export", "35")),
        1000000)
        << "the pause after the keyboard's creation was cut short";
}

// Two stop requests, the second in the keyboard's pause before its
// destruction: the line twice, one shut-down, the pause its full two
// seconds, status 0.
TEST(Lifecycle, SigintTwice)
{
    Daemon d({.conf = two_buttons_conf, .time_warp = false});
    ASSERT_TRUE(d.wait_ready());
    // The first SIGINT is to find the daemon in its wait: past the passes of
    // start-up (the lines report an edge once opened), which take long under
    // an emulator, and into the second-long wait after an expander read.
    ASSERT_TRUE(d.wait_expander_reads(1));
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_TRUE(d.process().kill(SIGINT));
    ASSERT_TRUE(d.sim().wait_until(
        [](vorlix_sim::Sim &s) { return tally(s.trace(), close_of("/dev/i2c-0")) == 2; },
        e2e::event_timeout));
    ASSERT_TRUE(d.process().kill(SIGINT));
    const auto status = d.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(d.stdout_text(), stop_line + stop_line);
    EXPECT_EQ(d.stderr_text(), select_interrupted);
    const auto left = d.process().final_board().trace();
    EXPECT_EQ(tally(left, close_of("/dev/i2c-0")), 2u);
    EXPECT_EQ(tally(left, close_of("/sys/class/gpio/gpio35/value")), 1u);
    EXPECT_EQ(tally(left, uinput_op("UI_DEV_DESTROY")), 1u);
    EXPECT_GE(
        time_between(left, close_of("/sys/class/gpio/gpio37/value"), uinput_op("UI_DEV_DESTROY")),
        2000000)
        << "the pause before the keyboard's destruction was cut short";
}

// SIGINT to the daemon alone while a mapping's command runs: the command
// finishes, the rest of the pass follows (the second changed pin), then the
// orderly stop.
TEST(Lifecycle, SigintDuringShellCommand)
{
    Daemon d({.conf = "0,1\n"
                      "0,SHELL_COMMAND,echo started >> \"$HOME/log\"; sleep 1; echo done >> "
                      "\"$HOME/log\",cmd,command\n"
                      "1,KEYBOARD,KEY_B,b,B\n"});
    ASSERT_TRUE(d.wait_ready());
    d.sim().press({0, 1});
    const std::string log = d.home() + "/log";
    ASSERT_TRUE(e2e::wait_file(log, "started\n"));
    ASSERT_TRUE(d.process().kill(SIGINT));
    const auto status = d.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(vorlix_test::read_text(log), "started\ndone\n");
    EXPECT_EQ(d.stdout_text(), stop_line);
    EXPECT_EQ(d.stderr_text(), "") << "the stop came during the command, not during a wait";
    // The rest of the pass (the second pin) still ran once the command ended.
    const auto events = d.process().final_board().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(e2e::key_event_name(events.front()), "KEY_B down");
}

// Ctrl-C at the terminal of a daemon run by hand while a mapping's command
// runs: the command, in a process group of its own, is not in the terminal's
// foreground group, yet it ends by the SIGINT as when it shared the daemon's
// group; the rest of the pass follows, then the orderly stop.
TEST(Lifecycle, CtrlCAtTheTerminalDuringShellCommandEndsTheCommandToo)
{
    const int leader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(leader, 0);
    ASSERT_EQ(grantpt(leader), 0);
    ASSERT_EQ(unlockpt(leader), 0);
    const int follower = open(ptsname(leader), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(follower, 0);
    Daemon d({.conf = "0,1\n"
                      "0,SHELL_COMMAND,echo started >> \"$HOME/log\"; sleep 30; echo done >> "
                      "\"$HOME/log\",cmd,command\n"
                      "1,KEYBOARD,KEY_B,b,B\n",
              .terminal = follower});
    close(follower);
    ASSERT_TRUE(d.wait_ready());
    d.sim().press({0, 1});
    const std::string log = d.home() + "/log";
    ASSERT_TRUE(e2e::wait_file(log, "started\n"));
    ASSERT_EQ(write(leader, "\x03", 1), 1); // the terminal's interrupt character
    const auto status = d.wait_exit();
    close(leader);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(vorlix_test::read_text(log), "started\n") << "the command ran to its end";
    const auto runs = d.process().final_board().commands_run();
    const auto end = std::find_if(runs.begin(), runs.end(),
                                  [](const vorlix_sim::CommandRun &r) { return !r.started; });
    ASSERT_NE(end, runs.end()) << "the command's end was not collected";
    EXPECT_TRUE(WIFSIGNALED(end->status) && WTERMSIG(end->status) == SIGINT)
        << "wait status " << end->status;
    EXPECT_EQ(d.stdout_text(), stop_line);
    const auto events = d.process().final_board().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(e2e::key_event_name(events.front()), "KEY_B down");
}

// Under a service manager the daemon's standard output is a pipe: each line
// must reach it when it is complete, not when the daemon exits.
TEST(Lifecycle, LinesReachAPipeWhileRunning)
{
    Daemon d({.conf = "0,1\n"
                      "0+1,KEYBOARD,KEY_C,c,both\n",
              .line_buffered_stdout = false});
    ASSERT_TRUE(d.wait_ready());
    d.sim().press({0, 1}); // the chord fires once for each pin: the warning
    const std::string warning =
        "WARNING in find_and_call_mapping_function - Activating already activated mapping both\n";
    EXPECT_TRUE(d.sim().wait_until([&](vorlix_sim::Sim &) { return d.stdout_text() == warning; },
                                   e2e::event_timeout))
        << "stdout so far: " << d.stdout_text();
    ASSERT_TRUE(d.stop().has_value());
    EXPECT_EQ(d.stdout_text(), warning + stop_line);
}

// The command's output and the daemon's own lines keep their order: what the
// daemon printed before the command comes first.
TEST(Lifecycle, OutputBeforeCommandComesFirst)
{
    // Standard output not a terminal, as when it goes to a file or a pipe.
    Daemon d({.conf = "0,1\n"
                      "0+1,SHELL_COMMAND,echo from the command,cmd,both\n",
              .line_buffered_stdout = false});
    ASSERT_TRUE(d.wait_ready());
    d.sim().press({0, 1}); // the chord fires twice: once for each pin, with the warning
    ASSERT_TRUE(d.sim().wait_until(
        [&](vorlix_sim::Sim &) {
            const std::string out = d.stdout_text();
            const auto first = out.find("from the command");
            return first != std::string::npos &&
                   out.find("from the command", first + 1) != std::string::npos;
        },
        e2e::event_timeout));
    ASSERT_TRUE(d.stop().has_value());
    EXPECT_EQ(
        d.stdout_text(),
        "from the command\n"
        "WARNING in find_and_call_mapping_function - Activating already activated mapping both\n"
        "from the command\n" +
            stop_line);
}

// Idle, the daemon wakes once a second and reads the expander: the timeout
// of the wait is set afresh for every wait.
TEST(Lifecycle, IdleDaemonPollsOncePerSecond)
{
    Daemon d({.conf = two_buttons_conf});
    ASSERT_TRUE(d.wait_ready());
    const int before = d.expander_reads();
    std::this_thread::sleep_for(milliseconds(2500));
    const int polls = d.expander_reads() - before;
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 4);
    EXPECT_TRUE(e2e::key_events(d.sim()).empty());
    ASSERT_TRUE(d.stop().has_value());
}

// Without the value file of GPIO 35 the buttons are still read, at the
// one-second polls, but a pass woken by the power chip does not read them.
TEST(MissingLine, ExpanderLineSeenOnlyAtThePoll)
{
    Daemon d({.conf = two_buttons_conf, .settings = "remove /sys/class/gpio/gpio35/value"});
    ASSERT_TRUE(d.wait_ready());
    ASSERT_TRUE(d.wait_expander_reads(1));
    // Just after a poll: the next is a second away.
    d.sim().press(0);
    d.sim().power_key_short();
    ASSERT_TRUE(d.wait_key_events(3));
    EXPECT_EQ(e2e::key_events(d.sim()),
              (std::vector<std::string>{"KEY_Q down", "KEY_Q up", "KEY_A down"}));
    d.sim().release(0);
    ASSERT_TRUE(d.wait_key_events(4));
    const auto trace = d.sim().trace();
    EXPECT_EQ(tally(trace,
                    [](const TraceEntry &e) {
                        return e.kind == "read" && e.path == "/sys/class/gpio/gpio35/value";
                    }),
              0u);
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(d.stderr_text(), "gpio/fd_open: No such file or directory\n" + select_interrupted);
}

// Without GPIO 37 (the board lacks the line: no edge, no value file) the
// power key is never serviced; the buttons still work.
TEST(MissingLine, PowerChipLineNeverServiced)
{
    Daemon d({.conf = two_buttons_conf, .settings = "remove gpio 37"});
    ASSERT_TRUE(d.wait_ready());
    d.sim().power_key_short();
    d.sim().press(1);
    ASSERT_TRUE(d.wait_key_events(1));
    d.sim().release(1);
    ASSERT_TRUE(d.wait_key_events(2));
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(e2e::key_events(d.sim()), (std::vector<std::string>{"KEY_B down", "KEY_B up"}));
    EXPECT_EQ(tally(d.sim().trace(), i2c("read_byte_data", AXP, 0x4A)), 0u);
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(d.stderr_text(), "gpio/set-edge: No such file or directory\n"
                               "gpio/fd_open: No such file or directory\n" +
                                   select_interrupted);
}

} // namespace
