// SPDX-License-Identifier: MIT
// The command line both front ends of the simulated handheld take:
//   NAME [--daemon PATH] [--record FILE] [MAPPING_FILE]
#pragma once

#include <string>
#include <string_view>

struct front_end_options {
    std::string daemon;  // the daemon binary to run (default: the one of this build)
    std::string mapping; // the mapping file it reads (default: the sample file)
    std::string record;  // --record: where the try-out goes as a scenario; empty: nowhere
};

// Parses the command line of the front end called name, and checks that the
// mapping file can be read and the recording written. False, with the reason
// (and for a wrong command line the usage) on standard error, when the front
// end should exit with status 2.
bool front_end_options_parse(int argc, char **argv, std::string_view name, front_end_options *opts);
