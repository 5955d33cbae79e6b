// SPDX-License-Identifier: MIT
// Scenario files: the daemon on a simulated handheld of its own, driven by
// timed lines of the board's language and checked against what it should do
// (its key events, files, output, commands and exit status). The end-to-end
// scenarios and a try-out recorded by the front end are both such files; the
// format is in tests/e2e/scenarios/README. This is their one reader and
// player; the front end's recorder writes them.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vorlix_sim
{

// A file that cannot be read or is no scenario: what() names the file and
// the reason ("x.scn: No such file or directory", "x.scn:12: ...").
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ScenarioLine {
    int number = 0;
    std::string text{}; // the whole line
    std::string verb{};
    std::vector<std::string> words{};
    std::string rest{};  // the line after its verb
    std::string block{}; // the lines up to its end mark, for block verbs
};

// The lines of the file at path that are no comment; throws ScenarioError.
std::vector<ScenarioLine> read_scenario(const std::string &path);

struct ScenarioSetup {
    std::string daemon{};     // the daemon binary
    std::string source_dir{}; // the source tree, for "file-from-source"
    // The name of a key code as the expectations write it ("KEY_A").
    std::string (*key_name)(int code) = nullptr;
};

// What a play found: nothing when the daemon did all the scenario expects.
// Each failure names the scenario's line; key events that differ are named
// with their times (seconds since the daemon was started), as missing,
// extra or out of order.
struct ScenarioOutcome {
    std::vector<std::string> failures{};
    bool passed() const { return failures.empty(); }
};

// Plays the lines: starts the daemon, carries out every line, stops it with
// SIGINT if it still runs at the end, and checks it. Nothing of the run is
// left behind.
ScenarioOutcome play_scenario(const std::vector<ScenarioLine> &lines, const ScenarioSetup &setup);

// The text without the lines the host's dynamic loader adds when a command of
// the daemon, a host program, inherits the emulated daemon's preload of the
// simulator built for the target: they are no output of the daemon.
std::string without_emulator_noise(const std::string &text);

} // namespace vorlix_sim
