#include "daemon_link.h"

#include "auto_repeat.h"
#include "command_watch.h"
#include "event_log.h"

#include <vorlix_sim/client.h>

#include <linux/input.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>

#ifndef VORLIX_HANDHELD_COMMAND_WATCH
#define VORLIX_HANDHELD_COMMAND_WATCH ""
#endif

namespace
{

using clock_type = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the event times

std::optional<vorlix_sim::Process> board_daemon;
std::optional<vorlix_sim::ExitStatus> ended;
clock_type::time_point started_at;
std::string command_log;
std::size_t stdout_seen = 0;
std::size_t stderr_seen = 0;
std::size_t events_seen = 0;
std::streamoff command_log_seen = 0;
std::string command_log_partial;
bool sim_failed = false;
bool watching = false;
uint16_t masked_pins = 0;

// PCAL6416A interrupt mask registers, port 0 and port 1.
constexpr int expander_interrupt_mask_0 = 0x4A;
constexpr int expander_interrupt_mask_1 = 0x4B;

double seconds_at(clock_type::time_point when)
{
    return std::chrono::duration<double>(when - started_at).count();
}

double event_seconds(const vorlix_sim::InputEvent &event)
{
    auto when = clock_type::time_point(std::chrono::microseconds(event.time_us));
    return seconds_at(when);
}

// A board that no longer answers is noted once; the daemon's end then tells
// the rest.
template <typename F> void with_sim(F call)
{
    if (!board_daemon || ended || sim_failed)
        return;
    try {
        call(board_daemon->sim());
    } catch (const vorlix_sim::Error &error) {
        sim_failed = true;
        // A daemon that has just ended takes its board with it: no news.
        if (board_daemon->running())
            event_log_note(daemon_link_seconds(), std::string("simulator: ") + error.what());
    }
}

void poll_output()
{
    std::string out = board_daemon->stdout_text();
    if (out.size() > stdout_seen) {
        event_log_output(daemon_link_seconds(), event_log_stream::out, out.substr(stdout_seen));
        stdout_seen = out.size();
    }
    std::string err = board_daemon->stderr_text();
    if (err.size() > stderr_seen) {
        event_log_output(daemon_link_seconds(), event_log_stream::err, err.substr(stderr_seen));
        stderr_seen = err.size();
    }
}

void log_repeats_until(double seconds)
{
    for (const auto_repeat_event &repeat : auto_repeat_due(seconds))
        event_log_key(repeat.seconds, repeat.code, 2);
}

void log_key_event(const vorlix_sim::InputEvent &event)
{
    double seconds = event_seconds(event);
    log_repeats_until(seconds);
    auto_repeat_key(seconds, event.code, event.value);
    event_log_key(seconds, event.code, event.value);
}

void log_events_from(const std::vector<vorlix_sim::InputEvent> &events)
{
    for (std::size_t i = events_seen; i < events.size(); ++i) {
        if (events[i].type == EV_KEY)
            log_key_event(events[i]);
    }
    events_seen = std::max(events_seen, events.size());
}

void poll_events()
{
    with_sim([](vorlix_sim::Sim &sim) {
        // Taken before the events: every event delivered until then is in them.
        double now = daemon_link_seconds();
        log_events_from(sim.events());
        log_repeats_until(now);
    });
}

void log_command_record(const command_watch_record &record)
{
    if (record.started)
        event_log_command(daemon_link_seconds(), "$ " + record.command);
    else
        event_log_command(daemon_link_seconds(),
                          "  ended: " + command_watch_status_text(record.status));
}

void poll_commands()
{
    std::ifstream in(command_log, std::ios::binary);
    if (!in || !in.seekg(command_log_seen))
        return;
    std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    command_log_seen += static_cast<std::streamoff>(fresh.size());
    command_log_partial += fresh;
    std::size_t end;
    while ((end = command_log_partial.find('\n')) != std::string::npos) {
        command_watch_record record;
        if (command_watch_parse(std::string_view(command_log_partial).substr(0, end), &record))
            log_command_record(record);
        command_log_partial.erase(0, end + 1);
    }
}

// What the daemon did between the last poll and its end (the releases of keys
// still held when its device went, its last lines), from the record its
// board left.
void collect_last_words()
{
    try {
        vorlix_sim::Sim last = board_daemon->final_board();
        log_events_from(last.events());
    } catch (const vorlix_sim::Error &) {
        // The board left no record (killed): the events already shown stand.
    }
    log_repeats_until(daemon_link_seconds());
    poll_output();
    poll_commands();
}

std::string exit_text(const vorlix_sim::ExitStatus &status)
{
    if (status.exited)
        return "exit status " + std::to_string(status.code);
    return "killed by signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) +
           ")";
}

} // namespace

