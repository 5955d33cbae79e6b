// SPDX-License-Identifier: MIT
// The control language of the board: one command a line, used by the
// settings at load, the control socket and the in-process client. The
// commands are a table of {name, usage, help, handler}.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "board.h"

namespace vsim
{

struct CommandArgs;
struct Command {
    std::string_view name;
    std::string_view usage; // the arguments, as "help" and docs/simulator.md list them
    std::string_view help;  // what it does, in one line
    std::string (*run)(CommandArgs &args, Lock &lock);
};
std::span<const Command> commands();

// Runs one command line; ok tells whether it was accepted (otherwise the
// answer says why). Takes the lock itself.
std::string control_run(std::string_view line, bool &ok);
// The same for the in-process client's door: the answer in memory that the
// caller frees, ok as 1 or 0.
char *control_run_copy(const char *line, int *ok);

} // namespace vsim
