// SPDX-License-Identifier: MIT
// The daemon binary started on a simulated handheld of its own (the
// client's start_daemon), with the helpers the end-to-end tests share:
// waiting for it to be up, reading its key events by name, stopping it.
#pragma once

#include <gtest/gtest.h>
#include <vorlix_sim/client.h>
#include <vorlix_sim/daemon_run.h>
#include <vorlix_test/support.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e
{

using std::chrono::milliseconds;

// Generous bounds: under an emulator every step is slower. Nothing waits
// longer than this for one thing to happen.
inline constexpr milliseconds event_timeout{4000};
inline constexpr milliseconds exit_timeout{15000};

struct DaemonOptions {
    std::string conf{}; // the mapping file in HOME (none when has_conf is false)
    bool has_conf = true;
    bool time_warp = true;  // the keyboard's pauses (1 s, 2 s) skipped
    std::string settings{}; // simulator commands applied before the daemon runs
    std::vector<std::string> args{};
    std::vector<std::pair<std::string, std::string>> files{};
    bool line_buffered_stdout = true;
    std::string root{}; // sandbox root; empty: a fresh one, removed with the daemon
    int terminal = -1;  // its terminal, a pseudo-terminal's follower side; -1: none
};

// A key event as "KEY_A down" / "KEY_A up".
std::string key_event_name(const vorlix_sim::InputEvent &event);
// The key events (press and release, not repeats or reports) seen so far.
std::vector<std::string> key_events(vorlix_sim::Sim &sim);
int key_code(const std::string &name);

class Daemon
{
  public:
    explicit Daemon(const DaemonOptions &options);
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    vorlix_sim::Sim &sim() { return process_.sim(); }
    vorlix_sim::Process &process() { return process_; }
    const std::string &root() const { return process_.root(); }
    std::string home() const { return process_.root() + "/home"; }

    // Until the daemon has waited once (vorlix_sim::daemon_set_up): its
    // set-up is over and its watch loop runs. A failure says how far it came
    // and shows the last calls of its trace.
    ::testing::AssertionResult wait_ready(milliseconds timeout = event_timeout);
    // Until the daemon has read the expander n more times than now (the
    // one-second poll, or an edge).
    bool wait_expander_reads(int n, milliseconds timeout = event_timeout);
    int expander_reads();

    // Until the stream holds n key events in all; false on timeout.
    bool wait_key_events(size_t n, milliseconds timeout = event_timeout);

    // SIGINT, then the exit; nullopt when it did not exit in time.
    std::optional<vorlix_sim::ExitStatus> stop();
    std::optional<vorlix_sim::ExitStatus> wait_exit(milliseconds timeout = exit_timeout);

    std::string stdout_text() const { return process_.stdout_text(); }
    // Without the complaints of the host's loader under an emulator (see
    // vorlix_sim::without_emulator_noise).
    std::string stderr_text() const;

  private:
    vorlix_sim::Process process_;
};

// The daemon binary, from the build.
std::string daemon_path();

// Until the file holds exactly text; false on timeout.
bool wait_file(const std::string &path, const std::string &text,
               milliseconds timeout = event_timeout);

} // namespace e2e
