// SPDX-License-Identifier: MIT
// vorlix-handheld: the button daemon on the simulated handheld, in a terminal.
//   vorlix-handheld [--daemon PATH] [--record FILE] [MAPPING_FILE]
// The daemon reads MAPPING_FILE (default: the repository's sample file) as
// $HOME/.vorlix_gpio_mapping.conf, HOME being a fresh temporary folder.
#include "daemon_link.h"
#include "end_signals.h"
#include "event_log.h"
#include "front_end_options.h"
#include "keys.h"
#include "recording.h"
#include "screen.h"
#include "tryout_mapping.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace
{

constexpr int frame_ms = 40;

struct run_state {
    screen_view view;
    uint16_t held = 0;
    tryout_mapping mapping;
};

// What the daemon did, onto the screen's panels and into the recording.
void show_news()
{
    for (const daemon_news &news : daemon_link_take_news()) {
        recording_news(news);
        switch (news.kind) {
        case daemon_news_kind::key:
            event_log_key(news.seconds, news.code, news.value);
            break;
        case daemon_news_kind::command_started:
            event_log_command(news.seconds, "$ " + news.text);
            break;
        case daemon_news_kind::command_ended:
            event_log_command(news.seconds, "  ended: " + news.text);
            break;
        case daemon_news_kind::output:
            event_log_output(news.seconds,
                             news.error_stream ? event_log_stream::err : event_log_stream::out,
                             news.text);
            break;
        case daemon_news_kind::note:
            event_log_note(news.seconds, news.text);
            break;
        }
    }
}

void set_buttons(run_state *state, uint16_t held)
{
    recording_buttons(daemon_link_seconds(), state->held, held);
    state->held = held;
    state->view.held = held;
    daemon_link_set_buttons(held);
}

void power_key(run_state *state, bool long_press)
{
    recording_power_key(daemon_link_seconds(), long_press);
    daemon_link_power_key(long_press);
    char text[64];
    std::snprintf(text, sizeof text, "%s press at %.2f s", long_press ? "long" : "short",
                  daemon_link_seconds());
    state->view.power_key = text;
}

// One key of the PC keyboard; false when it asks to quit.
bool handle_key(run_state *state, int key)
{
    keys_action action = keys_translate(key);
    switch (action.kind) {
    case keys_action_kind::toggle_pins:
        set_buttons(state, static_cast<uint16_t>(state->held ^ action.pins));
        break;
    case keys_action_kind::release_all:
        set_buttons(state, 0);
        break;
    case keys_action_kind::power_short:
        power_key(state, false);
        break;
    case keys_action_kind::power_long:
        power_key(state, true);
        break;
    case keys_action_kind::quit:
        return false;
    case keys_action_kind::none:
        break;
    }
    state->view.chord_open = keys_chord_entry_open();
    state->view.chord_marked = keys_chord_marked();
    state->view.prompt = state->view.chord_open
                             ? "chord: pin keys mark pins (+), Enter changes them all at once, "
                               "Esc forgets them"
                             : "";
    return true;
}

void refresh_screen(run_state *state)
{
    daemon_link_poll();
    if (state->view.daemon_status == "starting" && daemon_link_watching()) {
        state->view.daemon_status = "running";
        state->view.masked = daemon_link_masked_pins();
        recording_ready(daemon_link_seconds());
    }
    show_news();
    screen_draw(state->view);
}

bool told_to_end()
{
    return end_signals_received() != 0 || screen_terminal_gone();
}

// Runs until the user quits, the daemon ends by itself, or the front end is
// told to end (a signal, the terminal gone).
void interact(run_state *state)
{
    std::string how;
    while (!told_to_end()) {
        refresh_screen(state);
        if (daemon_link_exited(&how))
            return;
        int key = screen_read_key(frame_ms);
        if (key >= 0 && !handle_key(state, key))
            return;
    }
}

// SIGINT, then the daemon's orderly stop as it happens, on the screen.
std::string stop_daemon(run_state *state)
{
    std::string how;
    if (daemon_link_exited(&how))
        return how;
    recording_stop(daemon_link_seconds());
    daemon_link_interrupt();
    state->view.daemon_status = "stopping (SIGINT sent)";
    state->view.prompt = "SIGINT sent; waiting for the daemon to stop ...";
    while (!daemon_link_exited(&how)) {
        refresh_screen(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
    }
    return how;
}

void show_exit(run_state *state, const std::string &how)
{
    show_news();
    event_log_note(daemon_link_seconds(), "daemon ended: " + how);
    state->view.daemon_status = "ended, " + how;
    state->view.prompt = "daemon ended, " + how + ". Press any key to leave.";
    screen_draw(state->view);
    while (!told_to_end() && screen_read_key(1000) < 0) {
    }
}

int run(const front_end_options &opts)
{
    std::string error;
    // A held key repeats on the screen as it would on the device.
    if (!daemon_link_start(opts.daemon, opts.mapping, true, &error)) {
        std::fprintf(stderr, "vorlix-handheld: %s\n", error.c_str());
        return 1;
    }
    run_state state;
    state.mapping = tryout_mapping_read(daemon_link_mapping_copy(), opts.mapping);
    state.view.mapping_file = opts.mapping;
    state.view.pin_table = state.mapping.pin_table;
    state.view.mappings = state.mapping.list;
    state.view.notice = state.mapping.dropped;
    state.view.daemon_status = "starting";
    if (!opts.record.empty())
        recording_start(tryout_mapping_text(daemon_link_mapping_copy()), "vorlix-handheld");
    screen_open();
    interact(&state);
    std::string how = stop_daemon(&state);
    show_exit(&state, how);
    screen_close();
    // Left in the terminal, where the screen was.
    for (const std::string &line : state.mapping.dropped)
        std::printf("vorlix-handheld: %s\n", line.c_str());
    std::printf("vorlix-handheld: daemon ended, %s\n", how.c_str());
    if (!opts.record.empty()) {
        if (recording_write(opts.record, daemon_link_exit_code(), how, daemon_link_home(),
                            daemon_link_root()))
            std::printf("vorlix-handheld: try-out recorded in %s\n", opts.record.c_str());
        else
            std::fprintf(stderr, "vorlix-handheld: cannot write %s\n", opts.record.c_str());
    }
    return how == "exit status 0" ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    front_end_options opts;
    if (!front_end_options_parse(argc, argv, "vorlix-handheld", &opts))
        return 2;
    // From here on a signal or the terminal's end stops the daemon in order.
    end_signals_catch();
    int status = 1;
    try {
        status = run(opts);
    } catch (const std::exception &e) {
        screen_close();
        std::fprintf(stderr, "vorlix-handheld: %s\n", e.what());
    }
    daemon_link_close();
    return status;
}