bool daemon_link_start(const std::string &daemon_path, const std::string &home_dir,
                       std::string *error)
{
    command_log = home_dir + "/.commands.log";
    vorlix_sim::LaunchOptions options;
    options.argv = {daemon_path};
    options.home = home_dir;
    options.cwd = home_dir;
    options.env = {{command_watch_env, command_log}};
    options.library = vorlix_sim::library_path() + ":" + VORLIX_HANDHELD_COMMAND_WATCH;
    options.line_buffered_stdout = true;
    started_at = clock_type::now();
    try {
        board_daemon = vorlix_sim::Process::start(options);
    } catch (const vorlix_sim::Error &e) {
        *error = e.what();
        return false;
    }
    return true;
}

void daemon_link_set_buttons(uint16_t held)
{
    with_sim([held](vorlix_sim::Sim &sim) { sim.set_buttons(held); });
}

void daemon_link_power_key(bool long_press)
{
    with_sim([long_press](vorlix_sim::Sim &sim) {
        if (long_press)
            sim.power_key_long();
        else
            sim.power_key_short();
    });
}

void daemon_link_poll()
{
    if (!board_daemon)
        return;
    poll_events();
    poll_output();
    poll_commands();
}

bool daemon_link_watching()
{
    with_sim([](vorlix_sim::Sim &sim) {
        if (watching)
            return;
        for (const vorlix_sim::TraceEntry &entry : sim.trace()) {
            if (entry.kind == "i2c" && entry.op == "read_word_data" &&
                entry.addr == vorlix_sim::expander_address && entry.result >= 0) {
                watching = true;
                masked_pins =
                    static_cast<uint16_t>(sim.expander_register(expander_interrupt_mask_0) |
                                          sim.expander_register(expander_interrupt_mask_1) << 8);
                // The board itself gives no auto-repeat; the kernel would.
                auto_repeat_enable(sim.uinput_device().has_ev(EV_REP));
                // Only this was wanted of the trace; it would grow all run.
                sim.clear_trace();
                return;
            }
        }
    });
    return watching;
}

uint16_t daemon_link_masked_pins()
{
    return masked_pins;
}

void daemon_link_interrupt()
{
    if (board_daemon && !ended)
        board_daemon->kill(SIGINT);
}

bool daemon_link_exited(std::string *how)
{
    if (!board_daemon)
        return false;
    if (!ended) {
        // The last events and lines come before the end is told.
        daemon_link_poll();
        ended = board_daemon->wait(std::chrono::milliseconds(0));
        if (ended)
            collect_last_words();
    }
    if (ended)
        *how = exit_text(*ended);
    return ended.has_value();
}

void daemon_link_close()
{
    if (!board_daemon)
        return;
    // The launcher gives the daemon a process group of its own; its commands
    // are in it too and go with it.
    if (board_daemon->running())
        ::kill(-board_daemon->pid(), SIGKILL);
    board_daemon->kill(SIGKILL);
    board_daemon->wait(std::chrono::milliseconds(2000));
}

double daemon_link_seconds()
{
    return seconds_at(clock_type::now());
}
