// SPDX-License-Identifier: MIT
// The button daemon on a simulated handheld of its own.
#include "vorlix_sim/daemon_run.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace vorlix_sim
{

namespace
{

namespace fs = std::filesystem;

// The registers whose accesses tell the daemon's progress: the expander's
// input port (the buttons) and the power chip's last set-up register (IRQ
// enable 5).
constexpr int expander_input_port = 0x00;
constexpr int axp209_last_set_up_register = 0x44;

// The power chip's line is the last GPIO line the daemon opens.
bool opens_power_chip_line(const TraceEntry &e)
{
    return e.kind == "open" &&
           e.path == "/sys/class/gpio/gpio" + std::to_string(axp209_irq_gpio) + "/value";
}

// Its last register write, the refused binding of its address, or the bus
// that did not open.
bool ends_power_chip_set_up(const TraceEntry &e)
{
    return (e.kind == "i2c" && e.op == "write_byte_data" && e.addr == axp209_address &&
            e.reg == axp209_last_set_up_register) ||
           (e.kind == "i2c" && e.op == "slave" && e.value == axp209_address && e.result < 0) ||
           (e.kind == "open" && e.path == "/dev/i2c-0" && e.result < 0);
}

bool reads_buttons(const TraceEntry &e)
{
    return e.kind == "i2c" && e.op == "read_word_data" && e.addr == expander_address &&
           e.reg == expander_input_port && e.result >= 0;
}

// Where the set-up ends in the trace; trace.size() while it has not.
std::size_t set_up_end(const std::vector<TraceEntry> &trace)
{
    bool line_opened = false;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (opens_power_chip_line(trace[i]))
            line_opened = true;
        else if (line_opened && ends_power_chip_set_up(trace[i]))
            return i;
    }
    return trace.size();
}

std::string take_text(const std::string &text, std::size_t &taken)
{
    if (text.size() <= taken)
        return {};
    std::string fresh = text.substr(taken);
    taken = text.size();
    return fresh;
}

} // namespace

Process start_daemon(const DaemonOptions &options)
{
    LaunchOptions launch;
    launch.argv.push_back(options.daemon);
    launch.argv.insert(launch.argv.end(), options.args.begin(), options.args.end());
    launch.root = options.root;
    launch.home = options.home;
    launch.cwd = options.cwd;
    launch.files = options.files;
    if (options.mapping) {
        const fs::path home = options.home.empty() ? fs::path("home") : fs::path(options.home);
        launch.files.emplace_back((home / home_mapping_name).string(), *options.mapping);
    }
    launch.env = options.env;
    launch.settings = options.settings;
    if (options.autorepeat)
        launch.settings += ";autorepeat 1";
    launch.time_warp = options.time_warp;
    launch.line_buffered_stdout = options.line_buffered_stdout;
    return Process::start(launch);
}

bool daemon_set_up(const std::vector<TraceEntry> &trace)
{
    return set_up_end(trace) < trace.size();
}

bool daemon_watching(const std::vector<TraceEntry> &trace)
{
    for (std::size_t i = set_up_end(trace); i < trace.size(); ++i) {
        if (reads_buttons(trace[i]))
            return true;
    }
    return false;
}

int daemon_button_reads(const std::vector<TraceEntry> &trace)
{
    int reads = 0;
    for (const TraceEntry &e : trace)
        reads += reads_buttons(e) ? 1 : 0;
    return reads;
}

bool wait_daemon_set_up(Sim &sim, milliseconds timeout)
{
    return sim.wait_until([](Sim &s) { return daemon_set_up(s.trace()); }, timeout);
}

bool wait_daemon_watching(Sim &sim, milliseconds timeout)
{
    return sim.wait_until([](Sim &s) { return daemon_watching(s.trace()); }, timeout);
}

bool is_key_change(const InputEvent &event)
{
    return event.type == EV_KEY && (event.value == 0 || event.value == 1);
}

std::vector<InputEvent> take_key_events(DaemonFollow &follow, const std::vector<InputEvent> &events)
{
    std::vector<InputEvent> keys;
    for (std::size_t i = follow.events_taken; i < events.size(); ++i) {
        if (events[i].type == EV_KEY)
            keys.push_back(events[i]);
    }
    follow.events_taken = std::max(follow.events_taken, events.size());
    return keys;
}

std::vector<CommandRun> take_commands(DaemonFollow &follow, const std::vector<CommandRun> &runs)
{
    std::vector<CommandRun> fresh;
    if (runs.size() > follow.commands_taken)
        fresh.assign(runs.begin() + static_cast<long>(follow.commands_taken), runs.end());
    follow.commands_taken = std::max(follow.commands_taken, runs.size());
    return fresh;
}

std::string take_stdout(DaemonFollow &follow, const Process &daemon)
{
    return take_text(daemon.stdout_text(), follow.stdout_taken);
}

std::string take_stderr(DaemonFollow &follow, const Process &daemon)
{
    return take_text(daemon.stderr_text(), follow.stderr_taken);
}

} // namespace vorlix_sim
