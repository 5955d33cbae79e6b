// SPDX-License-Identifier: MIT
// The command line of vorlix-conf-check: its options, its usage and the exit
// statuses.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

inline constexpr int CONF_CHECK_CLEAN = 0;   // every line kept, at least one mapping
inline constexpr int CONF_CHECK_DROPPED = 1; // something dropped or no mapping (print_usage)
inline constexpr int CONF_CHECK_NO_FILE = 2; // no file, or a wrong command line

struct ConfCheckOptions {
    bool strict = false;
    const char *file = nullptr;      // the FILE named, or null: the daemon's search
    std::optional<std::string> home; // the search's HOME, instead of ours
    std::optional<std::string> cwd;  // the search's working directory
    bool as_service = false;
};

// Fills opts from argv (argv[0], the program's name, is not read). Returns
// an exit status when the command line asks for no check (--help, --version:
// printed to out) or is wrong (the fault and the usage to err).
std::optional<int> parse_conf_check_options(int argc, const char *const *argv,
                                            ConfCheckOptions *opts, FILE *out, FILE *err);
