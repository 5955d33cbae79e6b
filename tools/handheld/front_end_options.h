// SPDX-License-Identifier: MIT
// The command line of the front end of the simulated handheld:
//   vorlix-handheld [--plain] [--daemon PATH] [--record FILE] [MAPPING_FILE]
//   vorlix-handheld [--daemon PATH] --replay FILE
#pragma once

#include <string>

struct FrontEndOptions {
    std::string daemon;  // the daemon binary to run (default: the one of this build)
    std::string mapping; // the mapping file it reads (default: the sample file)
    std::string record;  // --record: where the try-out goes as a scenario; empty: nowhere
    bool plain = false;  // --plain: lines on standard input instead of the screen
    std::string replay;  // --replay: the recorded try-out to play again; empty: none
};

// Parses the command line, and checks that the mapping file can be read and
// the recording written (a replay's file is checked as it is read). False,
// with the reason (and for a wrong command line the usage) on standard
// error, when the front end should exit with status 2.
bool front_end_options_parse(int argc, char **argv, FrontEndOptions *opts);
