// SPDX-License-Identifier: MIT
// vorlix-plain-run: the daemon on a simulated handheld, in a plain terminal.
//   vorlix-plain-run [--daemon PATH] [--record FILE] [MAPPING_FILE]
// Buttons are driven by commands on standard input (plain_commands.h); the
// key events the daemon sends (by name), the commands it runs and its
// standard output and error are printed line by line. Ctrl-C, SIGTERM,
// SIGHUP, "quit" and the end of the input all stop the daemon in order
// (SIGINT to it); then its exit status is printed.
#include "daemon_link.h"
#include "end_signals.h"
#include "front_end_options.h"
#include "key_name.h"
#include "plain_commands.h"
#include "recording.h"
#include "tryout_mapping.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>

namespace
{

// A chord or a tap holds its pins over more than one poll, so that pins
// without interrupt are seen too.
constexpr double hold_seconds = 1.2;
// At the end of the input the daemon is given this long to read the last
// change of the buttons (its poll comes once a second) before it is stopped.
constexpr double last_change_wait_seconds = 3.0;
constexpr int input_poll_ms = 50;

// Complete lines of one of the daemon's streams, each with its tag.
struct line_printer {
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

struct plain_state {
    uint16_t held = 0;
    std::deque<std::string> queue; // lines typed, waiting for their turn
    std::string typed;             // the unfinished last line
    bool input_open = true;
    bool quit = false;         // "quit" typed: the rest of the input is not read
    double busy_until = 0;     // a sleep, or a chord's or tap's hold
    uint16_t release_pins = 0; // a chord's or tap's pins, released at busy_until
    double last_change_wait_until = -1;
    bool watching = false;
    line_printer out{"stdout | ", {}};
    line_printer err{"stderr | ", {}};
};

void print_item(plain_state *state, const daemon_news &news)
{
    switch (news.kind) {
    case daemon_news_kind::key:
        std::cout << "key    | " << key_name(news.code)
                  << (news.value == 1   ? " down"
                      : news.value == 0 ? " up"
                                        : " repeat")
                  << "\n";
        break;
    case daemon_news_kind::command_started:
        std::cout << "run    | " << news.text << "\n";
        break;
    case daemon_news_kind::command_ended:
        std::cout << "run    | (ended: " << news.text << ")\n";
        break;
    case daemon_news_kind::output:
        (news.error_stream ? state->err : state->out).add(news.text);
        break;
    case daemon_news_kind::note:
        std::cout << "-- " << news.text << "\n";
        break;
    }
}

// What the daemon did since the last call, printed and recorded.
void show_news(plain_state *state)
{
    daemon_link_poll();
    for (const daemon_news &news : daemon_link_take_news()) {
        recording_news(news);
        print_item(state, news);
    }
    std::cout << std::flush;
}

void set_buttons(plain_state *state, uint16_t held)
{
    recording_buttons(daemon_link_seconds(), state->held, held);
    state->held = held;
    daemon_link_set_buttons(held);
}

void stop(plain_state *state, const std::string &why)
{
    if (daemon_link_interrupted())
        return;
    // What came before the stop is told before it.
    show_news(state);
    std::cout << "-- " << why << ": stopping the daemon\n";
    recording_stop(daemon_link_seconds());
    daemon_link_interrupt();
}

void carry_out(plain_state *state, const plain_command &command)
{
    const double now = daemon_link_seconds();
    switch (command.verb) {
    case plain_verb::none:
        break;
    case plain_verb::press:
        set_buttons(state, static_cast<uint16_t>(state->held | command.pins));
        break;
    case plain_verb::release:
        set_buttons(state, static_cast<uint16_t>(state->held & ~command.pins));
        break;
    case plain_verb::release_all:
        set_buttons(state, 0);
        break;
    case plain_verb::chord:
    case plain_verb::tap:
        set_buttons(state, static_cast<uint16_t>(state->held | command.pins));
        state->release_pins = command.pins;
        state->busy_until = now + hold_seconds;
        break;
    case plain_verb::power_short:
    case plain_verb::power_long:
        recording_power_key(now, command.verb == plain_verb::power_long);
        daemon_link_power_key(command.verb == plain_verb::power_long);
        break;
    case plain_verb::sleep:
        state->busy_until = now + command.milliseconds / 1000.0;
        break;
    case plain_verb::help:
        std::cout << plain_help_text;
        break;
    case plain_verb::quit:
        state->quit = true;
        state->queue.clear();
        break;
    case plain_verb::wrong:
        std::cout << "-- " << command.error << "\n";
        break;
    }
}

// Standard input into whole lines; its end (or error: the terminal gone)
// closes it.
void read_input(plain_state *state)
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

// The typed commands, in turn, once the daemon watches its buttons: what is
// typed before that waits, so that a script's first press is not lost.
void run_commands(plain_state *state)
{
    if (!state->watching || daemon_link_interrupted())
        return;
    while (daemon_link_seconds() >= state->busy_until && !daemon_link_interrupted()) {
        if (state->release_pins != 0) {
            set_buttons(state, static_cast<uint16_t>(state->held & ~state->release_pins));
            state->release_pins = 0;
        }
        if (state->queue.empty())
            return;
        const std::string line = state->queue.front();
        state->queue.pop_front();
        carry_out(state, plain_parse(line));
    }
}

// At the end of the input or on "quit", once every command is done: the
// stop, after the daemon has read the last change of the buttons.
void end_of_input(plain_state *state)
{
    if ((state->input_open && !state->quit) || !state->queue.empty() || state->release_pins != 0 ||
        daemon_link_seconds() < state->busy_until || daemon_link_interrupted() || !state->watching)
        return;
    if (state->last_change_wait_until < 0)
        state->last_change_wait_until = daemon_link_seconds() + last_change_wait_seconds;
    if (daemon_link_saw_buttons() || daemon_link_seconds() > state->last_change_wait_until)
        stop(state, state->quit ? "quit" : "end of input");
}

std::string signal_reason(int sig)
{
    if (sig == SIGINT)
        return "SIGINT (Ctrl-C)";
    if (sig == SIGHUP)
        return "SIGHUP (the terminal went away)";
    return std::string("SIG") + sigabbrev_np(sig);
}

void print_start(const front_end_options &opts, const tryout_mapping &mapping)
{
    std::cout << "daemon " << opts.daemon << " (pid " << daemon_link_pid()
              << ") on the simulated handheld,\n"
              << "mapping file " << opts.mapping << " (" << mapping.mappings << " mapping"
              << (mapping.mappings == 1 ? "" : "s")
              << "); Ctrl-C, quit or the end of the input stops it.\n";
    for (const std::string &line : mapping.dropped)
        std::cout << "-- " << line << "\n";
    std::cout << plain_help_text << std::flush;
}

int run(const front_end_options &opts)
{
    std::string error;
    // Without key repeat: a held chord prints its press and release alone.
    if (!daemon_link_start(opts.daemon, opts.mapping, false, &error)) {
        std::cerr << "vorlix-plain-run: " << error << "\n";
        return 1;
    }
    const tryout_mapping mapping = tryout_mapping_read(daemon_link_mapping_copy(), opts.mapping);
    if (!opts.record.empty())
        recording_start(tryout_mapping_text(daemon_link_mapping_copy()), "vorlix-plain-run");
    print_start(opts, mapping);

    plain_state state;
    std::string how;
    while (!daemon_link_exited(&how)) {
        if (const int sig = end_signals_received())
            stop(&state, signal_reason(sig));
        read_input(&state);
        if (!state.watching && daemon_link_watching()) {
            state.watching = true;
            recording_ready(daemon_link_seconds());
            std::cout << "-- the daemon watches its buttons\n";
        }
        run_commands(&state);
        end_of_input(&state);
        show_news(&state);
    }
    show_news(&state);
    state.out.finish();
    state.err.finish();
    std::cout << "-- daemon ended, " << how << "\n" << std::flush;
    if (!opts.record.empty()) {
        if (recording_write(opts.record, daemon_link_exit_code(), how, daemon_link_home(),
                            daemon_link_root()))
            std::cout << "-- try-out recorded in " << opts.record << "\n" << std::flush;
        else
            std::cerr << "vorlix-plain-run: cannot write " << opts.record << "\n";
    }
    const int code = daemon_link_exit_code();
    return code >= 0 ? code : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    front_end_options opts;
    if (!front_end_options_parse(argc, argv, "vorlix-plain-run", &opts))
        return 2;
    // From here on a signal stops the daemon in order.
    end_signals_catch();
    int status = 1;
    try {
        status = run(opts);
    } catch (const std::exception &e) {
        std::cerr << "vorlix-plain-run: " << e.what() << "\n";
    }
    daemon_link_close();
    return status;
}
