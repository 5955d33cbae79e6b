// SPDX-License-Identifier: MIT
// What the simulated handheld has seen happen, as text lines per screen panel:
// the virtual keyboard's key events, the commands run, the daemon's output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class EventLogPanel { key_events, commands, output };

enum class EventLogStream { out, err };

// A key event of the virtual keyboard: value 1 press, 0 release, 2 repeat.
// Repeats of the key that was pressed last fold into one line with a count.
void event_log_key(double seconds, int code, int value);

void event_log_command(double seconds, std::string_view command);

// Bytes of the daemon's standard output or error, in the pieces they come in:
// lines are cut at newlines, and an unfinished line shows as it is so far.
void event_log_output(double seconds, EventLogStream stream, std::string_view bytes);

// A line of the front end's own in the output panel (signals sent, exit).
void event_log_note(double seconds, std::string_view text);

// Oldest first; at most the last event_log_max_lines lines of each panel.
std::vector<std::string> event_log_lines(EventLogPanel panel);

inline constexpr std::size_t event_log_max_lines = 400;

void event_log_clear();
