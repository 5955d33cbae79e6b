// SPDX-License-Identifier: MIT
#include "plain_run.h"

#include "end_signals.h"
#include "key_name.h"
#include "plain_lines.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <deque>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace
{

// At the end of the input the daemon is given this long to read the last
// change of the buttons (its poll comes once a second) before it is stopped.
constexpr double last_change_wait_seconds = 3.0;
constexpr int input_poll_ms = 50;
// Where the help of a line starts in the list of lines.
constexpr std::size_t help_column = 22;
// The start is told once the front end has read the mapping file, or after
// this long without it (a big file), with its mapping lines counted.
constexpr std::chrono::milliseconds start_reading_wait{500};

// Complete lines of one of the daemon's streams, each with its tag.
struct LinePrinter {
    const char *tag;
    std::string partial;
    void add(const std::string &bytes)
    {
        partial += bytes;
        for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
            std::cout << tag << partial.substr(0, nl) << "\n";
            partial.erase(0, nl + 1);
        }
    }
    void finish()
    {
        if (!partial.empty())
            std::cout << tag << partial << "\n";
        partial.clear();
    }
};

struct PlainState {
    std::deque<std::string> queue; // lines typed, waiting for their turn
    std::string typed;             // the unfinished last line
    bool input_open = true;
    bool quit = false;     // "quit" typed: the rest of the input is not read
    double busy_until = 0; // a sleep
    double last_change_wait_until = -1;
    bool watching = false;
    bool notice_shown = false; // what the front end's reading found, once it is done
    bool reading_told = false; // the daemon is reading its mapping file
    int mapping_lines = 0;     // of the file, counted at the start
    // A stop asked for (why); SIGINT goes once the line in hand is done.
    std::optional<std::string> stop_reason;
    LinePrinter out{"stdout | ", {}};
    LinePrinter err{"stderr | ", {}};
};

void print_lines(const std::string &text, const char *tag)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        std::cout << tag << line << "\n";
}

void print_item(PlainState *state, const DaemonNews &news)
{
    switch (news.kind) {
    case DaemonNewsKind::key:
        std::cout << "key    | " << key_name(news.code)
                  << (news.value == 1   ? " down"
                      : news.value == 0 ? " up"
                                        : " repeat")
                  << "\n";
        break;
    case DaemonNewsKind::command_started:
        std::cout << "run    | " << news.text << "\n";
        break;
    case DaemonNewsKind::command_ended:
        std::cout << "run    | (ended: " << news.text << ")\n";
        break;
    case DaemonNewsKind::output:
        (news.error_stream ? state->err : state->out).add(news.text);
        break;
    case DaemonNewsKind::answer:
        print_lines(news.text, news.refused ? "-- " : "board  | ");
        break;
    case DaemonNewsKind::note:
        std::cout << "-- " << news.text << "\n";
        break;
    }
}

// What the daemon did since the last call, printed.
void show_news(Session &run, PlainState *state)
{
    run.poll();
    for (const DaemonNews &news : run.take_news())
        print_item(state, news);
    std::cout << std::flush;
}

// The lines of one part of the board's list ("name usage -- what it does"),
// in two columns.
std::string board_list(Session &run, const std::string &group)
{
    const vorlix_sim::Sim::Answer answer = run.ask(group.empty() ? "help" : "help " + group);
    if (!answer.ok)
        return "  " + answer.text + "\n";
    std::istringstream in(answer.text);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        const std::size_t dash = line.find(" -- ");
        std::string form = line.substr(0, dash);
        // A long form takes a line of its own, its help below it.
        form.resize(form.size() > help_column ? form.size() : help_column, ' ');
        if (form.size() > help_column)
            form += "\n" + std::string(help_column + 2, ' ');
        text += "  " + form + " " + (dash == std::string::npos ? "" : line.substr(dash + 4)) + "\n";
    }
    return text;
}

void print_help(Session &run, const std::string &group)
{
    if (!group.empty()) {
        std::cout << board_list(run, group) << std::flush;
        return;
    }
    std::cout
        << "commands (the simulated board's, and sleep, help, quit):\n"
        << board_list(run, "buttons")
        << "  sleep MS               wait MS milliseconds before the next command\n"
           "  help [GROUP]           this text; with GROUP, that part of the board's list:\n"
           "                         chips, faults, settings, records, control\n"
           "  quit                   stop the daemon (so do Ctrl-C and the end of the input)\n"
        << std::flush;
}

// Asks for the stop; SIGINT goes once the line the board is carrying out
// (a chord's hold) is done.
void ask_stop(PlainState *state, const std::string &why)
{
    if (!state->stop_reason)
        state->stop_reason = why;
}

void stop_when_ready(Session &run, PlainState *state)
{
    if (!state->stop_reason || run.interrupted() || run.acting())
        return;
    // What came before the stop is told before it.
    show_news(run, state);
    std::cout << "-- " << *state->stop_reason << ": stopping the daemon\n";
    run.interrupt();
}

void carry_out(Session &run, PlainState *state, const std::string &text)
{
    const PlainLine line = plain_line_of(text);
    // The answers of the lines before come before what this line prints.
    if (line.kind == PlainLineKind::help || line.kind == PlainLineKind::wrong)
        show_news(run, state);
    switch (line.kind) {
    case PlainLineKind::none:
        break;
    case PlainLineKind::sleep:
        state->busy_until = run.seconds() + line.milliseconds / 1000.0;
        break;
    case PlainLineKind::help:
        print_help(run, line.group);
        break;
    case PlainLineKind::quit:
        state->quit = true;
        state->queue.clear();
        break;
    case PlainLineKind::wrong:
        std::cout << "-- " << line.error << "\n";
        break;
    case PlainLineKind::board:
        run.act(text);
        break;
    }
}

