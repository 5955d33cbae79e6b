// SPDX-License-Identifier: MIT
// The fault matrix: one row per fault of the platform the daemon meets on
// the handheld, with when it starts and when it ends, run end to end on the
// simulated handheld. docs/reliability.md has the same table for users.
//
// Every row: the daemon starts (the fault may already be there), the fault
// starts, a button press and a power-key press are made while it lasts, the
// fault ends (by itself or cleared), a button press and a power-key press are
// made again, and the daemon is stopped. Each row says which key events each
// of those presses gives, which reports the daemon prints, and how it ends.
// Every row also checks:
//  - no crash: the exit status of the row (0 after SIGINT);
//  - nothing reported as success that failed: every key record whose write
//    failed is reported on standard error;
//  - the CPU bounded while the fault lasts: over that window (2 s), at most
//    40 failed chip transfers, and between 1 and 60 waits of the watch loop
//    (one per pass). A loop that spins makes tens of thousands of failed
//    transfers in that time and never waits.
#include "daemon_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <chrono>
#include <csignal>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using e2e::Daemon;
using std::chrono::milliseconds;
using vorlix_sim::TraceEntry;
using Events = std::vector<std::string>;

const Events A = {"KEY_A down", "KEY_A up"};
const Events Q = {"KEY_Q down", "KEY_Q up"};
const Events none = {};

const Events B = {"KEY_B down", "KEY_B up"};
// Pin 0 is the button; the command of pin 1 runs a second, for the signal
// rows; pin 2 and the chord 2+3 are held across a fault; the command of pin
// 4 signals its own process group.
const char *conf = "0,1,2,3,4\n"
                   "0,KEYBOARD,KEY_A,a,A\n"
                   "1,SHELL_COMMAND,sleep 1; echo done >> \"$HOME/command\",c,C\n"
                   "2,KEYBOARD,KEY_B,b,B\n"
                   "2+3,KEYBOARD,KEY_C,bc,BC\n"
                   "4,SHELL_COMMAND,kill 0,k,K\n";

// How a row's run ends.
enum class Stop {
    sigint,                // SIGINT while the daemon waits: the normal stop
    sigint_in_start_pause, // SIGINT during the second after the keyboard's creation
    sigint_in_command,     // SIGINT while a mapping's command runs
    sigint_twice,          // a second SIGINT during the two seconds before the destruction
    sigint_burst,          // twenty SIGINTs at once while the daemon waits
    sigterm_in_command,    // SIGTERM while a mapping's command runs (default action)
    sighup_in_command,     // SIGHUP likewise
};

