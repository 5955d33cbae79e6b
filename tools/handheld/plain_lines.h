// SPDX-License-Identifier: MIT
// The lines of the plain run that are its own, beside the board's language
// (which the board answers itself): a pause, the help, the end.
#pragma once

#include <string>
#include <string_view>

enum class PlainLineKind {
    none,  // an empty line
    sleep, // wait before the next line
    help,  // the list of lines (of one part of the board's list, with a group)
    quit,  // stop the daemon
    wrong, // one of these, but its words are not right: see error
    board, // a line of the board's language, for the board
};

struct PlainLine {
    PlainLineKind kind = PlainLineKind::none;
    int milliseconds = 0; // sleep
    std::string group;    // help GROUP
    std::string error;    // wrong: what is wrong, then the accepted forms
};

PlainLine plain_line_of(std::string_view line);
