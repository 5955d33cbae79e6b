// SPDX-License-Identifier: MIT
// A recorded try-out (or any scenario file) played again: the daemon on a
// fresh simulated handheld, given the same lines with the same pauses, and
// checked against what the recording says it did.
#pragma once

#include <string>

// Plays the file with this daemon binary and prints, on standard output, that
// the daemon did the same, or every difference (key events missing, extra or
// out of order, with their times; output, commands, exit status). Returns 0
// when it did the same, 1 when it did not, 2 when the file cannot be read or
// is no scenario (the reason on standard error).
int replay_run(const std::string &file, const std::string &daemon);
