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

// The register whose reads are the watch loop's reads of the buttons: the
// expander's input port.
constexpr int expander_input_port = 0x00;

// How many of the trace's last entries a failed wait shows.
constexpr std::size_t last_calls_shown = 12;

bool reads_buttons(const TraceEntry &e)
{
    return e.kind == "i2c" && e.op == "read_word_data" && e.addr == expander_address &&
           e.reg == expander_input_port && e.result >= 0;
}

// Where the daemon's first wait is in the trace; trace.size() while it has
// not waited.
std::size_t first_wait(const std::vector<TraceEntry> &trace)
{
    const auto wait = std::find_if(trace.begin(), trace.end(),
                                   [](const TraceEntry &e) { return e.kind == "wait"; });
    return static_cast<std::size_t>(wait - trace.begin());
}

// How far a daemon that is not watching has come.
std::string how_far(const std::vector<TraceEntry> &trace)
{
    if (!daemon_set_up(trace))
        return "it has not waited on the board yet";
    return "it has waited, but no read of the buttons has succeeded since its first wait";
}

std::string last_calls(const std::vector<TraceEntry> &trace)
{
    if (trace.empty())
        return "its trace is empty";
    const std::size_t from = trace.size() - std::min(trace.size(), last_calls_shown);
    std::string text = "its last calls (" + std::to_string(trace.size() - from) + " of " +
                       std::to_string(trace.size()) + "):";
    for (std::size_t i = from; i < trace.size(); ++i)
        text += "\n  " + trace[i].text;
    return text;
}

DaemonWait wait_for(Sim &sim, milliseconds timeout, const std::string &step,
                    bool (*reached)(const std::vector<TraceEntry> &))
{
    std::vector<TraceEntry> trace;
    std::string why;
    try {
        if (sim.wait_until(
                [&](Sim &s) {
                    trace = s.trace();
                    return reached(trace);
                },
                timeout))
            return {true};
        why = "within " + std::to_string(timeout.count()) + " ms";
    } catch (const Error &e) {
        why = std::string("when its board stopped answering (") + e.what() + ")";
    }
    return {false, "the daemon was not " + step + " " + why + ": " + how_far(trace) + "; " +
                       last_calls(trace)};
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
    launch.terminal = options.terminal;
    if (options.autorepeat)
        launch.settings += ";autorepeat 1";
    launch.time_warp = options.time_warp;
    launch.line_buffered_stdout = options.line_buffered_stdout;
    return Process::start(launch);
}

bool daemon_set_up(const std::vector<TraceEntry> &trace)
{
    return first_wait(trace) < trace.size();
}

bool daemon_watching(const std::vector<TraceEntry> &trace)
{
    return std::any_of(trace.begin() + static_cast<std::ptrdiff_t>(first_wait(trace)), trace.end(),
                       reads_buttons);
}

int daemon_button_reads(const std::vector<TraceEntry> &trace)
{
    int reads = 0;
    for (const TraceEntry &e : trace)
        reads += reads_buttons(e) ? 1 : 0;
    return reads;
}

DaemonWait wait_daemon_set_up(Sim &sim, milliseconds timeout)
{
    return wait_for(sim, timeout, "set up", daemon_set_up);
}

DaemonWait wait_daemon_watching(Sim &sim, milliseconds timeout)
{
    return wait_for(sim, timeout, "watching", daemon_watching);
}

bool is_key_change(const InputEvent &event)
{
    return event.type == EV_KEY && (event.value == 0 || event.value == 1);
}

std::vector<InputEvent> take_key_events(DaemonFollow &follow, const std::vector<InputEvent> &events)
{
    std::vector<InputEvent> keys;
    for (const InputEvent &event : events) {
        if (event.number < follow.next_event)
            continue;
        if (event.type == EV_KEY)
            keys.push_back(event);
        follow.next_event = event.number + 1;
    }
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
