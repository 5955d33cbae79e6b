// SPDX-License-Identifier: MIT
// A try-out: the daemon running on the simulated handheld, as the front
// end's two views (the terminal screen and the plain run) drive and watch
// it. The daemon runs on a copy of the mapping file in a temporary HOME of
// its own, with the commands it runs noted by the board; the views hand it
// lines of the board's language, and whatever happens comes out as news,
// which a recording, when asked for, also writes down. However a view ends,
// the session's end leaves nothing of the run behind: no daemon, no
// command, no temporary folder.
#pragma once

#include "daemon_news.h"
#include "recording.h"

#include <vorlix_sim/client.h>
#include <vorlix_sim/daemon_run.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Seconds after SIGINT before a daemon that has not ended (a command it waits
// for still runs, say) is killed with its commands. Its own stop takes 2 s.
inline constexpr double session_stop_deadline = 15.0;

struct SessionOptions {
    std::string daemon;       // the daemon binary
    std::string mapping_file; // copied to $HOME/.vorlix_gpio_mapping.conf
    // The board's input core repeats a held key (the daemon's keyboard
    // declares EV_REP), as the kernel does: repeats come as key news of
    // value 2.
    bool key_repeat = false;
    // Non-empty: the try-out is recorded, and this front end named in the
    // recording's head.
    std::string recorded_by;
};

class Session
{
  public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Makes a temporary HOME (under TMPDIR), copies the mapping file into it
    // as .vorlix_gpio_mapping.conf, the first name the daemon looks for, and
    // starts the daemon binary on the simulated handheld with HOME there and
    // the board's root as its working folder. False, with the reason in *error, when it could
    // not be started; nothing is left behind then.
    bool start(const SessionOptions &options, std::string *error);

    // The daemon's copy of the mapping file, its HOME, the board's sandbox
    // root and the daemon's process id (also its process group: the commands
    // it starts are in it too).
    std::string mapping_copy() const;
    std::string home() const;
    std::string root() const;
    long pid() const;

    // A line of the board's language, carried out after the lines handed
    // over before it, while the view goes on (a chord holds its pins for a
    // while); its answer, or its refusal, comes as news. An accepted line is
    // recorded with the time it was handed over.
    void act(std::string line);
    // A line handed over has not been answered yet.
    bool acting() const;
    // A line of the board's language answered at once (a look, not an act:
    // it is not recorded).
    vorlix_sim::Sim::Answer ask(const std::string &line);

    // The buttons held now (bit n: expander pin n).
    std::uint16_t held();

    // Collects whatever the daemon did since the last call (key events,
    // commands, output, the answers of the lines handed over); take_news
    // hands it out, oldest first (and to the recording).
    void poll();
    std::vector<DaemonNews> take_news();

    // True once the daemon has waited once on the board and read the buttons
    // since (vorlix_sim::daemon_watching), however its set-up went: it is in
    // its watch loop.
    bool watching();
    // True while the daemon, not watching yet, has been reading its mapping
    // file for more than a second: its keyboard made and the pause after it
    // over, its GPIO lines not set up yet (a big file takes the daemon long).
    bool reading_mapping();
    // The expander's interrupt mask (bit n: pin n raises no interrupt) as the
    // daemon set it, read once it is watching; 0 before.
    std::uint16_t masked_pins() const;
    // True once the daemon, watching, has read the buttons since the last
    // line handed over was carried out: whatever it did has been done.
    bool saw_buttons();

    // Sends SIGINT, the daemon's orderly stop, once.
    void interrupt();
    bool interrupted() const;

    // True once the daemon has ended; *how then says how ("exit status 0",
    // "killed by signal 9"). A daemon still running session_stop_deadline
    // seconds after SIGINT is killed here, and commands that outlast the
    // daemon are stopped; news notes say so.
    bool exited(std::string *how);
    // The daemon's exit status when it ended by itself; -1 otherwise.
    int exit_code() const;

    // The recording written to path, once the daemon has ended; false when
    // it cannot be (or nothing was recorded).
    bool write_recording(const std::string &path, const std::string &how) const;

    // Kills whatever of the run still runs and removes its temporary folders.
    void close();

    // Seconds since the daemon was started, the time base of the news.
    double seconds() const;

  private:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the event times

    // A line handed over, and when.
    struct ActLine {
        std::string line;
        double seconds;
    };

    template <typename F> void with_board(F call);
    void add_news(DaemonNews item);
    void note(std::string text);
    void send_next();
    void poll_answers();
    void check_button_reads();
    void poll_output();
    void take_events(const std::vector<vorlix_sim::InputEvent> &events);
    void take_commands(const std::vector<vorlix_sim::CommandRun> &runs);
    void collect_last_words();
    void stop_leftover_commands();
    void kill_daemon_and_commands();
    bool make_home(const std::string &mapping_file, std::string *error);
    void remove_home();
    double seconds_at(Clock::time_point when) const;

    std::optional<vorlix_sim::Process> daemon_;
    std::optional<vorlix_sim::Sim> actions_; // a connection of its own for the lines handed over
    std::optional<vorlix_sim::ExitStatus> ended_;
    std::optional<Recording> recording_;
    std::filesystem::path home_;
    Clock::time_point started_at_;
    vorlix_sim::DaemonFollow follow_;
    std::vector<DaemonNews> news_;
    std::deque<ActLine> waiting_;    // handed over, not sent yet
    std::optional<ActLine> in_hand_; // sent, its answer outstanding
    bool board_failed_ = false;
    bool watching_ = false;
    bool buttons_seen_ = true;
    std::uint16_t masked_pins_ = 0;
    std::uint16_t held_ = 0; // the buttons held after the last line the board took
    // The last line the board took, while it changed a masked pin that the
    // daemon has not read since.
    std::optional<std::string> unread_masked_;
    std::optional<double> interrupted_at_;
};
