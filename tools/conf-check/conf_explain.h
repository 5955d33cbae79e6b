// SPDX-License-Identifier: MIT
// Why the daemon drops a line of its mapping file, and the likely typo behind
// it: the words of vorlix-conf-check, also shown by the front ends of the
// simulated handheld when they start.
#pragma once

#include "config/conf_report.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text in double quotes with control and non-ASCII bytes made visible (\t,
// \r, \xNN), so a stray tab or carriage return shows.
std::string conf_quoted(std::string_view text);

// A word as the shell takes it literally, for the command lines shown: as it
// is when no character of it means something to the shell, otherwise in
// single quotes.
std::string conf_shell_word(std::string_view word);

// "line 12", or "line 12 (piece 2)" for the rest of a line longer than one
// read of the daemon.
std::string conf_where(const conf_line_report &line);

// A mapping line that the daemon does not keep.
bool conf_dropped(const conf_line_report &line);
int conf_dropped_count(const conf_report &report);

// The reason, naming the field at fault; pins/count are the pin table.
std::string conf_drop_reason(const conf_line_report &line, const int *pins, int count);

// Hints at the likely typo of a dropped line, each naming one fault.
std::vector<std::string> conf_drop_hints(const conf_line_report &line);

// Why a token of the pin line is not in the pin table.
std::string conf_pin_drop_reason(const conf_pin_drop &drop);

// The pin-line tokens the pin table did not take (0 without a pin line).
int conf_ignored_pin_count(const conf_report &report);

// What a file that yields no mapping and drops nothing holds, in the one
// sentence the checker and the front ends share: empty, only empty lines and
// comments, or a pin line and no mapping line. Empty when the file yields a
// mapping, drops a line or a pin number, or could not be read to its end.
std::string conf_no_mapping_text(const conf_report &report, int mappings);

// What a front end shows when it starts the daemon on a mapping file:
// nothing when every line is kept and there is a mapping; otherwise how many
// lines the daemon drops, the first `shown` of them with line number and
// reason, and the checker's command line that explains them all.
std::vector<std::string> conf_drop_summary(const conf_report &report, const int *pins, int count,
                                           int mappings, std::string_view checker_command,
                                           std::size_t shown);
