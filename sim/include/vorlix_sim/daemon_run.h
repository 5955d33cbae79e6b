// SPDX-License-Identifier: MIT
// The button daemon on a simulated handheld of its own: the one way the
// tests, the benchmarks and the front ends start it, tell how far its
// start-up has come, and follow what it does.
//
// Start-up, as the board's trace shows it:
//  - set up: the daemon has waited once: a wait of its watch loop has
//    returned, which the trace records as a "wait" entry (any wait on the
//    board's descriptors, and a select on none of them, as when its lines
//    are gone). Its set-up is over then, whatever order it took, however
//    many of its steps failed.
//  - watching: set up, and a read of the buttons (the expander's input port)
//    has succeeded since that first wait. A pass woken by an edge reads
//    them, and so does the one-second poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorlix_sim/client.h"

namespace vorlix_sim
{

// The first place the daemon looks for its mapping file, in HOME.
inline constexpr const char *home_mapping_name = ".vorlix_gpio_mapping.conf";

// Generous: the daemon sleeps a second after creating its keyboard, and under
// an emulator every step is slower.
inline constexpr milliseconds daemon_start_timeout{10000};

struct DaemonOptions {
    std::string daemon{};                 // the daemon binary
    std::vector<std::string> args{};      // its arguments
    std::optional<std::string> mapping{}; // $HOME/.vorlix_gpio_mapping.conf; none: no such file
    std::string root{}; // sandbox root; empty: a fresh one, removed with the Process
    std::string home{}; // HOME; empty: <root>/home
    std::string cwd{};  // working folder; empty: the root
    std::vector<std::pair<std::string, std::string>> files{}; // by path under the root
    std::vector<std::pair<std::string, std::string>> env{};   // extra environment
    std::string settings{};  // control commands applied before the daemon runs, ';'-separated
    bool time_warp = false;  // its pauses (1 s, 2 s) skipped
    bool autorepeat = false; // the input core's key repeat for its keyboard
    bool line_buffered_stdout = true;
    int terminal = -1; // its terminal (LaunchOptions::terminal)
};

// Writes the mapping file and starts the daemon on its board.
Process start_daemon(const DaemonOptions &options);

bool daemon_set_up(const std::vector<TraceEntry> &trace);
bool daemon_watching(const std::vector<TraceEntry> &trace);
// The reads of the buttons that succeeded.
int daemon_button_reads(const std::vector<TraceEntry> &trace);

// How a wait for a step of the start-up ended: reached, or why not (the
// timeout, or the board no longer answering once the daemon has ended),
// with how far the daemon came and the last calls of its trace, for the
// caller to print.
struct DaemonWait {
    bool reached = false;
    std::string message{}; // empty when reached
    explicit operator bool() const { return reached; }
};

// Until the daemon is set up / watching, or the timeout.
DaemonWait wait_daemon_set_up(Sim &sim, milliseconds timeout = daemon_start_timeout);
DaemonWait wait_daemon_watching(Sim &sim, milliseconds timeout = daemon_start_timeout);

// A press (1) or release (0) of a key, not a repeat (2) or a report.
bool is_key_change(const InputEvent &event);

// What a running daemon did since the last look, each piece once: the key
// events of its keyboard (presses, releases, repeats), the commands it ran
// and the bytes of its standard output and error.
struct DaemonFollow {
    std::uint64_t next_event = 0; // the number of the first event not taken
    std::size_t commands_taken = 0;
    std::size_t stdout_taken = 0;
    std::size_t stderr_taken = 0;
};
// The key events of events (the board's stream, or the record it left at the
// daemon's exit) not taken yet, by their numbers: events the board forgot in
// between ("clear events") make no later one count as taken.
std::vector<InputEvent> take_key_events(DaemonFollow &follow,
                                        const std::vector<InputEvent> &events);
// The same for the commands run (Sim::commands_run()).
std::vector<CommandRun> take_commands(DaemonFollow &follow, const std::vector<CommandRun> &runs);
std::string take_stdout(DaemonFollow &follow, const Process &daemon);
std::string take_stderr(DaemonFollow &follow, const Process &daemon);

} // namespace vorlix_sim
