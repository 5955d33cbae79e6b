// SPDX-License-Identifier: MIT
#include "daemon_link.h"

#include "command_watch.h"

#include <vorlix_sim/client.h>
#include <vorlix_sim/daemon_run.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#ifndef VORLIX_HANDHELD_COMMAND_WATCH
#define VORLIX_HANDHELD_COMMAND_WATCH ""
#endif

namespace fs = std::filesystem;

namespace
{

using clock_type = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the event times

// Commands still running after the daemon's end get this long after SIGTERM
// before SIGKILL.
constexpr std::chrono::milliseconds leftover_grace{1000};

std::optional<vorlix_sim::Process> board_daemon;
std::optional<vorlix_sim::ExitStatus> ended;
fs::path home;
clock_type::time_point started_at;
std::string command_log;
vorlix_sim::DaemonFollow follow;
std::streamoff command_log_seen = 0;
std::string command_log_partial;
std::vector<daemon_news> news;
bool sim_failed = false;
bool watching = false;
bool buttons_seen = true;
uint16_t masked_pins = 0;
std::optional<double> interrupted_at;

// PCAL6416A registers: the interrupt mask of port 0 and port 1.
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

void add_note(std::string text)
{
    news.push_back({daemon_news_kind::note, daemon_link_seconds(), 0, 0, false, std::move(text)});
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
            add_note(std::string("simulator: ") + error.what());
    }
}

void add_output(std::string bytes, bool error_stream)
{
    if (!bytes.empty())
        news.push_back({daemon_news_kind::output, daemon_link_seconds(), 0, 0, error_stream,
                        std::move(bytes)});
}

void poll_output()
{
    add_output(vorlix_sim::take_stdout(follow, *board_daemon), false);
    add_output(vorlix_sim::take_stderr(follow, *board_daemon), true);
}

void take_events(const std::vector<vorlix_sim::InputEvent> &events)
{
    for (const vorlix_sim::InputEvent &event : vorlix_sim::take_key_events(follow, events))
        news.push_back(
            {daemon_news_kind::key, event_seconds(event), event.code, event.value, false, ""});
}

void poll_events()
{
    with_sim([](vorlix_sim::Sim &sim) { take_events(sim.events()); });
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
            news.push_back(
                {record.started ? daemon_news_kind::command_started
                                : daemon_news_kind::command_ended,
                 daemon_link_seconds(), 0, 0, false,
                 record.started ? record.command : command_watch_status_text(record.status)});
        command_log_partial.erase(0, end + 1);
    }
}

// What the daemon did between the last poll and its end (the releases of keys
// still held when its device went, its last lines), from the record its
// board left.
void collect_last_words()
{
    try {
        take_events(board_daemon->final_board().events());
    } catch (const vorlix_sim::Error &) {
        // The board left no record (killed): the events already shown stand.
    }
    poll_output();
    poll_commands();
}

// The text of /proc/PID/stat, empty when the process has gone. A process may
// end between the listing and the read, and reading its file then fails
// (ESRCH): the stream insertion takes that as an empty text, where reading
// through stream iterators would throw.
std::string proc_stat(const fs::path &process)
{
    std::ifstream in(process / "stat");
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

// Whether a process of the group still runs. Members that have ended but
// wait for their reaper (init, for a command orphaned by the daemon's end)
// do not count, though kill() would still reach them. Processes come and go
// meanwhile: nothing here throws.
bool group_alive(pid_t group)
{
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = proc_stat(it->path());
        // "pid (name) state ppid pgrp ...": the name may hold blanks and ')'.
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        std::istringstream fields(stat.substr(name_end + 1));
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z')
            return true;
    }
    return false;
}

// The daemon's commands share its process group; one that was started in the
// background (`cmd &`) outlives the daemon's orderly stop and is stopped here.
void stop_leftover_commands()
{
    const pid_t group = static_cast<pid_t>(board_daemon->pid());
    if (!group_alive(group))
        return;
    ::kill(-group, SIGTERM);
    const auto deadline = clock_type::now() + leftover_grace;
    while (group_alive(group) && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (group_alive(group)) {
        ::kill(-group, SIGKILL);
        add_note("commands still running after the daemon's end: killed (SIGKILL)");
    } else {
        add_note("commands still running after the daemon's end: stopped (SIGTERM)");
    }
}

void kill_daemon_and_commands()
{
    if (board_daemon->running())
        ::kill(-static_cast<pid_t>(board_daemon->pid()), SIGKILL);
    board_daemon->kill(SIGKILL);
}

std::string exit_text(const vorlix_sim::ExitStatus &status)
{
    if (status.exited)
        return "exit status " + std::to_string(status.code);
    return "killed by signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) +
           ")";
}

void remove_home()
{
    std::error_code ignored;
    if (!home.empty())
        fs::remove_all(home, ignored);
    home.clear();
}

bool make_home(const std::string &mapping_file, std::string *error)
{
    std::string name = (fs::temp_directory_path() / "vorlix-handheld.XXXXXX").string();
    // The daemon skips a HOME whose "$HOME/.vorlix_gpio_mapping.conf" does not
    // fit its 79-character name buffer, and would run without the copy.
    constexpr std::size_t longest_home = 79 - std::string_view("/.vorlix_gpio_mapping.conf").size();
    if (name.size() > longest_home) {
        *error = "the temporary HOME " + name + " would be longer than the " +
                 std::to_string(longest_home) +
                 " characters the daemon takes: set TMPDIR to a shorter folder";
        return false;
    }
    if (mkdtemp(name.data()) == nullptr) {
        *error = std::string("temporary HOME: ") + std::strerror(errno);
        return false;
    }
    home = name;
    std::error_code copy_error;
    fs::copy_file(mapping_file, home / ".vorlix_gpio_mapping.conf", copy_error);
    if (copy_error) {
        *error = mapping_file + ": " + copy_error.message();
        remove_home();
        return false;
    }
    return true;
}

} // namespace