// Standard input into whole lines; its end (or error: the terminal gone)
// closes it.
void read_input(PlainState *state)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (!state->input_open || state->quit) {
        poll(nullptr, 0, input_poll_ms);
        return;
    }
    if (poll(&input, 1, input_poll_ms) <= 0)
        return;
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        state->input_open = false;
        if (!state->typed.empty())
            state->queue.push_back(state->typed);
        return;
    }
    state->typed.append(buffer, static_cast<std::size_t>(n));
    for (auto nl = state->typed.find('\n'); nl != std::string::npos; nl = state->typed.find('\n')) {
        state->queue.push_back(state->typed.substr(0, nl));
        state->typed.erase(0, nl + 1);
    }
}

// The typed lines, in turn, once the daemon watches its buttons: what is
// typed before that waits, so that a script's first press is not lost. A
// line for the board waits for the one before it to be done (a chord's hold).
void run_lines(Session &run, PlainState *state)
{
    if (!state->watching || state->stop_reason || run.interrupted())
        return;
    while (run.seconds() >= state->busy_until && !run.acting() && !state->stop_reason) {
        if (state->queue.empty())
            return;
        const std::string line = state->queue.front();
        state->queue.pop_front();
        carry_out(run, state, line);
    }
}

// At the end of the input or on "quit", once every line is done: the stop,
// after the daemon has read the last change of the buttons.
void end_of_input(Session &run, PlainState *state)
{
    if ((state->input_open && !state->quit) || !state->queue.empty() || run.acting() ||
        run.seconds() < state->busy_until || state->stop_reason || !state->watching)
        return;
    if (state->last_change_wait_until < 0)
        state->last_change_wait_until = run.seconds() + last_change_wait_seconds;
    if (run.saw_buttons() || run.seconds() > state->last_change_wait_until)
        ask_stop(state, state->quit ? "quit" : "end of input");
}

std::string signal_reason(int sig)
{
    if (sig == SIGINT)
        return "SIGINT (Ctrl-C)";
    if (sig == SIGHUP)
        return "SIGHUP (the terminal went away)";
    return std::string("SIG") + sigabbrev_np(sig);
}

// What the front end's reading of the mapping file found, once it is done.
void show_notice(PlainState *state, TryoutMappingReading &reading)
{
    const TryoutMapping *mapping = reading.result();
    if (state->notice_shown || mapping == nullptr)
        return;
    state->notice_shown = true;
    for (const std::string &line : mapping->notice)
        std::cout << "-- " << line << "\n";
}

std::string mappings_text(int count)
{
    return std::to_string(count) + (count == 1 ? " mapping" : " mappings");
}

void print_start(Session &run, const FrontEndOptions &opts, TryoutMappingReading &reading,
                 PlainState *state)
{
    const TryoutMapping *mapping = reading.result(start_reading_wait);
    std::cout << "daemon " << opts.daemon << " (pid " << run.pid()
              << ") on the simulated handheld,\n"
              << "mapping file " << opts.mapping << " ("
              << (mapping != nullptr ? mappings_text(mapping->mappings)
                                     : std::to_string(state->mapping_lines) + " mapping lines")
              << "); Ctrl-C, quit or the end of the input stops it.\n"
              << "Its SHELL_COMMAND mappings run for real, on this PC, as " << tryout_user()
              << ".\n";
    show_notice(state, reading);
    print_help(run, "");
}

// A start-up that takes long (a big mapping file) is told, and "quit" then
// stops the daemon at once instead of waiting for it to watch its buttons.
void tell_reading(Session &run, PlainState *state, TryoutMappingReading &reading)
{
    if (state->watching || !run.reading_mapping())
        return;
    if (!state->reading_told) {
        state->reading_told = true;
        const TryoutMapping *mapping = reading.result();
        std::cout << "-- the daemon is reading its mapping file ("
                  << mappings_text(mapping != nullptr ? mapping->mappings : state->mapping_lines)
                  << ")\n";
    }
    for (const std::string &line : state->queue) {
        if (plain_line_of(line).kind == PlainLineKind::quit) {
            state->queue.clear();
            ask_stop(state, "quit");
            return;
        }
    }
}

} // namespace

int plain_run(Session &run, const FrontEndOptions &opts, TryoutMappingReading &mapping)
{
    PlainState state;
    state.mapping_lines = tryout_mapping_lines(run.mapping_copy());
    print_start(run, opts, mapping, &state);
    std::string how;
    while (!run.exited(&how)) {
        if (const int sig = end_signals_received())
            ask_stop(&state, signal_reason(sig));
        read_input(&state);
        show_notice(&state, mapping);
        tell_reading(run, &state, mapping);
        if (!state.watching && run.watching()) {
            state.watching = true;
            std::cout << "-- the daemon watches its buttons\n";
        }
        run_lines(run, &state);
        end_of_input(run, &state);
        stop_when_ready(run, &state);
        show_news(run, &state);
    }
    show_news(run, &state);
    state.out.finish();
    state.err.finish();
    std::cout << "-- daemon ended, " << how << "\n" << std::flush;
    if (!opts.record.empty()) {
        if (run.write_recording(opts.record, how))
            std::cout << "-- try-out recorded in " << opts.record << "\n" << std::flush;
        else
            std::cerr << "vorlix-handheld: cannot write " << opts.record << "\n";
    }
    const int code = run.exit_code();
    return code >= 0 ? code : 1;
}
