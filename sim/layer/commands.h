// SPDX-License-Identifier: MIT
// The board's language: one command a line, the same words wherever the
// board is acted on or looked at (the settings at load, the control socket,
// the in-process client, the scenario files, the plain run, the screen's
// keys, a recorded try-out). The commands are one table of {name, usage,
// help, forms, group, handler}; "help" answers from it and the documents'
// lists are held against it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "board.h"

namespace vorlix_sim
{

struct CommandArgs;
struct Command {
    std::string_view name;  // one word, or two ("fail i2c")
    std::string_view usage; // the arguments, as "help" and the documents list them
    std::string_view help;  // what it does, in one line
    // The accepted forms that a refusal of its words names, with examples;
    // empty: the name and the usage.
    std::string_view forms;
    // Its part of the list ("help GROUP"): buttons, chips, faults, settings,
    // records, control.
    std::string_view group;
    std::string (*run)(CommandArgs &args, Lock &lock);
};
std::span<const Command> commands();

// Runs one command line; ok tells whether it was accepted (otherwise the
// answer says why, and for words the command cannot take, which forms it
// accepts). Takes the lock itself.
std::string control_run(std::string_view line, bool &ok);
// The same for the in-process client's door: the answer in memory that the
// caller frees, ok as 1 or 0.
char *control_run_copy(const char *line, int *ok);

} // namespace vorlix_sim
