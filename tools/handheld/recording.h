// SPDX-License-Identifier: MIT
// A try-out written down as a scenario of tests/e2e/scenarios (see its
// README): the lines of the board's language the user gave, with the pauses
// in between, and what came out (key events, the commands run, the daemon's
// output and exit status). The front end's --replay plays the file as it is
// and checks that the daemon does the same again, so a try-out that shows a
// fault becomes a bug report that shows it too.
//
// A masked pin raises no interrupt: the daemon sees its change at its next
// read of the buttons, the one-second poll at the latest. What it did then
// depends on which lines came before that read, so the recording keeps that
// order: after a line that changed a masked pin, the replay waits for the
// daemon's next read ("wait-poll") when the daemon read the buttons before
// the next line came; when it did not, the next line follows at once, and
// the head says so.
#pragma once

#include "daemon_news.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Recording
{
  public:
    // A run on the mapping file of this text; made_by names the front end in
    // the file's head, replay_command the front end as named from the
    // repository's top folder, for the head's command that replays it.
    Recording(std::string_view mapping_text, std::string_view made_by,
              std::string_view replay_command);

    // The daemon watches its buttons from now; the first pause counts from
    // here, as the replay starts acting once the daemon is set up.
    void ready(double seconds);

    // A line of the board's language that the board took ("press 3 4",
    // "power short"), at the time it was given; masked: it changed a masked
    // pin.
    void action(double seconds, std::string line, bool masked = false);

    // The daemon has read the buttons since the last action.
    void buttons_read();

    // SIGINT sent to the daemon: the stop.
    void stop(double seconds);

    // What the daemon did (key events and commands count; the output is taken
    // whole at the end).
    void news(const DaemonNews &news);

    // The head's notes of lines given before the daemon read a masked pin's
    // change (each "LINE, right after LINE"); empty when there are none.
    std::vector<std::string> poll_notes() const;

    // The scenario, once the daemon has ended: exit_code is its exit status,
    // -1 when it did not exit by itself (how then says what became of it).
    // The daemon's HOME and its board's root stand as {HOME} and {ROOT} in
    // the output and commands; file is where the scenario goes, for the
    // head's command.
    std::string scenario(int exit_code, std::string_view how, std::string_view home,
                         std::string_view root, std::string_view file) const;

    // The scenario written to path; false when it cannot be.
    bool write(const std::string &path, int exit_code, std::string_view how, std::string_view home,
               std::string_view root) const;

  private:
    // An action of the user or a key event, at its time.
    struct Item {
        double seconds;
        bool action;
        std::string text;        // an action line, or a key event as "KEY_A down"
        bool masked = false;     // an action that changed a masked pin
        bool read_after = false; // the daemon read the buttons after this action
    };

    std::string mapping_;
    std::string made_by_;
    std::string replay_command_;
    std::optional<double> ready_at_;
    std::optional<double> stop_at_;
    std::vector<Item> items_;
    std::vector<std::string> commands_;
    std::string out_text_;
    std::string err_text_;
};