struct Row {
    std::string name;
    const char *fault = "";
    const char *starts = "";     // when the fault starts
    std::string at_start_up{};   // simulator commands before the daemon runs
    std::string while_running{}; // simulator commands once it runs
    // Pins held from before the fault starts (pressed one after the other,
    // each seen by the daemon) until the fault has lasted its window, and the
    // key events of that hold: its presses, then its release.
    std::string held{};
    Events held_events{};
    int commands = 0;                       // commands run by the row's presses (the stop's aside)
    const char *ends = "";                  // when it ends
    bool cleared = false;                   // the test clears it after the window
    Events button_during{}, power_during{}; // a button press and release, a power-key press
    Events power_late{};                    // when the fault ends: a press latched meanwhile
    Events button_after{}, power_after{};
    std::vector<std::string> reports{}; // texts on standard output or error
    // Reports of a change of state: each stands exactly once in the output.
    std::vector<std::string> reports_once{};
    // What the board holds once the fault has ended (a chip's registers).
    std::function<void(vorlix_sim::Sim &)> board_after{};
    Stop stop = Stop::sigint;
    bool keyboard = true;      // the virtual keyboard gets created
    int transfers_per_try = 1; // failed transfers one try of the failing chip costs
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

std::string eio(const char *label)
{
    return std::string(label) + ": Input/output error";
}

// The expander's set-up as the daemon writes it: pull-ups on every pin,
// pins 5, 8 and 9 masked.
void expander_set_up(vorlix_sim::Sim &s)
{
    EXPECT_EQ(s.expander_register(0x46), 0xFF) << "pull enable, port 0";
    EXPECT_EQ(s.expander_register(0x47), 0xFF) << "pull enable, port 1";
    EXPECT_EQ(s.expander_register(0x4a), 0x20) << "interrupt mask, port 0";
    EXPECT_EQ(s.expander_register(0x4b), 0x03) << "interrupt mask, port 1";
}

std::vector<Row> rows()
{
    const std::string exp = "0x20", axp = "0x34";
    const char *running = "while running";
    const char *at_start = "at start-up";
    std::vector<Row> r;
    // Transfers to one chip failing. The expander: the buttons are dead while
    // it fails, the power key works; the power chip: the power key is dead,
    // its press is kept in the chip and arrives once it answers again.
    struct Count {
        const char *name;
        int count;
        const char *err;
        const char *ends;
    };
    const Count counts[] = {
        {"once_eio", 1, "EIO", "after 1 transfer"},
        {"three_times_enxio", 3, "ENXIO", "after 3 transfers"},
        {"1000_times_eremoteio", 1000, "EREMOTEIO", "after 1,000 transfers: cleared after 2 s"},
        {"for_good_eio", -1, "EIO", "cleared after 2 s"},
        {"for_good_enxio", -1, "ENXIO", "cleared after 2 s"},
        {"for_good_eremoteio", -1, "EREMOTEIO", "cleared after 2 s"},
        {"for_good_etimedout", -1, "ETIMEDOUT", "cleared after 2 s"},
    };
    for (const Count &c : counts) {
        const bool glitch = c.count >= 1 && c.count <= 3; // retried at once
        // Appended piece by piece: GCC 12 at -O3 warns of a false overlap
        // (its bug 105329) in "literal" + std::string.
        std::string fail = " ";
        fail += std::to_string(c.count);
        fail += ' ';
        fail += c.err;
        r.push_back({.name = std::string("expander_") + c.name,
                     .fault = "expander transfers fail",
                     .starts = running,
                     .while_running = "fail i2c " + exp + fail,
                     .ends = c.ends,
                     .cleared = !glitch,
                     .button_during = glitch ? A : none,
                     .power_during = Q,
                     .button_after = A,
                     .power_after = Q});
        r.push_back({.name = std::string("power_chip_") + c.name,
                     .fault = "power chip transfers fail",
                     .starts = running,
                     .while_running = "fail i2c " + axp + fail,
                     .ends = c.ends,
                     .cleared = !glitch,
                     .button_during = A,
                     .power_during = glitch ? Q : none,
                     .power_late = glitch ? none : Q,
                     .button_after = A,
                     .power_after = Q});
    }
    const Row more[] = {
        {.name = "expander_address_refused",
         .fault = "I2C_SLAVE refused for the expander (a kernel driver holds 0x20)",
         .starts = at_start,
         .at_start_up = "busy i2c " + exp,
         .ends = "never: the address is bound only at set-up",
         .cleared = true,
         .button_during = none,
         .power_during = Q,
         .button_after = none,
         .power_after = Q,
         .reports = {"Failed to acquire bus access and/or talk to slave."}},
        {.name = "power_chip_address_refused",
         .fault = "I2C_SLAVE refused for the power chip (a kernel driver holds 0x34)",
         .starts = at_start,
         .at_start_up = "busy i2c " + axp,
         .ends = "never: the address is bound only at set-up",
         .cleared = true,
         .button_during = A,
         .power_during = none,
         .button_after = A,
         .power_after = none,
         .reports = {"In axp209_init - Failed to acquire bus access and/or talk to slave."}},
        {.name = "expander_set_up_writes_fail",
         .fault = "the expander's five set-up writes fail",
         .starts = at_start,
         .at_start_up = "fail i2c " + exp + " 5 EIO write",
         .ends = "after the 5 writes: the first pass sets the chip up again",
         .cleared = false,
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         // Without the second set-up the interrupt mask would keep its
         // power-on value, every pin masked: the buttons seen at the poll only.
         .board_after =
             [](vorlix_sim::Sim &s) {
                 EXPECT_EQ(s.expander_register(0x4a), 0x20) << "interrupt mask, port 0";
                 EXPECT_EQ(s.expander_register(0x4b), 0x03) << "interrupt mask, port 1";
             }},
        {.name = "power_chip_set_up_writes_fail",
         .fault = "the power chip's five set-up writes fail, then another of its sources fires",
         .starts = at_start,
         .at_start_up = "fail i2c " + axp + " 5 EIO write",
         // A source of IRQ status 1 (enabled at power-on) fires: had the
         // enables kept their power-on values, it would hold the line low,
         // and no power-key press would signal again.
         .while_running = "register " + axp + " 0x48 0x08",
         .ends = "after the 5 writes: the first pass sets the chip up again",
         .cleared = false,
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports = {"ERROR initializing interrupts 1 for AXP209",
                     "ERROR initializing interrupts 5 for AXP209"},
         .reports_once = {"AXP209 interrupts initialized"},
         .board_after =
             [](vorlix_sim::Sim &s) {
                 for (int reg = 0x40; reg <= 0x44; ++reg)
                     EXPECT_EQ(s.axp209_register(reg), reg == 0x42 ? 0x03 : 0x00)
                         << "IRQ enable " << reg - 0x3f;
             }},
        {.name = "uinput_missing",
         .fault = "/dev/uinput missing",
         .starts = at_start,
         .at_start_up = "remove /dev/uinput",
         .ends = "never: the keyboard is created only at start-up",
         .cleared = true,
         .button_during = none,
         .power_during = none,
         .button_after = none,
         .power_after = none,
         .reports = {"/dev/uinput: No such file or directory", "error: write: Bad file descriptor",
                     // Under qemu-user the refused request's error is ENOSYS.
                     "error: ioctl: "},
         .keyboard = false},
        {.name = "i2c_bus_missing",
         .fault = "/dev/i2c-0 missing (i2c-dev not loaded yet)",
         .starts = at_start,
         .at_start_up = "remove /dev/i2c-0",
         .ends = "never: the bus is opened only at set-up",
         .cleared = true,
         .button_during = none,
         .power_during = none,
         .button_after = none,
         .power_after = none,
         .reports = {"Failed to open the I2C bus /dev/i2c-0",
                     "In axp209_init - Failed to open the I2C bus /dev/i2c-0"}},
        {.name = "gpio35_missing",
         .fault = "GPIO line 35 (the expander's interrupt) missing",
         .starts = at_start,
         .at_start_up = "remove gpio 35",
         .ends = "never: the line is opened only at set-up",
         .cleared = false,
         // The buttons are seen at the one-second poll.
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports = {"gpio/set-edge: No such file or directory",
                     "gpio/fd_open: No such file or directory"}},
        {.name = "gpio37_missing",
         .fault = "GPIO line 37 (the power chip's interrupt) missing",
         .starts = at_start,
         .at_start_up = "remove gpio 37",
         .ends = "never: the line is opened only at set-up",
         .cleared = false,
         .button_during = A,
         .power_during = none,
         .button_after = A,
         .power_after = none,
         .reports = {"gpio/set-edge: No such file or directory",
                     "gpio/fd_open: No such file or directory"}},
        {.name = "gpio35_value_file_missing",
         .fault = "the value file of GPIO 35 missing",
         .starts = at_start,
         .at_start_up = "remove /sys/class/gpio/gpio35/value",
         .ends = "never: the file is opened only at set-up",
         .cleared = true,
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports = {"gpio/fd_open: No such file or directory"}},
        {.name = "gpio37_value_file_missing",
         .fault = "the value file of GPIO 37 missing",
         .starts = at_start,
         .at_start_up = "remove /sys/class/gpio/gpio37/value",
         .ends = "never: the file is opened only at set-up",
         .cleared = true,
         .button_during = A,
         .power_during = none,
         .button_after = A,
         .power_after = none,
         .reports = {"gpio/fd_open: No such file or directory"}},
        // The device's sleep: the expander's supply cut (or a brown-out), so
        // it comes back with its power-on registers: no pulls (released
        // buttons float, here low) and every pin masked (no interrupt).
        {.name = "expander_loses_power_while_idle",
         .fault = "the expander loses power and comes back with its power-on registers",
         .starts = running,
         .while_running = "lose-power " + exp,
         .ends = "the poll finds the set-up lost and writes it again",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports_once = {"PCAL6416A lost its set-up"},
         .board_after = expander_set_up},
        {.name = "expander_loses_power_while_a_key_is_held",
         .fault = "the expander loses power while a key is held",
         .starts = running,
         .while_running = "lose-power " + exp,
         .held = "2",
         .held_events = B,
         .ends = "the poll finds the set-up lost and writes it again",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports_once = {"PCAL6416A lost its set-up"},
         .board_after = expander_set_up},
        {.name = "expander_loses_power_while_a_chord_is_held",
         .fault = "the expander loses power while a chord is held",
         .starts = running,
         .while_running = "lose-power " + exp,
         .held = "2 3",
         .held_events = {"KEY_B down", "KEY_C down", "KEY_C up", "KEY_B up"},
         .ends = "the poll finds the set-up lost and writes it again",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports_once = {"PCAL6416A lost its set-up"},
         .board_after = expander_set_up},
        {.name = "expander_loses_power_during_a_command",
         .fault = "the expander loses power while a mapping's command runs",
         .starts = running,
         .while_running = "lose-power " + exp,
         .held = "1",
         .commands = 1,
         .ends = "the poll after the command finds the set-up lost and writes it again",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports_once = {"PCAL6416A lost its set-up"},
         .board_after = expander_set_up},
        {.name = "sleep_with_a_key_held",
         .fault = "the daemon stopped for 1.5 s (a sleep) while a key is held",
         .starts = running,
         .while_running = "suspend 1500",
         .held = "2",
         .held_events = B,
         .ends = "after 1.5 s",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q},
        {.name = "sleep_with_a_key_held_and_the_expander_losing_power",
         .fault = "the daemon stopped for 1.5 s (a sleep) while a key is held, the expander "
                  "losing power meanwhile",
         .starts = running,
         .while_running = "suspend 1500 " + exp,
         .held = "2",
         .held_events = B,
         .ends = "the first poll after the sleep finds the set-up lost and writes it again",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports_once = {"PCAL6416A lost its set-up"},
         .board_after = expander_set_up},
        {.name = "power_chip_edge_missed",
         .fault = "the falling edge of GPIO 37 missed: the power chip holds its line low",
         .starts = running,
         .while_running = "miss edges 37",
         .ends = "the poll finds the line low and reads the power chip",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q},
        {.name = "expander_set_up_refused_for_good",
         .fault = "every set-up write to the expander fails",
         .starts = at_start,
         .at_start_up = "fail i2c " + exp + " -1 EIO write",
         .ends = "cleared after 2 s: the set-up goes out at the next try",
         .cleared = true,
         .button_during = none,
         .power_during = Q,
         .button_after = A,
         .power_after = Q,
         .reports_once = {"PCAL6416A set-up failed: write of register 0x06: Input/output error",
                          "PCAL6416A set up; its buttons are read again"},
         .board_after = expander_set_up,
         .transfers_per_try = 5},
        {.name = "command_signals_its_group",
         .fault = "a mapping's command sends SIGTERM to its process group (kill 0)",
         .starts = running,
         .held = "4",
         .commands = 1,
         .ends = "with the command",
         .button_during = A,
         .power_during = Q,
         .button_after = A,
         .power_after = Q},
    };
    r.insert(r.end(), std::begin(more), std::end(more));

    // A line's value file that fails while the daemon runs: the line is out
    // of the wait (it would be ready for good) and tried again with the
    // chips' back-off, each try reading its chip, so its buttons or power
    // key still work; the failure and the recovery are said once each.
    struct Line {
        int gpio;
        const char *name;
    };
    for (const Line &l : {Line{35, "gpio35"}, Line{37, "gpio37"}}) {
        const std::string value = "/sys/class/gpio/gpio" + std::to_string(l.gpio) + "/value";
        const std::string works_again = "read: GPIO " + std::to_string(l.gpio) + " works again";
        r.push_back({.name = std::string(l.name) + "_reads_fail_for_good",
                     .fault = "reads of the line's value file fail",
                     .starts = running,
                     .while_running = "fail reads " + value + " -1 EIO",
                     .ends = "cleared after 2 s",
                     .cleared = true,
                     .button_during = A,
                     .power_during = Q,
                     .button_after = A,
                     .power_after = Q,
                     .reports_once = {eio("read"), works_again}});
        r.push_back({.name = std::string(l.name) + "_unexported",
                     .fault = "another program unexports the line",
                     .starts = running,
                     .while_running = "unexport gpio " + std::to_string(l.gpio),
                     .ends = "the daemon exports the line again and reopens its value file",
                     .cleared = false,
                     .button_during = A,
                     .power_during = Q,
                     .button_after = A,
                     .power_after = Q,
                     .reports_once = {"read: No such device", works_again},
                     .board_after = [gpio = l.gpio](vorlix_sim::Sim &s) {
                         EXPECT_TRUE(s.gpio_exported(gpio));
                         EXPECT_EQ(s.gpio_edge(gpio), gpio == 35 ? "both" : "falling");
                     }});
    }

    // Key record writes. The press record lost: the key never goes down.
    // The press's report lost: the press waits for the release's report and
    // both arrive together. The release record lost: the key stays down
    // (repeating) until the chord is pressed and released again.
    struct Write {
        const char *name, *record;
        int after; // writes that go through first
        Events during, after_fault;
        const char *label;
    };
    const Write writes[] = {
        {"press_write", "the key record of a press", 0, none, A, "error: write"},
        {"press_sync", "the report after a press", 1, A, A, "error: sendSync - write"},
        {"release_write",
         "the key record of a release",
         2,
         {"KEY_A down"},
         {"KEY_A up"},
         "error: write"},
    };
    for (const Write &w : writes) {
        for (const bool short_write : {false, true}) {
            r.push_back(
                {.name = std::string("uinput_") + w.name + (short_write ? "_short" : "_fails"),
                 .fault = w.record,
                 .starts = running,
                 .while_running = std::string("fail uinput-writes 1 ") +
                                  (short_write ? "short " : "EIO ") + std::to_string(w.after),
                 .ends = short_write ? "after 1 short write" : "after 1 write (EIO)",
                 .button_during = w.during,
                 .power_during = Q,
                 .button_after = w.after_fault,
                 .power_after = Q,
                 .reports = {eio(w.label)}});
        }
    }

    // Stop requests and other signals: no fault of the platform, the presses
    // work throughout; the row is how the run ends.
    struct Signal {
        const char *name, *what, *starts;
        Stop stop;
    };
    const Signal signals[] = {
        {"sigint_in_start_up_pause", "SIGINT in the second after the keyboard's creation",
         "start-up", Stop::sigint_in_start_pause},
        {"sigint_during_command", "SIGINT while a mapping's command runs", running,
         Stop::sigint_in_command},
        {"sigint_twice", "a second SIGINT in the two seconds before the keyboard's destruction",
         "shut-down", Stop::sigint_twice},
        {"sigint_burst", "twenty SIGINTs at once", running, Stop::sigint_burst},
        {"sigterm_during_command", "SIGTERM while a mapping's command runs", running,
         Stop::sigterm_in_command},
        {"sighup_during_command", "SIGHUP while a mapping's command runs", running,
         Stop::sighup_in_command},
    };
    for (const Signal &g : signals) {
        r.push_back({.name = g.name,
                     .fault = g.what,
                     .starts = g.starts,
                     .ends = "the stop",
                     .button_during = A,
                     .power_during = Q,
                     .button_after = A,
                     .power_after = Q,
                     .stop = g.stop});
    }
    return r;
}

// Generous, as everywhere in the end-to-end tests, for an emulator or
// valgrind: a chip that answers again is read within a second.
constexpr milliseconds answer_timeout{3000};
constexpr milliseconds recovery_timeout{8000};
constexpr milliseconds quiet{700};

std::size_t downs(const Events &events)
{
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [](const auto &e) { return e.ends_with(" down"); }));
}

