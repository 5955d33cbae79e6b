// SPDX-License-Identifier: MIT
// How the end of a command the daemon ran reads on the front end: its wait
// status as "exit 0" or "killed by signal 9 (Killed)".
#pragma once

#include <string>

std::string command_status_text(int status);
