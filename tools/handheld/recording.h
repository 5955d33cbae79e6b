// SPDX-License-Identifier: MIT
// A try-out written down as a scenario of tests/e2e/scenarios (see its
// README): what the user did with the buttons and the power key, with the
// pauses in between, and what came out (key events, the commands run, the
// daemon's output and exit status). The scenario test replays the file as it
// is and checks that the daemon does the same again, so a try-out that shows
// a fault becomes a bug report that shows it too.
#pragma once

#include "daemon_news.h"

#include <cstdint>
#include <string>
#include <string_view>

// Starts recording a run on the mapping file of this text; made_by names the
// front end in the file's head.
void recording_start(std::string_view mapping_text, std::string_view made_by);
bool recording_on();

// The daemon watches its buttons from now; the first pause counts from here,
// as the replay starts acting once the daemon is set up.
void recording_ready(double seconds);

// The buttons held changed from `before` to `after` in one instant (bit n:
// expander pin n).
void recording_buttons(double seconds, uint16_t before, uint16_t after);

void recording_power_key(double seconds, bool long_press);

// SIGINT sent to the daemon: the stop.
void recording_stop(double seconds);

// What the daemon did (key events and commands count; the output is taken
// whole at the end).
void recording_news(const daemon_news &news);

// The scenario, once the daemon has ended: exit_code is its exit status, -1
// when it did not exit by itself (how then says what became of it). The
// daemon's HOME and its board's root stand as {HOME} and {ROOT} in the output
// and commands.
std::string recording_scenario(int exit_code, std::string_view how, std::string_view home,
                               std::string_view root);

// The scenario written to path; false when it cannot be.
bool recording_write(const std::string &path, int exit_code, std::string_view how,
                     std::string_view home, std::string_view root);

void recording_clear();
