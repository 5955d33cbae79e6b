// SPDX-License-Identifier: MIT
#include "screen_run.h"

#include "end_signals.h"
#include "event_log.h"
#include "keys.h"
#include "screen.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{

constexpr int frame_ms = 40;
// While the board carries out a line, keys wait this long in the terminal:
// the next key's line depends on what the last one did.
constexpr int acting_wait_ms = 2;

// What the daemon did, onto the screen's panels.
void show_news(Session &run)
{
    for (const DaemonNews &news : run.take_news()) {
        switch (news.kind) {
        case DaemonNewsKind::key:
            event_log_key(news.seconds, news.code, news.value);
            break;
        case DaemonNewsKind::command_started:
            event_log_command(news.seconds, "$ " + news.text);
            break;
        case DaemonNewsKind::command_ended:
            event_log_command(news.seconds, "  ended: " + news.text);
            break;
        case DaemonNewsKind::output:
            event_log_output(news.seconds,
                             news.error_stream ? EventLogStream::err : EventLogStream::out,
                             news.text);
            break;
        case DaemonNewsKind::answer:
            if (news.refused)
                event_log_note(news.seconds, "the board refuses: " + news.text);
            break;
        case DaemonNewsKind::note:
            event_log_note(news.seconds, news.text);
            break;
        }
    }
}

void power_key(Session &run, ScreenView *view, bool long_press)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s press at %.2f s", long_press ? "long" : "short",
                  run.seconds());
    view->power_key = text;
}

// One key of the PC keyboard; false when it asks to quit.
bool handle_key(Session &run, ScreenView *view, int key)
{
    const KeysAction action = keys_translate(key);
    if (action.kind == KeysActionKind::quit)
        return false;
    const std::string line = keys_line(action, run.held());
    if (!line.empty())
        run.act(line);
    if (action.kind == KeysActionKind::power_short || action.kind == KeysActionKind::power_long)
        power_key(run, view, action.kind == KeysActionKind::power_long);
    view->chord_open = keys_chord_entry_open();
    view->chord_marked = keys_chord_marked();
    view->prompt = view->chord_open ? "chord: pin keys mark pins (+), Enter changes them all at "
                                      "once, Esc forgets them"
                                    : "";
    return true;
}

// What the front end's reading of the mapping file found, once it is done.
void take_mapping(ScreenView *view, TryoutMappingReading &reading)
{
    const TryoutMapping *mapping = reading.result();
    if (view->mapping_read || mapping == nullptr)
        return;
    view->mapping_read = true;
    view->pin_table = mapping->pin_table;
    view->mappings = mapping->list;
    view->notice = mapping->notice;
    view->notice_line = mapping->notice_line;
}

void refresh_screen(Session &run, ScreenView *view, TryoutMappingReading &reading)
{
    run.poll();
    take_mapping(view, reading);
    view->reading.clear();
    if (view->daemon_status != "running" && !run.interrupted()) {
        if (run.watching()) {
            view->daemon_status = "running";
            view->masked = run.masked_pins();
        } else if (run.reading_mapping()) {
            const TryoutMapping *mapping = reading.result();
            const int count = mapping != nullptr ? mapping->mappings : view->mapping_lines;
            view->daemon_status = "reading its mapping file";
            view->reading = "the daemon is reading its mapping file (" + std::to_string(count) +
                            (count == 1 ? " mapping" : " mappings") + "); q or Ctrl-C stops it";
        }
    }
    view->held = run.held();
    show_news(run);
    screen_draw(*view);
}

bool told_to_end()
{
    return end_signals_received() != 0 || screen_terminal_gone();
}

// Runs until the user quits, the daemon ends by itself, or the front end is
// told to end (a signal, the terminal gone).
void interact(Session &run, ScreenView *view, TryoutMappingReading &reading)
{
    std::string how;
    while (!told_to_end()) {
        refresh_screen(run, view, reading);
        if (run.exited(&how))
            return;
        if (run.acting()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(acting_wait_ms));
            continue;
        }
        int key = screen_read_key(frame_ms);
        if (key >= 0 && !handle_key(run, view, key))
            return;
    }
}

// SIGINT, then the daemon's orderly stop as it happens, on the screen.
std::string stop_daemon(Session &run, ScreenView *view, TryoutMappingReading &reading)
{
    std::string how;
    if (run.exited(&how))
        return how;
    run.interrupt();
    view->daemon_status = "stopping (SIGINT sent)";
    view->prompt = "SIGINT sent; waiting for the daemon to stop ...";
    while (!run.exited(&how)) {
        refresh_screen(run, view, reading);
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
    }
    return how;
}

void show_exit(Session &run, ScreenView *view, const std::string &how)
{
    show_news(run);
    event_log_note(run.seconds(), "daemon ended: " + how);
    view->daemon_status = "ended, " + how;
    view->prompt = "daemon ended, " + how + ". Press any key to leave.";
    screen_draw(*view);
    while (!told_to_end() && screen_read_key(1000) < 0) {
    }
}

} // namespace

int screen_run(Session &run, const FrontEndOptions &opts, TryoutMappingReading &mapping)
{
    ScreenView view;
    view.mapping_file = tryout_shown_path(opts.mapping);
    view.command_user = tryout_user();
    view.mapping_lines = tryout_mapping_lines(run.mapping_copy());
    view.daemon_status = "starting";
    screen_open();
    try {
        interact(run, &view, mapping);
        std::string how = stop_daemon(run, &view, mapping);
        show_exit(run, &view, how);
        screen_close();
        // Left in the terminal, where the screen was.
        for (const std::string &line : view.notice)
            std::printf("vorlix-handheld: %s\n", line.c_str());
        std::printf("vorlix-handheld: daemon ended, %s\n", how.c_str());
        if (!opts.record.empty()) {
            if (run.write_recording(opts.record, how))
                std::printf("vorlix-handheld: try-out recorded in %s\n", opts.record.c_str());
            else
                std::fprintf(stderr, "vorlix-handheld: cannot write %s\n", opts.record.c_str());
        }
        return run.exit_code() == 0 ? 0 : 1;
    } catch (...) {
        screen_close();
        throw;
    }
}