// The key events that an action gives: until the expected number arrived
// (or `timeout`), then a little longer in case more follow.
Events after_action(Daemon &d, const std::function<void()> &act, std::size_t expected,
                    milliseconds timeout)
{
    act();
    if (expected == 0 || !d.wait_key_events(expected, timeout))
        std::this_thread::sleep_for(quiet);
    else
        std::this_thread::sleep_for(milliseconds(100));
    return e2e::key_events(d.sim());
}

// A button pressed and released; the events since the last clear.
Events button_cycle(Daemon &d, const Events &expected, milliseconds timeout)
{
    d.sim().clear_events();
    const auto press = [&] { d.sim().press(0); };
    const auto release = [&] { d.sim().release(0); };
    after_action(d, press, downs(expected), timeout);
    return after_action(d, release, expected.size(), timeout);
}

Events power_press(Daemon &d, const Events &expected, milliseconds timeout)
{
    d.sim().clear_events();
    const auto press = [&] { d.sim().power_key_short(); };
    return after_action(d, press, expected.size(), timeout);
}

bool is_failed_transfer(const TraceEntry &e)
{
    return e.kind == "i2c" && e.op != "slave" && e.result < 0;
}

// A write of key records that the board refused or took short.
bool is_failed_event_write(const TraceEntry &e)
{
    return e.kind == "uinput" && ((e.op == "write" && e.result < 0) || e.op == "write_short");
}