bool daemon_link_start(const std::string &daemon_path, const std::string &mapping_file,
                       bool key_repeat, std::string *error)
{
    if (!make_home(mapping_file, error))
        return false;
    command_log = (home / ".commands.log").string();
    vorlix_sim::DaemonOptions options;
    options.daemon = daemon_path;
    options.home = home.string();
    options.cwd = home.string();
    options.env = {{command_watch_env, command_log}};
    options.preloads = {VORLIX_HANDHELD_COMMAND_WATCH};
    options.autorepeat = key_repeat;
    started_at = clock_type::now();
    try {
        board_daemon = vorlix_sim::start_daemon(options);
    } catch (const vorlix_sim::Error &e) {
        *error = e.what();
        remove_home();
        return false;
    }
    return true;
}

std::string daemon_link_mapping_copy()
{
    return (home / ".vorlix_gpio_mapping.conf").string();
}

std::string daemon_link_home()
{
    return home.string();
}

std::string daemon_link_root()
{
    return board_daemon ? board_daemon->root() : "";
}

long daemon_link_pid()
{
    return board_daemon ? board_daemon->pid() : -1;
}

void daemon_link_set_buttons(uint16_t held)
{
    with_sim([held](vorlix_sim::Sim &sim) {
        sim.set_buttons(held);
        buttons_seen = false;
        // A read after this tells that the daemon has seen the change. One
        // that falls between the two calls is missed, and the next one (the
        // poll, at the latest) counts instead; one before them cannot count.
        if (watching)
            sim.clear_trace();
    });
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

std::vector<daemon_news> daemon_link_take_news()
{
    std::vector<daemon_news> taken;
    taken.swap(news);
    return taken;
}

bool daemon_link_watching()
{
    with_sim([](vorlix_sim::Sim &sim) {
        if (watching || !vorlix_sim::daemon_watching(sim.trace()))
            return;
        watching = true;
        buttons_seen = true;
        masked_pins = static_cast<uint16_t>(sim.expander_register(expander_interrupt_mask_0) |
                                            sim.expander_register(expander_interrupt_mask_1) << 8);
        // Only this was wanted of the trace so far; it would grow all run.
        sim.clear_trace();
    });
    return watching;
}

uint16_t daemon_link_masked_pins()
{
    return masked_pins;
}

bool daemon_link_saw_buttons()
{
    with_sim([](vorlix_sim::Sim &sim) {
        if (watching && !buttons_seen && vorlix_sim::daemon_button_reads(sim.trace()) > 0) {
            buttons_seen = true;
            sim.clear_trace();
        }
    });
    return watching && buttons_seen;
}

void daemon_link_interrupt()
{
    if (!board_daemon || ended || interrupted_at)
        return;
    board_daemon->kill(SIGINT);
    interrupted_at = daemon_link_seconds();
    add_note("SIGINT sent");
}

bool daemon_link_interrupted()
{
    return interrupted_at.has_value();
}

bool daemon_link_exited(std::string *how)
{
    if (!board_daemon)
        return false;
    if (!ended) {
        // The last events and lines come before the end is told.
        daemon_link_poll();
        ended = board_daemon->wait(std::chrono::milliseconds(0));
        if (!ended && interrupted_at &&
            daemon_link_seconds() > *interrupted_at + daemon_link_stop_deadline) {
            kill_daemon_and_commands();
            add_note("no stop within " + std::to_string(int(daemon_link_stop_deadline)) +
                     " s of SIGINT: killed (SIGKILL), with its commands");
            ended = board_daemon->wait(std::chrono::milliseconds(2000));
        }
        if (ended) {
            collect_last_words();
            stop_leftover_commands();
        }
    }
    if (ended)
        *how = exit_text(*ended);
    return ended.has_value();
}

int daemon_link_exit_code()
{
    return ended && ended->exited ? ended->code : -1;
}

void daemon_link_close()
{
    if (board_daemon) {
        if (!ended) {
            kill_daemon_and_commands();
            ended = board_daemon->wait(std::chrono::milliseconds(2000));
        }
        stop_leftover_commands();
        // The simulated board's sandbox and run folders go with it.
        board_daemon.reset();
    }
    remove_home();
}

double daemon_link_seconds()
{
    return seconds_at(clock_type::now());
}
