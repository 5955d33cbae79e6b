// SPDX-License-Identifier: MIT
// The commands of the plain run, one a line on its standard input: what a
// line asks for, or what is wrong with it and the forms that are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class plain_verb {
    none,        // an empty line
    press,       // hold pins, all in one instant
    release,     // let pins go, all in one instant
    release_all, // let every held pin go
    chord,       // press pins together, hold them, release them together
    tap,         // press one pin, hold it, release it
    power_short, // the power key
    power_long,
    sleep, // wait before the next command
    help,
    quit,  // stop the daemon
    wrong, // see error
};

struct plain_command {
    plain_verb verb = plain_verb::none;
    uint16_t pins = 0;    // press, release, chord, tap: bit n is expander pin n
    int milliseconds = 0; // sleep
    std::string error;    // wrong: what is wrong, then the accepted forms
};

plain_command plain_parse(std::string_view line);

// The list of commands, as "help" shows it.
extern const char *const plain_help_text;