std::size_t lines_starting(const std::string &text, const std::vector<std::string> &prefixes)
{
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        n += std::any_of(prefixes.begin(), prefixes.end(),
                         [&](const std::string &p) { return line.starts_with(p); });
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

bool command_done(Daemon &d)
{
    return e2e::wait_file(d.home() + "/command", "done\n", recovery_timeout);
}

bool command_started(Daemon &d)
{
    return d.sim().wait_until(
        [](vorlix_sim::Sim &s) {
            const auto trace = s.trace();
            return std::any_of(trace.begin(), trace.end(), [](const TraceEntry &e) {
                return e.kind == "i2c" && e.op == "read_word_data" && e.reg == 0x00 &&
                       e.value == 0xFFFD; // pin 1 low: the command's chord
            });
        },
        answer_timeout);
}

class FaultMatrix : public ::testing::TestWithParam<Row>
{
};

long long time_between(const std::vector<TraceEntry> &trace, const std::string &first,
                       const std::string &then)
{
    std::int64_t from = -1;
    for (const auto &e : trace) {
        const std::string what = e.kind + " " + (e.kind == "uinput" ? e.op : e.path);
        if (from < 0 && what == first)
            from = e.time_us;
        else if (from >= 0 && what == then)
            return e.time_us - from;
    }
    return -1;
}

// The input port as the daemon read it showed every pin of mask pressed.
bool daemon_saw_pressed(Daemon &d, std::uint16_t mask)
{
    return d.sim().wait_until(
        [mask](vorlix_sim::Sim &s) {
            const auto trace = s.trace();
            return std::any_of(trace.begin(), trace.end(), [mask](const TraceEntry &e) {
                return e.kind == "i2c" && e.op == "read_word_data" && e.reg == 0x00 &&
                       e.result >= 0 && (e.value & mask) == 0;
            });
        },
        answer_timeout);
}

// The row's held pins pressed one after the other, each seen by the daemon
// before the next; the key events they gave.
Events press_held(Daemon &d, const Row &row)
{
    d.sim().clear_events();
    std::istringstream pins(row.held);
    std::uint16_t mask = 0;
    for (int pin; pins >> pin;) {
        mask = static_cast<std::uint16_t>(mask | (1u << pin));
        d.sim().press(pin);
        EXPECT_TRUE(daemon_saw_pressed(d, mask)) << "pin " << pin << " held";
    }
    if (mask == 0x0002) { // the command's pin: the command runs now
        EXPECT_TRUE(command_started(d));
    }
    std::this_thread::sleep_for(milliseconds(100));
    return e2e::key_events(d.sim());
}

// While the fault lasts: the presses, and the cost over 2 s.
void while_the_fault_lasts(Daemon &d, const Row &row)
{
    Events held;
    if (!row.held.empty())
        held = press_held(d, row);
    if (!row.while_running.empty())
        d.sim().command(row.while_running);
    const auto began = std::chrono::steady_clock::now();
    const std::size_t window_start = d.sim().trace().size();
    EXPECT_EQ(button_cycle(d, row.button_during, answer_timeout), row.button_during)
        << "button while the fault lasts";
    EXPECT_EQ(power_press(d, row.power_during, answer_timeout), row.power_during)
        << "power key while the fault lasts";
    // Long enough for a failing chip's retries to reach the poll period.
    std::this_thread::sleep_until(began + milliseconds(2000));
    const auto trace = d.sim().trace();
    const auto from = trace.begin() + static_cast<long>(std::min(window_start, trace.size()));
    EXPECT_LE(std::count_if(from, trace.end(), is_failed_transfer), 40 * row.transfers_per_try)
        << "failed chip transfers in the 2 s while the fault lasts";
    // A loop that spins never comes back to its wait.
    const auto waits =
        std::count_if(from, trace.end(), [](const TraceEntry &e) { return e.kind == "wait"; });
    EXPECT_GE(waits, 1) << "the watch loop did not wait once in the 2 s while the fault lasts";
    EXPECT_LE(waits, 60) << "passes in the 2 s while the fault lasts";
    if (!row.held.empty()) {
        // Held all along: one press, and its release once let go.
        d.sim().clear_events();
        d.sim().command("release all");
        const std::size_t releases = row.held_events.size() - downs(row.held_events);
        if (releases == 0 || !d.wait_key_events(releases, answer_timeout))
            std::this_thread::sleep_for(quiet);
        const Events released = e2e::key_events(d.sim());
        held.insert(held.end(), released.begin(), released.end());
        EXPECT_EQ(held, row.held_events) << "the held pins " << row.held;
    }
}

// Once it has ended: a press latched meanwhile, then new presses.
void once_it_has_ended(Daemon &d, const Row &row)
{
    // The events go first: once the fault is cleared, the next pass may
    // deliver the latched press at once.
    if (!row.power_late.empty())
        d.sim().clear_events();
    if (row.cleared)
        d.sim().clear_faults();
    if (!row.power_late.empty()) {
        EXPECT_TRUE(d.wait_key_events(row.power_late.size(), recovery_timeout));
        EXPECT_EQ(e2e::key_events(d.sim()), row.power_late)
            << "the power-key press latched while the fault lasted";
    }
    EXPECT_EQ(button_cycle(d, row.button_after, recovery_timeout), row.button_after)
        << "button after the fault";
    EXPECT_EQ(power_press(d, row.power_after, recovery_timeout), row.power_after)
        << "power key after the fault";
    if (row.board_after)
        row.board_after(d.sim());
}

// Sends the row's stop; the number of stop lines it should print, and the
// signal that ends the daemon if not its own stop (0).
std::pair<std::size_t, int> stop(Daemon &d, const Row &row)
{
    switch (row.stop) {
    case Stop::sigint:
        d.process().kill(SIGINT);
        return {1, 0};
    case Stop::sigint_in_start_pause:
        return {1, 0}; // sent already
    case Stop::sigint_twice:
        d.process().kill(SIGINT);
        // Both chips' descriptors closed: the daemon is in its last pause.
        EXPECT_TRUE(d.sim().wait_until(
            [](vorlix_sim::Sim &s) {
                const auto t = s.trace();
                return std::count_if(t.begin(), t.end(), [](const TraceEntry &e) {
                           return e.kind == "close" && e.path == "/dev/i2c-0";
                       }) == 2;
            },
            e2e::event_timeout));
        d.process().kill(SIGINT);
        return {2, 0};
    case Stop::sigint_burst:
        for (int i = 0; i < 20; ++i)
            d.process().kill(SIGINT);
        return {20, 0};
    case Stop::sigint_in_command:
    case Stop::sigterm_in_command:
    case Stop::sighup_in_command:
        break;
    }
    d.sim().press(1);
    EXPECT_TRUE(command_started(d));
    std::this_thread::sleep_for(milliseconds(100));
    const int sig = row.stop == Stop::sigint_in_command    ? SIGINT
                    : row.stop == Stop::sigterm_in_command ? SIGTERM
                                                           : SIGHUP;
    d.process().kill(sig);
    return {sig == SIGINT ? 1 : 0, sig == SIGINT ? 0 : sig};
}

TEST_P(FaultMatrix, Row)
{
    const Row &row = GetParam();
    SCOPED_TRACE(std::string(row.fault) + ", " + row.starts + ", ends " + row.ends);
    const bool start_pause = row.stop == Stop::sigint_in_start_pause;
    const bool real_time = start_pause || row.stop == Stop::sigint_twice;
    Daemon d({.conf = conf, .time_warp = !real_time, .settings = row.at_start_up});

    if (start_pause) {
        ASSERT_TRUE(d.sim().wait_until(
            [](vorlix_sim::Sim &s) {
                const auto t = s.trace();
                return std::any_of(t.begin(), t.end(), [](const TraceEntry &e) {
                    return e.kind == "uinput" && e.op == "UI_DEV_CREATE";
                });
            },
            e2e::event_timeout));
        d.process().kill(SIGINT);
    } else {
        ASSERT_TRUE(d.wait_ready());
        while_the_fault_lasts(d, row);
        once_it_has_ended(d, row);
    }

    const std::string stop_line = "Ctrl-C pressed, cleaning up and exiting..\n";
    const auto [stop_lines, end_signal] = stop(d, row);
    const auto status = d.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the daemon did not end";
    if (end_signal != 0) {
        // The default action: the daemon ends at once, without its
        // shut-down; the command it was waiting for runs on to its end.
        EXPECT_FALSE(status->exited);
        EXPECT_EQ(status->signal, end_signal);
        EXPECT_TRUE(command_done(d)) << "the command did not run to its end";
        EXPECT_EQ(d.stdout_text().find(stop_line), std::string::npos);
        return;
    }
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    if (row.stop == Stop::sigint_in_command) {
        EXPECT_TRUE(command_done(d)) << "the command was cut short";
    }

    const std::string out = d.stdout_text(), err = d.stderr_text();
    std::size_t seen = 0;
    for (std::size_t at = out.find(stop_line); at != std::string::npos;
         at = out.find(stop_line, at + 1))
        ++seen;
    if (row.stop == Stop::sigint_burst) {
        // Signals that come while one is handled merge into it.
        EXPECT_GE(seen, 1u);
        EXPECT_LE(seen, stop_lines);
    } else {
        EXPECT_EQ(seen, stop_lines) << out;
    }
    for (const auto &report : row.reports)
        EXPECT_NE((out + err).find(report), std::string::npos)
            << "no report \"" << report << "\" in:\n"
            << out << err;
    for (const auto &report : row.reports_once)
        EXPECT_EQ(lines_starting(out + err, {report}), 1u) << "\"" << report << "\" not once in:\n"
                                                           << out << err;

    const auto runs = d.process().final_board().commands_run();
    const bool stop_in_command = row.stop == Stop::sigint_in_command;
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                            [](const vorlix_sim::CommandRun &c) { return c.started; }),
              row.commands + (stop_in_command ? 1 : 0))
        << "commands run";

    const auto left = d.process().final_board().trace();
    if (start_pause) {
        // No pass runs after the stop request: the daemon never waits.
        EXPECT_FALSE(vorlix_sim::daemon_set_up(left))
            << "the watch loop ran after the stop request";
    }
    EXPECT_GE(
        lines_starting(err, {"error: write:", "error: sendSync - write:"}),
        static_cast<std::size_t>(std::count_if(left.begin(), left.end(), is_failed_event_write)))
        << "a key record's write failed without a report:\n"
        << err;
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const TraceEntry &e) {
                                return e.kind == "uinput" && e.op == "UI_DEV_DESTROY";
                            }),
              row.keyboard ? 1 : 0)
        << "the shut-down did not run once";
    if (real_time) {
        // The pauses around the keyboard run their full length.
        EXPECT_GE(time_between(left, "uinput UI_DEV_CREATE", "write /sys/class/gpio/export"),
                  1000000);
        EXPECT_GE(time_between(left, "close /dev/i2c-0", "uinput UI_DEV_DESTROY"), 2000000);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
