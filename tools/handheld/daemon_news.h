// SPDX-License-Identifier: MIT
// What the daemon on the simulated handheld did, one item at a time, as the
// front end's views show it and a recording writes it down.
#pragma once

#include <string>

enum class DaemonNewsKind {
    key,             // a key event of the virtual keyboard
    command_started, // the daemon started a command (text: its command line)
    command_ended,   // the daemon collected it (text: "exit 0", "killed by signal 9")
    output,          // bytes of the daemon's standard output or error
    answer,          // the board's answer to a line handed to it (refused: why)
    note,            // the front end's own word (a signal sent, a kill)
};

struct DaemonNews {
    DaemonNewsKind kind = DaemonNewsKind::note;
    double seconds = 0;        // since the daemon was started
    int code = 0;              // key: the key code
    int value = 0;             // key: 1 press, 0 release, 2 repeat
    bool error_stream = false; // output: standard error rather than standard output
    std::string text;
    bool refused = false; // answer: the board refused the line; text says why
};
