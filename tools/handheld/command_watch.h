// SPDX-License-Identifier: MIT
// The commands the daemon runs, as the preloaded command watch reports them:
// the front end hands the watch a log file through the environment and reads
// it back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The environment variable that names the log file; the watch only writes
// in the process that finds it set (it removes it, so that the commands'
// own children stay silent).
inline constexpr const char *command_watch_env = "VORLIX_HANDHELD_COMMAND_LOG";

// One line of the log: "run <pid> <command line>" when a command starts,
// "end <pid> <wait status>" when the daemon has collected it.
struct command_watch_record {
    bool started = false; // true: "run", false: "end"
    long pid = 0;
    std::string command; // for "run"
    int status = 0;      // for "end": as waitpid gives it
};

// Parses the complete lines of text; false for a line of another form.
bool command_watch_parse(std::string_view line, command_watch_record *record);

// How a wait status reads: "exit 0", "killed by signal 9".
std::string command_watch_status_text(int status);
